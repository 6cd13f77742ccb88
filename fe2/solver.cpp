/*
 * Assigns a model to each element of a plane part, sets up the global problem on it and starts the
 * run. run_case is the entry: it hands volume meshes to the 3-D routine, and for plane ones builds
 * a Problem, whose constructor runs the setup steps in order, materials first. The material step
 * leaves an index into models_ for each element, and the same indices select a model's block in
 * the state vectors. Errors in the case end in fail_input with the case line or element, PETSc
 * errors in check.
 */
#include "fe2/solver.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "toolkit/archive.h"
#include "toolkit/error.h"
#include "reduced/range.h"
#include "fe2/problem.h"
#include "fe2/solid.h"

namespace rom::fe2 {

namespace problem {

void check(PetscErrorCode ierr, const char* call) {
    if (ierr == 0) return;
    const char* text = nullptr;
    // PETSc leaves the text null for a code it does not know, and the message then carries the
    // number instead.
    PetscErrorMessage(ierr, &text, nullptr);
    fail_stop(std::string("PETSc: ") + call + ": " + (text ? text : "error " + std::to_string(ierr)));
}

Problem::Problem(const Case& c, const MacroMesh& mesh, const RunOptions& opts, const Console& out)
    : c_(c), mesh_(mesh), opts_(opts), out_(out), folder_(opts.output ? *opts.output : c.output) {
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank_);
    MPI_Comm_size(PETSC_COMM_WORLD, &size_);
    // Process 0 claims the output folder for the run (start_results); the others write under its claim.
    if (size_ > 1 && rank_ != 0) claim_output_folders(false);
    setup_materials();
    setup_numbering();
    setup_points();
    setup_probe();
    setup_constraints();
    setup_distribution();
    setup_newton();
}

// A handle that is still null was never created and is skipped. Destroying PETSc objects is
// collective, so the processes must get here together and before PETSc is finalised.
Problem::~Problem() {
    if (snes_) SNESDestroy(&snes_);
    if (J_) MatDestroy(&J_);
    for (Vec* v : {&u_, &x_, &f_, &fint_, &fext_, &xl_, &xlast_, &scratch_, &lift_, &rhs_})
        if (*v) VecDestroy(v);
    if (scatter_) VecScatterDestroy(&scatter_);
}

// Loads each distinct model once and marks the elements of each region with its index, then
// refuses the mesh if an element is left without one.
void Problem::setup_materials() {
    // Every region a physical surface of the mesh; every cell in exactly one region.
    std::map<std::pair<std::filesystem::path, int>, int> loaded;  // (folder, kind: reduced, full field, adaptive)
    // -1 marks an element that no region has claimed yet; the last loop looks for it.
    cell_material_.assign(mesh_.cells.size(), -1);
    std::vector<const Region*> region_of(mesh_.cells.size(), nullptr);
    for (const Region& r : c_.regions) {
        const PhysicalGroup* g = mesh_.group(r.group);
        if (!g || g->dim != 2) {
            std::string known;
            for (const PhysicalGroup& o : mesh_.groups)
                if (o.dim == 2) known += (known.empty() ? "" : ", ") + o.name;
            fail_input(c_.where(r.line) + ": region '" + r.group + "': " + mesh_.file.string() +
                       (g ? " has it as a group of dimension " + std::to_string(g->dim) + ", not a surface"
                          : " has no physical surface of that name") +
                       " (surfaces: " + (known.empty() ? "none" : known) + ")");
        }
        // Two spellings of one folder give one key and share a loaded model. The weak form also
        // accepts a path that does not exist, so the clearer message below is reached.
        const auto canon = std::filesystem::weakly_canonical(r.model);
        // Adaptive wins if both flags are set. The kind is part of the key: one folder used as
        // reduced in one region and adaptive in another is loaded twice.
        const int kind = r.adaptive ? 2 : r.full_field ? 1 : 0;
        auto it = loaded.find({canon, kind});
        if (it == loaded.end()) {
            if (!std::filesystem::is_directory(r.model) && !looks_like_archive(r.model))
                fail_input(c_.where(r.line) + ": region '" + r.group + "': " +
                           (std::filesystem::exists(r.model) ? "the model " + r.model.string() +
                                                                   " is neither a folder nor a packed model (rvereduce pack)"
                                                             : "the model folder " + r.model.string() + " does not exist"));
            models_.push_back(r.adaptive     ? adaptive_material(r.model)
                              : r.full_field ? full_field_material(r.model)
                                             : reduced_material(r.model));
            if (r.adaptive && !models_.back()->has_trained_range())
                fail_input(c_.where(r.line) + ": region '" + r.group +
                           "': micro = \"adaptive\" needs the trained range of the model: " + r.model.string() +
                           " has no " + accuracy_file + " (rvereduce reduce --validate or rvereduce validate writes it)");
            // What the model's record says of its accuracy, once per model.
            if (const auto limit = read_trained_limit(models_.back()->folder()))
                out_.put(Line() << "romfe2: region '" + r.group + "': " + accuracy_summary(*limit));
            it = loaded.emplace(std::make_pair(canon, kind), static_cast<int>(models_.size() - 1)).first;
        }
        // An element belongs to the region if its geometric entity is listed in the group.
        for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
            if (std::find(g->entities.begin(), g->entities.end(), mesh_.cells[e].entity) != g->entities.end()) {
                const Region* o = region_of[e];
                // An overlap is accepted if both regions ask for the same model in the same way,
                // because the element then gets the same index from either.
                if (o && (o->model != r.model || o->full_field != r.full_field || o->adaptive != r.adaptive))
                    fail_input(c_.where(r.line) + ": region '" + r.group + "' overlaps region '" + o->group + "' (element " +
                               std::to_string(mesh_.cells[e].tag) + " of " + mesh_.file.string() + " is in both)");
                region_of[e] = &r;
                cell_material_[e] = it->second;
            }
    }
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        if (cell_material_[e] < 0) {
            std::string groups;
            for (const PhysicalGroup& g : mesh_.groups)
                if (g.dim == 2 && std::find(g.entities.begin(), g.entities.end(), mesh_.cells[e].entity) != g.entities.end())
                    groups += " '" + g.name + "'";
            fail_input(c_.file.string() + ": element " + std::to_string(mesh_.cells[e].tag) + " of " + mesh_.file.string() +
                       " (surface " + std::to_string(mesh_.cells[e].entity) +
                       (groups.empty() ? ", in no physical surface" : ", groups" + groups) +
                       ") is in no [[region]]: every element needs a model");
        }
}

// The states of one model's points lie together, ns values each. With state_first_ 100, mat_first_
// 10 and ns 7, point 12 starts at 100 + 2 * 7 = 114. Point q must belong to model m, or the
// unsigned difference wraps around.
std::span<double> Problem::point_state(std::vector<double>& states, std::size_t m, std::size_t q) const {
    const std::size_t ns = models_[m]->state_size();
    return std::span<double>(states).subspan(state_first_[m] + (q - mat_first_[m]) * ns, ns);
}

// Searches the cells held here for the one whose point range contains q; q must lie in one of
// these ranges.
const LocalCell& Problem::cell_of_point(std::size_t q) const {
    const LocalCell* lc = nullptr;
    for (const LocalCell& c : cells_)
        if (q >= c.first_point && q < c.first_point + c.points) lc = &c;
    return *lc;
}

}  // namespace problem

RunSummary run_case(const Case& c, const RunOptions& opts, const Console& out) {
    if (is_volume_mesh(c.mesh)) return run_solid_case(c, read_solid_msh(c.mesh), opts, out);
    // A plane part has no z direction, so such a condition is refused before the mesh is read.
    for (const BoundaryCondition& bc : c.bcs)
        if (bc.uz || bc.traction_z)
            fail_input(c.where(bc.line) + ": boundary condition on '" + bc.group + "' gives " + (bc.uz ? "uz" : "a traction of three components") +
                       ", and " + c.mesh.string() + " is a plane part (no volume elements)");
    const MacroMesh mesh = read_msh(c.mesh);
    problem::Problem p(c, mesh, opts, out);
    return p.run();
}

}  // namespace rom::fe2
