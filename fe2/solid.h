#pragma once
// The macroscopic problem of a 3-D part (fe2/mesh3d.h): three displacements
// per node, six strain components per point (11 22 33 23 13 12, shears
// sqrt 2 times the tensor's), every point a 3-D reduced model; the same
// global Newton iteration and linear solvers as the plane part.
#include "toolkit/ffwrite.h"
#include "fe2/case.h"
#include "fe2/mesh3d.h"
#include "fe2/solver.h"

namespace rom::fe2 {

/// Runs a case on a 3-D part. Writes curve.dat (forces Fx Fy Fz and mean
/// ux uy uz of every group with a boundary condition) and the fields
/// (.pvd of .vtu or .pvtu: displacement, per cell the mean strain and
/// stress of six components, tensor shears, the equivalent plastic strain,
/// the most reduced Newton corrections of a point, and the process).
RunSummary run_solid_case(const Case& c, const SolidMesh& mesh, const RunOptions& opts, const Console& out);

}  // namespace rom::fe2
