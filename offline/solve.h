#pragma once
// The full-field solve along one strain path with its result files: what
// "rvereduce solve" runs.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "toolkit/ffwrite.h"
#include "mixed/loadcase.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"

namespace rom::rve {

/// The result files of a solve; relative names are taken from the current folder.
struct SolveFiles {
    std::filesystem::path sigeps = "sigeps_full.dat";
    std::optional<std::filesystem::path> snapshots;  ///< none: no snapshot file
    bool vtu = false;                                ///< full_<step>.vtu per step and full.pvd, in the current folder
    std::string path_name = "solve";                 ///< the path's name in the snapshot file's trailer
    std::string options;                             ///< what the snapshots were made with, for the trailer
};

/// "The elements fill A of the cell's box of B (porosity=P): ..." on
/// `summary` where the cell has pores; nothing where its elements fill it.
void print_porosity(const FullField& ff, const Console& summary);

/// What the solve did.
struct SolveSummary {
    int steps = 0;
    long corrections = 0;  ///< Newton corrections of all steps
};

/// Solves the full-field model of `mesh` along `path` from the unloaded
/// state, writing sigeps, the snapshots and the field files step by step. The
/// model's size goes to `summary` before the first step, the Newton
/// iterations' lines (with opts.verbose) to `out`, a progress bar "solve" to
/// `progress` (none when null). A step that stops leaves the records of the
/// steps before it, and the snapshot file's trailer marks the path stopped.
SolveSummary solve_path(const Mesh& mesh, const StrainPath& path, const SolverOptions& opts, const SolveFiles& files,
                        const Console& summary, const Console& out, std::ostream* progress);
/// The same of strains of the mesh's components (six for a 3-D cell).
SolveSummary solve_path(const Mesh& mesh, const std::vector<StateVec>& path, const SolverOptions& opts,
                        const SolveFiles& files, const Console& summary, const Console& out, std::ostream* progress);

/// solve_path through the load case `lc` under mixed control instead (the
/// cell's own consistent tangent; cut-backs logged on `summary`): sigeps,
/// snapshots and field files per accepted increment, and the result file
/// `result` of rompoint --load's form (CSV with `csv`). steps counts the
/// accepted increments.
SolveSummary solve_load_case(const Mesh& mesh, const LoadCase& lc, const SolverOptions& opts, const SolveFiles& files,
                             const std::filesystem::path& result, bool csv, const Console& summary, const Console& out,
                             std::ostream* progress);

}  // namespace rom::rve
