#pragma once
// The effective elastic stiffness of a cell's full-field model or of a
// reduced model, in Voigt notation with engineering shear strains, and its
// engineering constants: what "rvereduce stiffness" writes.
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "cell/fullfield.h"
#include "cell/mesh.h"

namespace rom::rve {

/// A stiffness in Voigt order: 11, 22, 33, 12, 13, 23 in 3-D (n 6), 11, 22,
/// 12 in plane strain (n 3), the shears engineering strains (2 eps_ij), MPa.
struct Stiffness {
    int n = 3;
    std::vector<double> c;  ///< n x n, row-major: c[n i + j] = d sig_i / d eps_j
    double porosity = 0;    ///< the cell's pores (0 for a model)
};

/// The Voigt stiffness of a Mandel tangent of `ncomp` components (column-major,
/// the components of mandel.h's embeddings): the shear rows and columns
/// times 1/sqrt(2), a shear-shear entry times 1/2.
Stiffness voigt_of_mandel(const std::vector<double>& mandel, int ncomp);

/// The full-field model's stiffness: its consistent macroscopic tangent at
/// the unloaded state (the laws' elastic tangents), whose columns are the
/// mean stresses of unit strains.
Stiffness cell_stiffness(const Mesh& mesh, const SolverOptions& opts);

/// The reduced model of folder `dir`: the point's tangent at zero strain.
Stiffness model_stiffness(const std::filesystem::path& dir);

/// The engineering constants of the compliance (the stiffness's inverse):
/// 3-D E1, E2, E3, nu12, nu13, nu23, G12, G13, G23 (nu_ij = -S_ji / S_ii);
/// plane strain the plane-strain E1, E2, nu12, G12. Names and values.
std::vector<std::pair<std::string, double>> engineering_constants(const Stiffness& s);

/// stiffness.dat: a line "# Voigt order ...", then the n rows, 17 significant digits.
void write_stiffness(const std::filesystem::path& file, const Stiffness& s);

}  // namespace rom::rve
