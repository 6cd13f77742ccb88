#include "fe2/solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>

#include <metis.h>
#include <petscsnes.h>

#include "toolkit/error.h"
#include "toolkit/stndrdferoutns.h"
#include "toolkit/vtkio.h"
#include "fe2/material.h"
#include "fe2/mesh.h"
#include "fe2/output.h"
#include "toolkit/gnuplot.h"

namespace rom::fe2 {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A PETSc call that fails stops the computation with PETSc's message.
void check(PetscErrorCode ierr, const char* call) {
    if (ierr == 0) return;
    const char* text = nullptr;
    PetscErrorMessage(ierr, &text, nullptr);
    fail_stop(std::string("PETSc: ") + call + ": " + (text ? text : "error " + std::to_string(ierr)));
}
#define PK(call) check((call), #call)

constexpr double inv_sqrt2 = 0.7071067811865476;  // the shear factor of the normalised strain
constexpr double gauss_a = 0.5773502691896257;    // 1/sqrt(3)

// Element of every process, point data of this process's elements.
struct LocalCell {
    int cell = 0;      // index into mesh.cells
    int material = 0;  // index into the loaded models
    int first_point = 0, points = 0;
    std::array<int, 8> ldof{};        // dofs in the ghosted local vector
    std::array<PetscInt, 8> gdof{};   // global dofs
};

struct PointGeometry {
    double dv = 0;                    // |det J| times the weight
    std::array<double, 24> B{};       // strain (11 22 sqrt2*12) = B u, 3 x 8 row-major
    std::array<double, 2> x{};        // position
};

// Cells per process: METIS on the dual graph (cells sharing an edge),
// weighted by integration points, computed on process 0 and broadcast.
std::vector<int> partition(const MacroMesh& mesh, int parts, int rank) {
    std::vector<idx_t> epart(mesh.cells.size(), 0);
    if (parts > 1) {
        if (rank == 0) {
            idx_t ne = static_cast<idx_t>(mesh.cells.size()), nn = static_cast<idx_t>(mesh.x.size());
            std::vector<idx_t> eptr{0}, eind, vwgt;
            for (const MeshElement& e : mesh.cells) {
                for (int a = 0; a < e.nen; ++a) eind.push_back(e.n[static_cast<std::size_t>(a)]);
                eptr.push_back(static_cast<idx_t>(eind.size()));
                vwgt.push_back(e.nen == 4 ? 4 : 1);
            }
            idx_t ncommon = 2, nparts = parts, objval = 0;
            idx_t options[METIS_NOPTIONS];
            METIS_SetDefaultOptions(options);
            options[METIS_OPTION_NUMBERING] = 0;
            std::vector<idx_t> npart(mesh.x.size());
            const int rc = METIS_PartMeshDual(&ne, &nn, eptr.data(), eind.data(), vwgt.data(), nullptr, &ncommon,
                                              &nparts, nullptr, options, &objval, epart.data(), npart.data());
            if (rc != METIS_OK) fail_stop("METIS could not partition the mesh (" + std::to_string(rc) + ")");
        }
        MPI_Bcast(epart.data(), static_cast<int>(epart.size()), MPI_INT, 0, PETSC_COMM_WORLD);
    }
    return {epart.begin(), epart.end()};
}

class Problem {
public:
    Problem(const Case& c, const MacroMesh& mesh, const RunOptions& opts, const Console& out);
    ~Problem();
    RunSummary run();

private:
    void setup_materials();
    void setup_numbering();
    void setup_points();
    void setup_constraints();
    double prescribed(const BoundaryCondition& bc, int d, int n) const;  // before the amplitude
    void setup_petsc();

    void strains(Vec x);
    void residual(Vec x, Vec f);
    void jacobian(Vec x, Mat J, Vec lift = nullptr, Vec rhs = nullptr);
    void predict(double lambda);
    bool increment(double lambda);
    void commit();
    void write_step(int step, double lambda);
    std::vector<double> curve_row(int step, double lambda);
    void write_curve_head();
    void put_curve_row();
    void draw_curve();

    static PetscErrorCode form_function(SNES, Vec x, Vec f, void* ctx);
    static PetscErrorCode form_jacobian(SNES, Vec x, Mat J, Mat P, void* ctx);

    const Case& c_;
    const MacroMesh& mesh_;
    RunOptions opts_;
    const Console& out_;
    std::filesystem::path folder_;
    int rank_ = 0, size_ = 1;

    std::vector<std::unique_ptr<PointMaterial>> models_;
    std::vector<int> cell_material_;  // per mesh cell

    std::vector<int> part_, owner_;          // per cell, per node
    std::vector<PetscInt> gid_;              // global node number, -1 for nodes of no cell
    PetscInt first_owned_ = 0, owned_ = 0;   // this process's nodes in the global numbering
    std::vector<int> local_nodes_;           // mesh nodes this process's cells touch
    std::vector<LocalCell> cells_;
    std::vector<PointGeometry> geom_;
    // Points of model m are [mat_first_[m], mat_first_[m+1]); their states from state_first_[m].
    std::vector<int> mat_first_;
    std::vector<std::size_t> state_first_;
    std::vector<double> strain_, stress_, tangent_, state_old_, state_new_, szz_;
    std::vector<PointStatus> status_;

    struct Constraint {
        PetscInt row;  // global dof
        int bc;        // index into c_.bcs
        double value;  // before the amplitude
    };
    std::vector<Constraint> constraints_;  // owned rows only
    std::vector<std::vector<double>> tractions_;  // per bc: owned-size nodal forces (empty if none)
    struct GroupSum {
        std::string name;
        std::vector<PetscInt> owned_nodes;  // local owned node positions
        long total_nodes = 0;
    };
    std::vector<GroupSum> groups_;

    Vec u_ = nullptr, x_ = nullptr, f_ = nullptr, fint_ = nullptr, fext_ = nullptr, xl_ = nullptr, xlast_ = nullptr,
        scratch_ = nullptr, lift_ = nullptr, rhs_ = nullptr;
    VecScatter scatter_ = nullptr;
    Mat J_ = nullptr;
    SNES snes_ = nullptr;
    double lambda_trial_ = 0;
    bool have_last_ = false;
    bool failed_ = false;
    std::string failure_;
    std::exception_ptr pending_;
    std::vector<PetscReal> history_;
    std::vector<PetscInt> history_its_;

    // Probe: the point nearest to the requested position, on its owner.
    int probe_rank_ = -1, probe_point_ = -1;
    std::vector<std::vector<double>> probe_xi_;
    std::vector<std::array<double, 6>> probe_sigeps_;

    RunSummary sum_;
    std::vector<double> pvd_times_;  // the load factors of the written steps
    std::vector<std::string> pvd_files_;
    std::unique_ptr<OutFile> curve_;
};

Problem::Problem(const Case& c, const MacroMesh& mesh, const RunOptions& opts, const Console& out)
    : c_(c), mesh_(mesh), opts_(opts), out_(out), folder_(opts.output ? *opts.output : c.output) {
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank_);
    MPI_Comm_size(PETSC_COMM_WORLD, &size_);
    setup_materials();
    setup_numbering();
    setup_points();
    setup_constraints();
    setup_petsc();
}

Problem::~Problem() {
    if (snes_) SNESDestroy(&snes_);
    if (J_) MatDestroy(&J_);
    for (Vec* v : {&u_, &x_, &f_, &fint_, &fext_, &xl_, &xlast_, &scratch_, &lift_, &rhs_})
        if (*v) VecDestroy(v);
    if (scatter_) VecScatterDestroy(&scatter_);
}

void Problem::setup_materials() {
    // Every region a physical surface of the mesh; every cell in exactly one region.
    std::map<std::pair<std::filesystem::path, bool>, int> loaded;  // (folder, full field)
    cell_material_.assign(mesh_.cells.size(), -1);
    std::vector<long> region_of(mesh_.cells.size(), -1);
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
        const auto canon = std::filesystem::weakly_canonical(r.model);
        auto it = loaded.find({canon, r.full_field});
        if (it == loaded.end()) {
            if (!std::filesystem::is_directory(r.model))
                fail_input(c_.where(r.line) + ": region '" + r.group + "': the model folder " + r.model.string() + " does not exist");
            if (r.full_field)
                models_.push_back(std::make_unique<FullFieldMaterial>(r.model));
            else
                models_.push_back(std::make_unique<ReducedMaterial>(r.model));
            it = loaded.emplace(std::make_pair(canon, r.full_field), static_cast<int>(models_.size() - 1)).first;
        }
        for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
            if (std::find(g->entities.begin(), g->entities.end(), mesh_.cells[e].entity) != g->entities.end()) {
                if (region_of[e] >= 0 && (c_.regions[static_cast<std::size_t>(region_of[e])].model != r.model ||
                                          c_.regions[static_cast<std::size_t>(region_of[e])].full_field != r.full_field))
                    fail_input(c_.where(r.line) + ": region '" + r.group + "' overlaps region '" +
                               c_.regions[static_cast<std::size_t>(region_of[e])].group + "' (element " +
                               std::to_string(mesh_.cells[e].tag) + " of " + mesh_.file.string() + " is in both)");
                region_of[e] = &r - c_.regions.data();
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

void Problem::setup_numbering() {
    part_ = partition(mesh_, size_, rank_);
    const std::size_t nn = mesh_.x.size();
    owner_.assign(nn, std::numeric_limits<int>::max());
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        for (int a = 0; a < mesh_.cells[e].nen; ++a) {
            int& o = owner_[static_cast<std::size_t>(mesh_.cells[e].n[static_cast<std::size_t>(a)])];
            o = std::min(o, part_[e]);
        }
    std::vector<PetscInt> count(static_cast<std::size_t>(size_), 0);
    for (const int o : owner_)
        if (o != std::numeric_limits<int>::max()) ++count[static_cast<std::size_t>(o)];
    std::vector<PetscInt> next(static_cast<std::size_t>(size_), 0);
    for (int r = 1; r < size_; ++r) next[static_cast<std::size_t>(r)] = next[static_cast<std::size_t>(r - 1)] + count[static_cast<std::size_t>(r - 1)];
    first_owned_ = next[static_cast<std::size_t>(rank_)];
    owned_ = count[static_cast<std::size_t>(rank_)];
    gid_.assign(nn, -1);
    for (std::size_t n = 0; n < nn; ++n)
        if (owner_[n] != std::numeric_limits<int>::max()) gid_[n] = next[static_cast<std::size_t>(owner_[n])]++;
    sum_.processes = size_;
    sum_.cells = static_cast<long>(mesh_.cells.size());
    sum_.dofs = 2 * static_cast<long>(std::accumulate(count.begin(), count.end(), PetscInt{0}));
}

void Problem::setup_points() {
    // This process's cells, grouped by model so that each model's points are one batch.
    std::vector<int> mine;
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        if (part_[e] == rank_) mine.push_back(static_cast<int>(e));
    std::stable_sort(mine.begin(), mine.end(), [&](int a, int b) {
        return cell_material_[static_cast<std::size_t>(a)] < cell_material_[static_cast<std::size_t>(b)];
    });
    std::vector<int> lnode(mesh_.x.size(), -1);
    for (const int e : mine)
        for (int a = 0; a < mesh_.cells[static_cast<std::size_t>(e)].nen; ++a) lnode[static_cast<std::size_t>(mesh_.cells[static_cast<std::size_t>(e)].n[static_cast<std::size_t>(a)])] = 0;
    for (std::size_t n = 0; n < mesh_.x.size(); ++n)
        if (lnode[n] == 0) {
            lnode[n] = static_cast<int>(local_nodes_.size());
            local_nodes_.push_back(static_cast<int>(n));
        }

    const int nmat = static_cast<int>(models_.size());
    mat_first_.assign(static_cast<std::size_t>(nmat + 1), 0);
    long points = 0;
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e) points += mesh_.cells[e].nen == 4 ? 4 : 1;
    sum_.points = points;
    for (const int e : mine) {
        const MeshElement& el = mesh_.cells[static_cast<std::size_t>(e)];
        LocalCell lc;
        lc.cell = e;
        lc.material = cell_material_[static_cast<std::size_t>(e)];
        lc.first_point = static_cast<int>(geom_.size());
        lc.points = el.nen == 4 ? 4 : 1;
        std::array<double, 8> X{};
        for (int a = 0; a < el.nen; ++a) {
            const int n = el.n[static_cast<std::size_t>(a)];
            X[static_cast<std::size_t>(2 * a)] = mesh_.x[static_cast<std::size_t>(n)][0];
            X[static_cast<std::size_t>(2 * a + 1)] = mesh_.x[static_cast<std::size_t>(n)][1];
            for (int d = 0; d < 2; ++d) {
                lc.ldof[static_cast<std::size_t>(2 * a + d)] = 2 * lnode[static_cast<std::size_t>(n)] + d;
                lc.gdof[static_cast<std::size_t>(2 * a + d)] = 2 * gid_[static_cast<std::size_t>(n)] + d;
            }
        }
        double sign = 0;
        for (int q = 0; q < lc.points; ++q) {
            std::array<double, 3> xi{1.0 / 3.0, 1.0 / 3.0, 0.0};
            double w = 0.5;
            if (el.nen == 4) {
                xi = {q == 0 || q == 3 ? -gauss_a : gauss_a, q < 2 ? -gauss_a : gauss_a, 0.0};
                w = 1.0;
            }
            // Degenerate or non-convex cells are refused before the inverse Jacobian is formed.
            std::array<double, 12> N{};
            getshpxi(2, el.nen, 1, xi, N);
            double j11 = 0, j12 = 0, j21 = 0, j22 = 0, area = 0;
            for (int a = 0; a < el.nen; ++a) {
                j11 += X[static_cast<std::size_t>(2 * a)] * N[static_cast<std::size_t>(3 * a)];
                j12 += X[static_cast<std::size_t>(2 * a)] * N[static_cast<std::size_t>(3 * a + 1)];
                j21 += X[static_cast<std::size_t>(2 * a + 1)] * N[static_cast<std::size_t>(3 * a)];
                j22 += X[static_cast<std::size_t>(2 * a + 1)] * N[static_cast<std::size_t>(3 * a + 1)];
            }
            const double det = j11 * j22 - j12 * j21;
            for (int a = 0; a < el.nen; ++a) {
                const int b = (a + 1) % el.nen;
                area += X[static_cast<std::size_t>(2 * a)] * X[static_cast<std::size_t>(2 * b + 1)] -
                        X[static_cast<std::size_t>(2 * b)] * X[static_cast<std::size_t>(2 * a + 1)];
            }
            if (!(std::fabs(det) > 1e-12 * std::fabs(area)) || (sign != 0 && det * sign <= 0))
                fail_input(mesh_.file.string() + ": element " + std::to_string(el.tag) +
                           " is degenerate or not convex (its Jacobian vanishes or changes sign)");
            sign = det;
            double detJ = 0;
            std::array<double, 12> G{};
            getshp(std::span<const double>(X.data(), static_cast<std::size_t>(2 * el.nen)), 2, el.nen, 1, 1, detJ, G, xi);
            PointGeometry pg;
            pg.dv = std::fabs(detJ) * w;
            for (int a = 0; a < el.nen; ++a) {
                const double dx = G[static_cast<std::size_t>(3 * a)], dy = G[static_cast<std::size_t>(3 * a + 1)], Na = G[static_cast<std::size_t>(3 * a + 2)];
                pg.B[static_cast<std::size_t>(2 * a)] = dx;
                pg.B[static_cast<std::size_t>(8 + 2 * a + 1)] = dy;
                pg.B[static_cast<std::size_t>(16 + 2 * a)] = dy * inv_sqrt2;
                pg.B[static_cast<std::size_t>(16 + 2 * a + 1)] = dx * inv_sqrt2;
                pg.x[0] += Na * X[static_cast<std::size_t>(2 * a)];
                pg.x[1] += Na * X[static_cast<std::size_t>(2 * a + 1)];
            }
            geom_.push_back(pg);
        }
        mat_first_[static_cast<std::size_t>(lc.material + 1)] += lc.points;
        cells_.push_back(lc);
    }
    for (int m = 0; m < nmat; ++m) mat_first_[static_cast<std::size_t>(m + 1)] += mat_first_[static_cast<std::size_t>(m)];
    state_first_.assign(static_cast<std::size_t>(nmat + 1), 0);
    for (int m = 0; m < nmat; ++m)
        state_first_[static_cast<std::size_t>(m + 1)] =
            state_first_[static_cast<std::size_t>(m)] +
            static_cast<std::size_t>(mat_first_[static_cast<std::size_t>(m + 1)] - mat_first_[static_cast<std::size_t>(m)]) *
                models_[static_cast<std::size_t>(m)]->state_size();
    const std::size_t np = geom_.size();
    strain_.assign(3 * np, 0.0);
    stress_.assign(3 * np, 0.0);
    tangent_.assign(9 * np, 0.0);
    szz_.assign(np, 0.0);
    status_.assign(np, {});
    state_old_.assign(state_first_.back(), 0.0);
    for (int m = 0; m < nmat; ++m) {
        const std::size_t ns = models_[static_cast<std::size_t>(m)]->state_size();
        for (int q = mat_first_[static_cast<std::size_t>(m)]; q < mat_first_[static_cast<std::size_t>(m + 1)]; ++q)
            models_[static_cast<std::size_t>(m)]->initial_state(std::span<double>(state_old_).subspan(
                state_first_[static_cast<std::size_t>(m)] + static_cast<std::size_t>(q - mat_first_[static_cast<std::size_t>(m)]) * ns, ns));
    }
    state_new_ = state_old_;

    if (opts_.probe) {
        // The nearest point of a reduced model over all processes; ties go to the lowest process.
        struct {
            double d;
            int rank;
        } best{std::numeric_limits<double>::max(), rank_}, all{};
        int at = -1;
        for (std::size_t q = 0; q < np; ++q) {
            std::size_t m = 0;
            while (static_cast<std::size_t>(mat_first_[m + 1]) <= q) ++m;
            if (models_[m]->modes() == 0) continue;  // a full-field point has no mode coefficients
            const double dx = geom_[q].x[0] - (*opts_.probe)[0], dy = geom_[q].x[1] - (*opts_.probe)[1];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < best.d) {
                best.d = d;
                at = static_cast<int>(q);
            }
        }
        MPI_Allreduce(&best, &all, 1, MPI_DOUBLE_INT, MPI_MINLOC, PETSC_COMM_WORLD);
        if (all.d == std::numeric_limits<double>::max())
            fail_input("--probe: the part has no point of a reduced model (the probe writes its mode coefficients)");
        probe_rank_ = all.rank;
        if (rank_ == probe_rank_) probe_point_ = at;
        probe_sigeps_.push_back({0, 0, 0, 0, 0, 0});
    }
}

double Problem::prescribed(const BoundaryCondition& bc, int d, int n) const {
    if (!bc.strain) return d == 0 ? *bc.ux : *bc.uy;
    const auto& x = mesh_.x[static_cast<std::size_t>(n)];
    const auto& e = *bc.strain;
    return d == 0 ? e[0] * x[0] + e[2] * x[1] : e[2] * x[0] + e[1] * x[1];
}

void Problem::setup_constraints() {
    std::map<PetscInt, std::size_t> by_row;  // every constrained row and its boundary condition
    tractions_.assign(c_.bcs.size(), {});
    std::vector<std::string> group_names;
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        const BoundaryCondition& bc = c_.bcs[b];
        const PhysicalGroup* g = mesh_.group(bc.group);
        if (!g || g->dim > 1) {
            std::string known;
            for (const PhysicalGroup& o : mesh_.groups)
                if (o.dim <= 1) known += (known.empty() ? "" : ", ") + o.name;
            fail_input(c_.where(bc.line) + ": boundary condition on '" + bc.group + "': " + mesh_.file.string() +
                       (g ? " has it as a surface; boundary conditions go on physical curves or points"
                          : " has no physical curve or point of that name") +
                       " (curves and points: " + (known.empty() ? "none" : known) + ")");
        }
        const std::vector<int> nodes = mesh_.group_nodes(*g);
        if (nodes.empty()) fail_input(c_.where(bc.line) + ": group '" + bc.group + "' has no elements in " + mesh_.file.string());
        for (const int n : nodes)
            if (gid_[static_cast<std::size_t>(n)] < 0)
                fail_input(c_.where(bc.line) + ": group '" + bc.group + "': node " + std::to_string(mesh_.node_tag[static_cast<std::size_t>(n)]) +
                           " of " + mesh_.file.string() + " belongs to no triangle or quadrilateral");
        if (std::find(group_names.begin(), group_names.end(), bc.group) == group_names.end()) {
            group_names.push_back(bc.group);
            GroupSum s;
            s.name = bc.group;
            s.total_nodes = static_cast<long>(nodes.size());
            for (const int n : nodes)
                if (owner_[static_cast<std::size_t>(n)] == rank_) s.owned_nodes.push_back(gid_[static_cast<std::size_t>(n)] - first_owned_);
            groups_.push_back(std::move(s));
        }
        if (bc.traction) {
            std::vector<double>& f = tractions_[b];
            f.assign(static_cast<std::size_t>(2 * owned_), 0.0);
            const auto add = [&](int n, double share) {
                if (owner_[static_cast<std::size_t>(n)] != rank_) return;
                const auto r = static_cast<std::size_t>(2 * (gid_[static_cast<std::size_t>(n)] - first_owned_));
                f[r] += (*bc.traction)[0] * share;
                f[r + 1] += (*bc.traction)[1] * share;
            };
            for (const MeshElement* e : mesh_.group_elements(*g)) {
                if (e->nen == 1) {
                    add(e->n[0], 1.0);  // a point carries the force itself
                    continue;
                }
                const auto& a = mesh_.x[static_cast<std::size_t>(e->n[0])];
                const auto& z = mesh_.x[static_cast<std::size_t>(e->n[1])];
                const double L = std::hypot(z[0] - a[0], z[1] - a[1]);
                add(e->n[0], 0.5 * L);
                add(e->n[1], 0.5 * L);
            }
            continue;
        }
        for (int d = 0; d < 2; ++d) {
            if (!(d == 0 ? bc.ux : bc.uy) && !bc.strain) continue;
            // Every process checks every node, so that a contradiction stops all of them alike.
            for (const int n : nodes) {
                const PetscInt row = 2 * gid_[static_cast<std::size_t>(n)] + d;
                const double v = prescribed(bc, d, n);
                const auto [it, fresh] = by_row.emplace(row, b);
                if (!fresh) {
                    const BoundaryCondition& ob = c_.bcs[it->second];
                    if (prescribed(ob, d, n) != v || ob.amplitude != bc.amplitude)
                        fail_input(c_.where(bc.line) + ": the " + (d == 0 ? "ux" : "uy") + " of '" + bc.group +
                                   "' contradicts the one of '" + ob.group + "' at " + c_.where(ob.line) + " (node " +
                                   std::to_string(mesh_.node_tag[static_cast<std::size_t>(n)]) + " is in both)");
                    continue;
                }
                if (owner_[static_cast<std::size_t>(n)] == rank_) constraints_.push_back({row, static_cast<int>(b), v});
            }
        }
    }
}

void Problem::setup_petsc() {
    const PetscInt nloc = 2 * owned_;
    PK(VecCreateMPI(PETSC_COMM_WORLD, nloc, PETSC_DETERMINE, &u_));
    PK(VecSetBlockSize(u_, 2));
    PK(VecSet(u_, 0.0));
    for (Vec* v : {&x_, &f_, &fint_, &fext_, &xlast_, &scratch_, &lift_, &rhs_}) PK(VecDuplicate(u_, v));

    // The ghosted copy: every dof of the nodes this process's cells touch.
    std::vector<PetscInt> from;
    from.reserve(2 * local_nodes_.size());
    for (const int n : local_nodes_)
        for (int d = 0; d < 2; ++d) from.push_back(2 * gid_[static_cast<std::size_t>(n)] + d);
    PK(VecCreateSeq(PETSC_COMM_SELF, static_cast<PetscInt>(from.size()), &xl_));
    IS is = nullptr;
    PK(ISCreateGeneral(PETSC_COMM_SELF, static_cast<PetscInt>(from.size()), from.data(), PETSC_COPY_VALUES, &is));
    PK(VecScatterCreate(u_, is, xl_, nullptr, &scatter_));
    PK(ISDestroy(&is));

    // Nonzeros of the owned rows: the nodes sharing a cell with each owned node.
    std::vector<std::vector<int>> node_cells(mesh_.x.size());
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        for (int a = 0; a < mesh_.cells[e].nen; ++a)
            if (owner_[static_cast<std::size_t>(mesh_.cells[e].n[static_cast<std::size_t>(a)])] == rank_)
                node_cells[static_cast<std::size_t>(mesh_.cells[e].n[static_cast<std::size_t>(a)])].push_back(static_cast<int>(e));
    std::vector<PetscInt> dnz(static_cast<std::size_t>(nloc), 0), onz(static_cast<std::size_t>(nloc), 0);
    for (std::size_t n = 0; n < mesh_.x.size(); ++n) {
        if (owner_[n] != rank_) continue;
        std::set<int> nb;
        for (const int e : node_cells[n])
            for (int a = 0; a < mesh_.cells[static_cast<std::size_t>(e)].nen; ++a) nb.insert(mesh_.cells[static_cast<std::size_t>(e)].n[static_cast<std::size_t>(a)]);
        PetscInt d = 0, o = 0;
        for (const int m : nb) (owner_[static_cast<std::size_t>(m)] == rank_ ? d : o) += 2;
        const auto r = static_cast<std::size_t>(2 * (gid_[n] - first_owned_));
        dnz[r] = dnz[r + 1] = d;
        onz[r] = onz[r + 1] = o;
    }
    PK(MatCreate(PETSC_COMM_WORLD, &J_));
    PK(MatSetSizes(J_, nloc, nloc, PETSC_DETERMINE, PETSC_DETERMINE));
    PK(MatSetType(J_, MATAIJ));
    PK(MatSetBlockSize(J_, 2));
    PK(MatSeqAIJSetPreallocation(J_, 0, dnz.data()));
    PK(MatMPIAIJSetPreallocation(J_, 0, dnz.data(), 0, onz.data()));
    PK(MatSetOption(J_, MAT_SYMMETRIC, PETSC_TRUE));
    PK(MatSetOption(J_, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));

    // Rigid-body modes for algebraic multigrid.
    Vec coords = nullptr;
    PK(VecDuplicate(u_, &coords));
    PetscScalar* c = nullptr;
    PK(VecGetArray(coords, &c));
    for (std::size_t n = 0; n < mesh_.x.size(); ++n)
        if (owner_[n] == rank_) {
            const auto r = static_cast<std::size_t>(2 * (gid_[n] - first_owned_));
            c[r] = mesh_.x[n][0];
            c[r + 1] = mesh_.x[n][1];
        }
    PK(VecRestoreArray(coords, &c));
    MatNullSpace rigid = nullptr;
    PK(MatNullSpaceCreateRigidBody(coords, &rigid));
    PK(MatSetNearNullSpace(J_, rigid));
    PK(MatNullSpaceDestroy(&rigid));
    PK(VecDestroy(&coords));

    PK(SNESCreate(PETSC_COMM_WORLD, &snes_));
    PK(SNESSetFunction(snes_, f_, form_function, this));
    PK(SNESSetJacobian(snes_, J_, J_, form_jacobian, this));
    SNESLineSearch ls = nullptr;
    PK(SNESGetLineSearch(snes_, &ls));
    // Backtracking: the full Newton step where it lowers the residual (so
    // quadratic convergence near the solution), a shorter one where the
    // points switch between elastic and plastic and the full step overshoots.
    PK(SNESLineSearchSetType(ls, SNESLINESEARCHBT));
    PK(SNESSetTolerances(snes_, c_.atol, c_.rtol, 0.0, c_.max_iterations, PETSC_DEFAULT));
    KSP ksp = nullptr;
    PC pc = nullptr;
    PK(SNESGetKSP(snes_, &ksp));
    PK(KSPGetPC(ksp, &pc));
    if (size_ == 1) {
        // A direct solve: Cholesky of the symmetric tangent.
        PK(KSPSetType(ksp, KSPPREONLY));
        PK(PCSetType(pc, PCCHOLESKY));
#if defined(PETSC_HAVE_MUMPS)
        PK(PCFactorSetMatSolverType(pc, MATSOLVERMUMPS));
#endif
    } else {
        PK(KSPSetType(ksp, KSPCG));
        PK(PCSetType(pc, PCGAMG));
        PK(KSPSetTolerances(ksp, 1e-10, 1e-50, PETSC_DEFAULT, 2000));
        // GAMG's Chebyshev smoothers from a longer estimate of the largest
        // eigenvalue with a wider margin: with PETSc's defaults the estimate
        // falls short on some partitions of a plastic tangent and CG stops
        // with an indefinite preconditioner. Options given by the user win.
        const std::pair<const char*, const char*> defaults[] = {
            {"-mg_levels_ksp_chebyshev_esteig", "0,0.1,0,1.5"}, {"-mg_levels_esteig_ksp_max_it", "20"}};
        for (const auto& [name, value] : defaults) {
            PetscBool given = PETSC_FALSE;
            PK(PetscOptionsHasName(nullptr, nullptr, name, &given));
            if (!given) PK(PetscOptionsSetValue(nullptr, name, value));
        }
    }
    history_.assign(256, 0.0);
    history_its_.assign(256, 0);
    PK(SNESSetConvergenceHistory(snes_, history_.data(), history_its_.data(), 256, PETSC_TRUE));
    PK(SNESSetFromOptions(snes_));
}

PetscErrorCode Problem::form_function(SNES snes, Vec x, Vec f, void* ctx) {
    auto* p = static_cast<Problem*>(ctx);
    try {
        p->residual(x, f);
        if (p->failed_) return SNESSetFunctionDomainError(snes);
    } catch (...) {
        p->pending_ = std::current_exception();
        return PETSC_ERR_USER;
    }
    return 0;
}

PetscErrorCode Problem::form_jacobian(SNES, Vec x, Mat J, Mat, void* ctx) {
    auto* p = static_cast<Problem*>(ctx);
    try {
        p->jacobian(x, J);
    } catch (...) {
        p->pending_ = std::current_exception();
        return PETSC_ERR_USER;
    }
    return 0;
}

void Problem::strains(Vec x) {
    PK(VecScatterBegin(scatter_, x, xl_, INSERT_VALUES, SCATTER_FORWARD));
    PK(VecScatterEnd(scatter_, x, xl_, INSERT_VALUES, SCATTER_FORWARD));
    const PetscScalar* u = nullptr;
    PK(VecGetArrayRead(xl_, &u));
    for (const LocalCell& lc : cells_) {
        const int ndof = 2 * mesh_.cells[static_cast<std::size_t>(lc.cell)].nen;
        for (int q = lc.first_point; q < lc.first_point + lc.points; ++q) {
            const PointGeometry& g = geom_[static_cast<std::size_t>(q)];
            for (int r = 0; r < 3; ++r) {
                double e = 0.0;
                for (int j = 0; j < ndof; ++j) e += g.B[static_cast<std::size_t>(8 * r + j)] * u[lc.ldof[static_cast<std::size_t>(j)]];
                strain_[static_cast<std::size_t>(3 * q + r)] = e;
            }
        }
    }
    PK(VecRestoreArrayRead(xl_, &u));
}

void Problem::residual(Vec x, Vec f) {
    auto t0 = Clock::now();
    strains(x);
    failed_ = false;
    int fail = 0;
    for (std::size_t m = 0; m < models_.size(); ++m) {
        const auto q0 = static_cast<std::size_t>(mat_first_[m]), q1 = static_cast<std::size_t>(mat_first_[m + 1]);
        if (q1 == q0) continue;
        const std::size_t s0 = state_first_[m], s1 = state_first_[m + 1];
        std::string reason;
        models_[m]->integrate(std::span<const double>(strain_).subspan(3 * q0, 3 * (q1 - q0)),
                              std::span<const double>(state_old_).subspan(s0, s1 - s0),
                              std::span<double>(stress_).subspan(3 * q0, 3 * (q1 - q0)),
                              std::span<double>(tangent_).subspan(9 * q0, 9 * (q1 - q0)),
                              std::span<double>(state_new_).subspan(s0, s1 - s0),
                              std::span<PointStatus>(status_).subspan(q0, q1 - q0), opts_.threads, &reason);
        for (std::size_t q = q0; q < q1; ++q)
            if (!status_[q].converged) {
                fail = 1;
                failure_ = "integration point at (" + shortest(geom_[q].x[0]) + ", " + shortest(geom_[q].x[1]) + "): " + reason;
                break;
            }
        sum_.integrations += static_cast<long>(q1 - q0);
    }
    MPI_Allreduce(MPI_IN_PLACE, &fail, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD);
    sum_.time_material += since(t0);
    t0 = Clock::now();
    if (fail) {
        failed_ = true;
        return;
    }

    PK(VecSet(fint_, 0.0));
    std::array<double, 8> fe{};
    for (const LocalCell& lc : cells_) {
        const int ndof = 2 * mesh_.cells[static_cast<std::size_t>(lc.cell)].nen;
        fe.fill(0.0);
        for (int q = lc.first_point; q < lc.first_point + lc.points; ++q) {
            const PointGeometry& g = geom_[static_cast<std::size_t>(q)];
            for (int j = 0; j < ndof; ++j) {
                double s = 0.0;
                for (int r = 0; r < 3; ++r) s += g.B[static_cast<std::size_t>(8 * r + j)] * stress_[static_cast<std::size_t>(3 * q + r)];
                fe[static_cast<std::size_t>(j)] += s * g.dv;
            }
        }
        PK(VecSetValues(fint_, ndof, lc.gdof.data(), fe.data(), ADD_VALUES));
    }
    PK(VecAssemblyBegin(fint_));
    PK(VecAssemblyEnd(fint_));
    PK(VecWAXPY(f, -1.0, fext_, fint_));
    // Constrained rows: the distance from the prescribed value.
    if (!constraints_.empty()) {
        PetscScalar* fv = nullptr;
        const PetscScalar* xv = nullptr;
        PK(VecGetArray(f, &fv));
        PK(VecGetArrayRead(x, &xv));
        for (const Constraint& k : constraints_) {
            const auto r = static_cast<std::size_t>(k.row - 2 * first_owned_);
            fv[r] = xv[r] - k.value * c_.amplitude(c_.bcs[static_cast<std::size_t>(k.bc)], lambda_trial_);
        }
        PK(VecRestoreArrayRead(x, &xv));
        PK(VecRestoreArray(f, &fv));
    }
    PK(VecCopy(x, xlast_));
    have_last_ = true;
    sum_.time_assembly += since(t0);
}

void Problem::jacobian(Vec x, Mat J, Vec lift, Vec rhs) {
    PetscBool same = PETSC_FALSE;
    if (have_last_) PK(VecEqual(x, xlast_, &same));
    if (!same) residual(x, scratch_);  // the tangents belong to the last residual's point
    const auto t0 = Clock::now();
    PK(MatZeroEntries(J));
    std::array<double, 64> ke{};
    std::array<double, 24> cb{};
    for (const LocalCell& lc : cells_) {
        const int ndof = 2 * mesh_.cells[static_cast<std::size_t>(lc.cell)].nen;
        ke.fill(0.0);
        for (int q = lc.first_point; q < lc.first_point + lc.points; ++q) {
            const PointGeometry& g = geom_[static_cast<std::size_t>(q)];
            const double* C = tangent_.data() + 9 * static_cast<std::size_t>(q);
            // C B (3 x ndof), then B^T (C B) dv.
            for (int a = 0; a < 3; ++a)
                for (int j = 0; j < ndof; ++j) {
                    double s = 0.0;
                    for (int b = 0; b < 3; ++b) s += C[a + 3 * b] * g.B[static_cast<std::size_t>(8 * b + j)];
                    cb[static_cast<std::size_t>(8 * a + j)] = s;
                }
            for (int i = 0; i < ndof; ++i)
                for (int j = 0; j < ndof; ++j) {
                    double s = 0.0;
                    for (int a = 0; a < 3; ++a) s += g.B[static_cast<std::size_t>(8 * a + i)] * cb[static_cast<std::size_t>(8 * a + j)];
                    ke[static_cast<std::size_t>(ndof * i + j)] += s * g.dv;
                }
        }
        PK(MatSetValues(J, ndof, lc.gdof.data(), ndof, lc.gdof.data(), ke.data(), ADD_VALUES));
    }
    PK(MatAssemblyBegin(J, MAT_FINAL_ASSEMBLY));
    PK(MatAssemblyEnd(J, MAT_FINAL_ASSEMBLY));
    std::vector<PetscInt> rows;
    rows.reserve(constraints_.size());
    for (const Constraint& k : constraints_) rows.push_back(k.row);
    // rhs, where given, loses the columns times lift and takes lift in the constrained rows.
    PK(MatZeroRowsColumns(J, static_cast<PetscInt>(rows.size()), rows.data(), 1.0, lift, rhs));
    sum_.time_assembly += since(t0);
}

// The start of an increment: one Newton correction from the converged state
// in which the prescribed displacement increments enter the right-hand side
// through the tangent's columns, so that they spread over the whole part.
// (Starting instead from the converged state with only the constrained
// values moved puts the whole increment into the cells along the
// constrained edges, and those first iterates overshoot.) Falls back to that
// start where the predictor cannot be formed.
void Problem::predict(double lambda) {
    lambda_trial_ = lambda;
    residual(u_, f_);
    bool ok = !failed_;
    if (ok) {
        // lift: the increments of the constrained values; rhs: minus the residual.
        PK(VecSet(lift_, 0.0));
        PetscScalar* l = nullptr;
        const PetscScalar* f = nullptr;
        PK(VecGetArray(lift_, &l));
        PK(VecGetArrayRead(f_, &f));
        for (const Constraint& k : constraints_) {
            const auto r = static_cast<std::size_t>(k.row - 2 * first_owned_);
            l[r] = -f[r];
        }
        PK(VecRestoreArrayRead(f_, &f));
        PK(VecRestoreArray(lift_, &l));
        PK(VecCopy(f_, rhs_));
        PK(VecScale(rhs_, -1.0));
        jacobian(u_, J_, lift_, rhs_);
        const auto t0 = Clock::now();
        KSP ksp = nullptr;
        PK(SNESGetKSP(snes_, &ksp));
        PK(KSPSetOperators(ksp, J_, J_));
        PK(KSPSolve(ksp, rhs_, x_));
        KSPConvergedReason reason;
        PK(KSPGetConvergedReason(ksp, &reason));
        ok = reason > 0;
        sum_.time_solve += since(t0);
    }
    if (ok) {
        PK(VecAXPY(x_, 1.0, u_));
    } else {
        PK(VecCopy(u_, x_));
    }
    // The constrained values exactly (an iterative solve leaves them near).
    PetscScalar* xv = nullptr;
    PK(VecGetArray(x_, &xv));
    for (const Constraint& k : constraints_)
        xv[static_cast<std::size_t>(k.row - 2 * first_owned_)] = k.value * c_.amplitude(c_.bcs[static_cast<std::size_t>(k.bc)], lambda);
    PK(VecRestoreArray(x_, &xv));
    failed_ = false;
    have_last_ = false;
}

bool Problem::increment(double lambda) {
    PK(VecSet(fext_, 0.0));
    PetscScalar* fe = nullptr;
    PK(VecGetArray(fext_, &fe));
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        if (tractions_[b].empty()) continue;
        const double a = c_.amplitude(c_.bcs[b], lambda);
        for (std::size_t r = 0; r < tractions_[b].size(); ++r) fe[r] += a * tractions_[b][r];
    }
    PK(VecRestoreArray(fext_, &fe));
    predict(lambda);

    const auto t0 = Clock::now();
    const double before = sum_.time_material + sum_.time_assembly;
    const PetscErrorCode ierr = SNESSolve(snes_, nullptr, x_);
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    PK(ierr);
    sum_.time_solve += since(t0) - (sum_.time_material + sum_.time_assembly - before);
    SNESConvergedReason reason;
    PK(SNESGetConvergedReason(snes_, &reason));
    PetscInt its = 0;
    PK(SNESGetIterationNumber(snes_, &its));
    if (reason <= 0 || failed_) return false;
    PetscBool same = PETSC_FALSE;
    if (have_last_) PK(VecEqual(x_, xlast_, &same));
    if (!same) {
        residual(x_, scratch_);
        if (failed_) return false;
    }
    PetscInt n = 0;
    PetscReal* h = nullptr;
    PK(SNESGetConvergenceHistory(snes_, &h, nullptr, &n));
    sum_.residuals.emplace_back(h, h + n);
    sum_.newton_iterations += its;
    return true;
}

void Problem::commit() {
    std::swap(state_old_, state_new_);
    PK(VecCopy(x_, u_));
}

std::vector<double> Problem::curve_row(int step, double lambda) {
    std::vector<double> local(4 * groups_.size(), 0.0), all(local.size(), 0.0);
    const PetscScalar* fi = nullptr;
    const PetscScalar* uv = nullptr;
    PK(VecGetArrayRead(fint_, &fi));
    PK(VecGetArrayRead(u_, &uv));
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (const PetscInt n : groups_[g].owned_nodes)
            for (int d = 0; d < 2; ++d) {
                local[4 * g + static_cast<std::size_t>(d)] += fi[2 * n + d];
                local[4 * g + 2 + static_cast<std::size_t>(d)] += uv[2 * n + d];
            }
    PK(VecRestoreArrayRead(fint_, &fi));
    PK(VecRestoreArrayRead(u_, &uv));
    MPI_Allreduce(local.data(), all.data(), static_cast<int>(local.size()), MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
    std::vector<double> row{static_cast<double>(step), lambda};
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const double n = static_cast<double>(groups_[g].total_nodes);
        row.insert(row.end(), {all[4 * g], all[4 * g + 1], all[4 * g + 2] / n, all[4 * g + 3] / n});
    }
    return row;
}

void Problem::write_curve_head() {
    if (rank_ != 0) return;
    curve_ = std::make_unique<OutFile>(folder_ / "curve.dat");
    curve_->put("# romfe2 " + c_.file.string() + ": per load step, the forces on and the mean displacement of every");
    curve_->put("# group with a boundary condition (forces: the sum of the internal nodal forces of its nodes,");
    curve_->put("# the reaction where the displacement is prescribed; per unit thickness)");
    int col = 1;
    const auto head = [&](const std::string& what) { curve_->put("# column " + std::to_string(col++) + ": " + what); };
    head("step");
    head("load factor");
    for (const GroupSum& g : groups_) {
        head(g.name + " Fx");
        head(g.name + " Fy");
        head(g.name + " mean ux");
        head(g.name + " mean uy");
    }
}

void Problem::put_curve_row() {
    if (!curve_) return;
    const std::vector<double>& row = sum_.curve.back();
    Line l;
    l << static_cast<std::int32_t>(row[0]);
    curve_->put(l.reals(std::span<const double>(row).subspan(1)));
    curve_->flush();
}

void Problem::draw_curve() {
    if (rank_ != 0 || !c_.plot) return;
    // Per group, the force against the mean displacement of each component a
    // boundary condition drives (a non-zero displacement, strain or traction):
    // the components held at zero or left free only add noise near the axes.
    std::vector<std::array<bool, 2>> driven(groups_.size(), {false, false});
    for (const BoundaryCondition& bc : c_.bcs) {
        std::size_t g = 0;
        while (groups_[g].name != bc.group) ++g;
        if (bc.ux && *bc.ux != 0.0) driven[g][0] = true;
        if (bc.uy && *bc.uy != 0.0) driven[g][1] = true;
        for (int d = 0; d < 2; ++d) {
            if (bc.traction && (*bc.traction)[static_cast<std::size_t>(d)] != 0.0) driven[g][static_cast<std::size_t>(d)] = true;
            if (bc.strain) driven[g][static_cast<std::size_t>(d)] = true;
        }
    }
    std::string s = "# Written by romfe2: force against mean displacement of the groups with a boundary condition.\n";
    s += "set terminal pngcairo size 900,640\nset output 'curve.png'\nset grid\nset key top left\n";
    s += "set xlabel 'mean displacement'\nset ylabel 'force per unit thickness'\n";
    s += "set title '" + c_.file.filename().string() + "' noenhanced\n";
    std::string plots;
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (int d = 0; d < 2; ++d) {
            const std::size_t fc = 3 + 4 * g + static_cast<std::size_t>(d), uc = fc + 2;
            if (!driven[g][static_cast<std::size_t>(d)]) continue;
            plots += std::string(plots.empty() ? "plot " : ", \\\n     ") + "'curve.dat' using " + std::to_string(uc) + ":" +
                     std::to_string(fc) + " with linespoints pointtype 7 pointsize 0.6 title '" + groups_[g].name +
                     (d == 0 ? " x" : " y") + "' noenhanced";
        }
    if (plots.empty()) return;
    s += plots + "\n";
    {
        OutFile f(folder_ / "curve.gnu");
        f.write(s);
        f.close();
    }
    if (!run_gnuplot(folder_, "curve.gnu", "curve.png"))
        out_.put(Line() << "romfe2: gnuplot was not found on the PATH; curve.png is not drawn");
}

void Problem::write_step(int step, double lambda) {
    const std::string stem = "fe2_" + zero_padded(step, 4);
    GridPiece g;
    std::vector<int> lnode(mesh_.x.size(), -1);
    PK(VecScatterBegin(scatter_, u_, xl_, INSERT_VALUES, SCATTER_FORWARD));
    PK(VecScatterEnd(scatter_, u_, xl_, INSERT_VALUES, SCATTER_FORWARD));
    const PetscScalar* u = nullptr;
    PK(VecGetArrayRead(xl_, &u));
    FieldArray disp{"displacement", 3, {}};
    for (std::size_t i = 0; i < local_nodes_.size(); ++i) {
        lnode[static_cast<std::size_t>(local_nodes_[i])] = static_cast<int>(i);
        g.points.push_back(mesh_.x[static_cast<std::size_t>(local_nodes_[i])]);
        disp.values.insert(disp.values.end(), {u[2 * i], u[2 * i + 1], 0.0});
    }
    PK(VecRestoreArrayRead(xl_, &u));
    g.point_data.push_back(std::move(disp));
    FieldArray eps{"strain", 6, {}}, sig{"stress", 6, {}}, alpha{"equivalent_plastic_strain", 1, {}},
        its{"reduced_newton_iterations", 1, {}}, part{"partition", 1, {}};
    for (const LocalCell& lc : cells_) {
        const MeshElement& el = mesh_.cells[static_cast<std::size_t>(lc.cell)];
        std::array<int, 4> nodes{};
        for (int a = 0; a < el.nen; ++a) nodes[static_cast<std::size_t>(a)] = lnode[static_cast<std::size_t>(el.n[static_cast<std::size_t>(a)])];
        g.cells.push_back(nodes);
        g.cell_nodes.push_back(el.nen);
        // Means over the cell's points; tensor shears (the model's third component over sqrt 2).
        std::array<double, 6> e{}, s{};
        double a = 0, most = 0;
        const PointMaterial& model = *models_[static_cast<std::size_t>(lc.material)];
        const std::size_t ns = model.state_size();
        for (int q = lc.first_point; q < lc.first_point + lc.points; ++q) {
            const auto k = static_cast<std::size_t>(q);
            e[0] += strain_[3 * k];
            e[1] += strain_[3 * k + 1];
            e[3] += strain_[3 * k + 2] * inv_sqrt2;
            s[0] += stress_[3 * k];
            s[1] += stress_[3 * k + 1];
            s[2] += szz_[k];
            s[3] += stress_[3 * k + 2] * inv_sqrt2;
            const std::size_t off = state_first_[static_cast<std::size_t>(lc.material)] +
                                    (k - static_cast<std::size_t>(mat_first_[static_cast<std::size_t>(lc.material)])) * ns;
            a += model.plastic_strain(std::span<const double>(state_old_).subspan(off, ns));
            most = std::max(most, static_cast<double>(status_[k].iterations));
        }
        const double np = lc.points;
        for (int i = 0; i < 6; ++i) {
            eps.values.push_back(e[static_cast<std::size_t>(i)] / np);
            sig.values.push_back(s[static_cast<std::size_t>(i)] / np);
        }
        alpha.values.push_back(a / np);
        its.values.push_back(most);
        part.values.push_back(rank_);
    }
    for (FieldArray* f : {&eps, &sig, &alpha, &its, &part}) g.cell_data.push_back(std::move(*f));
    if (size_ == 1) {
        write_vtu(folder_ / (stem + ".vtu"), g);
        pvd_times_.push_back(lambda);
        pvd_files_.push_back(stem + ".vtu");
    } else {
        write_vtu(folder_ / (stem + "_" + std::to_string(rank_) + ".vtu"), g);
        if (rank_ == 0) {
            std::vector<std::string> pieces;
            for (int r = 0; r < size_; ++r) pieces.push_back(stem + "_" + std::to_string(r) + ".vtu");
            write_pvtu(folder_ / (stem + ".pvtu"), g, pieces);
        }
        pvd_times_.push_back(lambda);
        pvd_files_.push_back(stem + ".pvtu");
    }
    if (rank_ == 0) vtk::write_pvd(folder_ / "fe2.pvd", pvd_files_, pvd_times_);
}

RunSummary Problem::run() {
    const auto t0 = Clock::now();
    std::error_code ec;
    if (rank_ == 0) {
        std::filesystem::create_directories(folder_, ec);
        if (ec) fail_input(folder_.string() + ": cannot create the output folder: " + ec.message());
    }
    MPI_Barrier(PETSC_COMM_WORLD);
    write_curve_head();
    sum_.curve.push_back(curve_row(0, 0.0));
    put_curve_row();
    if (c_.fields_every > 0) write_step(0, 0.0);

    const std::size_t nsteps = c_.factors.size();
    double lambda = 0.0;
    for (std::size_t k = 1; k <= nsteps; ++k) {
        const double target = c_.factors[k - 1];
        const bool fields = c_.fields_every > 0 && (k % static_cast<std::size_t>(c_.fields_every) == 0 || k == nsteps);
        const double full = target - lambda;
        double d = full;
        int cuts = 0, increments = 0;  // cuts: consecutive halvings of the increment being tried
        long its0 = sum_.newton_iterations;
        while (lambda < target) {
            const bool last = target - lambda <= d;
            const double trial = last ? target : lambda + d;
            if (!increment(trial)) {
                if (++cuts > c_.cutbacks)
                    fail_stop("romfe2: step " + std::to_string(k) + " (load factor " + shortest(target) +
                              ") did not converge after " + std::to_string(c_.cutbacks) + " cut-backs, at load factor " +
                              shortest(trial) + (failed_ ? ": " + failure_ : ""));
                d *= 0.5;
                ++sum_.cutbacks;
                out_.put(Line() << "romfe2: step" << static_cast<std::int32_t>(k) << "cut back to increment" << d);
                continue;
            }
            if (last && (fields || probe_point_ >= 0)) {
                for (std::size_t m = 0; m < models_.size(); ++m) {
                    const std::size_t ns = models_[m]->state_size();
                    for (int q = mat_first_[m]; q < mat_first_[m + 1]; ++q) {
                        const std::size_t off = state_first_[m] + static_cast<std::size_t>(q - mat_first_[m]) * ns;
                        szz_[static_cast<std::size_t>(q)] = models_[m]->stress_zz(
                            std::span<const double, 3>(strain_.data() + 3 * static_cast<std::size_t>(q), 3),
                            std::span<const double>(state_old_).subspan(off, ns), std::span<const double>(state_new_).subspan(off, ns));
                    }
                }
            }
            commit();
            ++increments;
            lambda = trial;
            cuts = 0;
            if (d < full) d *= 2;  // grow back towards the full step after a cut
        }
        sum_.curve.push_back(curve_row(static_cast<int>(k), target));
        put_curve_row();
        out_.put(Line() << "step" << static_cast<std::int32_t>(k) << "load factor" << target << "newton"
                        << static_cast<std::int32_t>(sum_.newton_iterations - its0) << "increments"
                        << static_cast<std::int32_t>(increments));
        if (fields) write_step(static_cast<int>(k), target);
        if (probe_point_ >= 0) {
            const auto q = static_cast<std::size_t>(probe_point_);
            const LocalCell* lc = nullptr;
            for (const LocalCell& c : cells_)
                if (q >= static_cast<std::size_t>(c.first_point) && q < static_cast<std::size_t>(c.first_point + c.points)) lc = &c;
            const std::size_t m = static_cast<std::size_t>(lc->material), ns = models_[m]->state_size();
            const std::size_t off = state_first_[m] + (q - static_cast<std::size_t>(mat_first_[m])) * ns;
            probe_xi_.emplace_back(state_old_.begin() + static_cast<std::ptrdiff_t>(off),
                                   state_old_.begin() + static_cast<std::ptrdiff_t>(off) + models_[m]->modes());
            probe_sigeps_.push_back({strain_[3 * q], stress_[3 * q], strain_[3 * q + 1], stress_[3 * q + 1],
                                     strain_[3 * q + 2], stress_[3 * q + 2]});
        }
    }
    if (curve_) curve_->close();
    if (probe_point_ >= 0) {
        // The probe's folder is a model folder with a run in it: microfields and cloudreel work there.
        const std::filesystem::path dir = folder_ / "probe";
        std::filesystem::create_directories(dir, ec);
        if (ec) fail_input(dir.string() + ": cannot create the probe folder: " + ec.message());
        const auto q = static_cast<std::size_t>(probe_point_);
        const LocalCell* lc = nullptr;
        for (const LocalCell& c : cells_)
            if (q >= static_cast<std::size_t>(c.first_point) && q < static_cast<std::size_t>(c.first_point + c.points)) lc = &c;
        const std::filesystem::path& model = models_[static_cast<std::size_t>(lc->material)]->folder();
        for (const auto& entry : std::filesystem::directory_iterator(model)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name == "xi.dat" || name == "sigeps.dat") continue;
            std::filesystem::copy_file(entry.path(), dir / name, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) fail_input((dir / name).string() + ": cannot copy the model file: " + ec.message());
        }
        OutFile xi(dir / "xi.dat"), se(dir / "sigeps.dat");
        for (const auto& row : probe_xi_) xi.put(Line().reals(row));
        for (const auto& row : probe_sigeps_) se.put(Line().reals(row));
        OutFile where(dir / "point.txt");
        where.put("# the integration point of the probe: x y, its element, the process that held it");
        where.put(Line() << geom_[q].x[0] << geom_[q].x[1] << static_cast<std::int32_t>(mesh_.cells[static_cast<std::size_t>(lc->cell)].tag)
                         << static_cast<std::int32_t>(rank_));
        xi.close();
        se.close();
        where.close();
    }
    draw_curve();
    MPI_Allreduce(MPI_IN_PLACE, &sum_.integrations, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
    sum_.time_total = since(t0);
    return sum_;
}

}  // namespace

RunSummary run_case(const Case& c, const RunOptions& opts, const Console& out) {
    const MacroMesh mesh = read_msh(c.mesh);
    Problem p(c, mesh, opts, out);
    return p.run();
}

}  // namespace rom::fe2
