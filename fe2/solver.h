#pragma once
// The macroscopic problem: plane strain, small strain, every integration
// point a reduced model; global Newton iteration (PETSc SNES) with the
// consistent tangent, assembled and solved by PETSc over MPI.
#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "toolkit/ffwrite.h"
#include "fe2/case.h"

namespace rom::fe2 {

struct RunOptions {
    int threads = 1;                                  ///< threads per process for the material points
    std::optional<std::array<double, 2>> probe;       ///< write the history of the point nearest to it
    std::optional<std::filesystem::path> output;      ///< instead of the case file's output folder
    std::optional<vtk::Encoding> encoding;            ///< instead of the case file's encoding of the fields
    int checkpoint_every = 0;                         ///< write checkpoint.bin after every that many steps (0: none)
    bool restart = false;                             ///< continue from the output folder's checkpoint.bin
    /// Write the strain paths of the first points to leave the trained range into this folder.
    std::optional<std::filesystem::path> record_paths;
    std::ostream* progress = nullptr;                 ///< the load steps' progress (toolkit/progress.h); none when null
};

/// What a run did, for its caller (tests and benchmarks); equal on every process.
struct RunSummary {
    int processes = 1;
    long cells = 0, points = 0, dofs = 0;             ///< of the whole mesh
    long integrations = 0;                            ///< material point integrations, all processes
    long newton_iterations = 0, cutbacks = 0;
    double time_material = 0, time_assembly = 0, time_solve = 0, time_total = 0;  ///< seconds, process 0
    std::vector<std::vector<double>> residuals;       ///< global residual norms of every accepted increment
    std::vector<std::vector<double>> curve;           ///< the rows of the curve file
    long adaptive = 0, switched = 0;                  ///< points of micro = "adaptive", those running the full field at the end
    long recorded = 0;                                ///< strain paths written by --record-paths
};

/// Runs a case; PETSc must be initialised (on PETSC_COMM_WORLD). Writes the
/// output folder: curve.dat (and curve.png), fields (.pvd of .vtu or
/// .pvtu), the probe's xi.dat and sigeps.dat. A step that cannot be solved
/// with the allowed cut-backs stops the computation (the files written up to
/// then stay).
RunSummary run_case(const Case& c, const RunOptions& opts, const Console& out);

}  // namespace rom::fe2
