// The 3-D part: the mesh over the processes (METIS), the Gauss points of its
// hexahedra and tetrahedra, the element loops of six strain components, the
// boundary conditions on physical surfaces, curves and points, the Newton
// iteration of the plane part (SNES, the same linear solvers), the curve and
// the fields.
#include "fe2/solid.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <utility>

#include <metis.h>
#include <petscsnes.h>

#include "toolkit/archive.h"
#include "toolkit/error.h"
#include "toolkit/kinematics.h"
#include "toolkit/stndrdferoutns.h"
#include "toolkit/vtkio.h"
#include "reduced/modelfiles.h"
#include "rompoint/rompoint.hpp"
#include "laws/laws.h"
#include "reduced/model.h"
#include "fe2/index.h"
#include "fe2/problem.h"

namespace rom::fe2 {

namespace {

using problem::Clock;
using problem::since;

// Strain and stress are stored as 11, 22, 33, 23, 13, 12 with the shears times sqrt(2). The plain
// dot product of two such vectors is then the full tensor contraction, so the assembly loops carry
// no factor 2 on the shears.
constexpr int nc = 6;           // strain components
// Ten nodes of a quadratic tetrahedron times three components. The eight-node hexahedron uses 24
// of these slots and the four-node tetrahedron 12.
constexpr std::size_t maxdof = 30;
constexpr double inv_sqrt2 = 0.7071067811865476;

// The node count alone picks the element. Whatever is neither 8 nor 4 is taken as the ten-node
// tetrahedron, so a mesh may hold just these three kinds of volume element.
Kinematics kinematics_of(const SolidElement& e) {
    return e.nen == 8 ? Kinematics::solid_hex8() : e.nen == 4 ? Kinematics::solid_tet4() : Kinematics::solid_tet10();
}

// An element of this process. Its Gauss points are the consecutive entries first_point to
// first_point + points - 1 of geom_, and the same index serves strain_, stress_, tangent_ and
// iterations_. ldof addresses the ghosted local vector xl_, gdof the global PETSc rows; only the
// first ndof entries of either are meaningful.
struct Cell {
    std::size_t cell = 0, material = 0, first_point = 0, points = 0, ndof = 0;
    std::array<int, maxdof> ldof{};
    std::array<PetscInt, maxdof> gdof{};
    auto point_range() const { return std::views::iota(first_point, first_point + points); }
};

// What a Gauss point needs from the geometry, computed once on the undeformed mesh. dv is the
// quadrature weight times the absolute Jacobian determinant, so a sum over the points of dv gives
// the volume.
struct Point {
    double dv = 0;
    // The stride stays 30 whatever the element, so entry (r, j) is at 30 r + j even for a
    // four-node tetrahedron with 12 columns.
    std::array<double, nc * maxdof> B{};  // nc x ndof, row stride maxdof
    std::array<double, 3> x{};
};

// A region's 3-D reduced model.
struct Material {
    // Regions that name the same model share one entry. The pool is left empty at loading;
    // residual() makes it at the first integration and again if the thread count differs.
    std::unique_ptr<ModelSource> source;
    std::unique_ptr<rompoint::Model> model;
    std::unique_ptr<rompoint::ThreadPool> pool;
};

// The nodal forces of a unit traction on a face: its area shares by the
// face's shape functions.
std::vector<double> face_shares(const SolidMesh& mesh, const SolidElement& f) {
    // Faces with 3, 4 or 6 nodes are handled. Four nodes take the square's 2 x 2 Gauss rule, the
    // others a three-point rule on the triangle.
    const std::size_t nen = idx(f.nen);
    std::vector<double> share(nen, 0.0);
    std::vector<std::array<double, 3>> pts;
    std::vector<double> w;
    if (nen == 4) {
        // The points run around the square: (-a,-a), (a,-a), (a,a), (-a,a). The unit weights add
        // up to 4, the area of the reference square.
        for (int q = 0; q < 4; ++q) pts.push_back({q == 0 || q == 3 ? -gauss_a : gauss_a, q < 2 ? -gauss_a : gauss_a, 0.0});
        w.assign(4, 1.0);
    } else {
        // The weights add up to 1/2, the area of the reference triangle. On a flat six-node face
        // with straight edges the rule is exact: a corner sums 2/9 - 1/9 - 1/9 = 0, a mid-edge
        // node 4/9 + 4/9 + 1/9 = 1, so the corners get nothing and each mid-edge node a third of
        // the area.
        pts = {{1.0 / 6, 1.0 / 6, 0.0}, {2.0 / 3, 1.0 / 6, 0.0}, {1.0 / 6, 2.0 / 3, 0.0}};
        w.assign(3, 1.0 / 6);
    }
    for (std::size_t q = 0; q < pts.size(); ++q) {
        std::array<double, 18> s{};  // rows d/dxi, d/deta, N
        if (nen == 6) {
            // Area coordinates of the point, with their constant derivatives in xi and eta next to
            // them. The quadratic shape functions and their slopes follow by the product rule.
            const double L[3] = {1 - pts[q][0] - pts[q][1], pts[q][0], pts[q][1]};
            const double dx[3] = {-1, 1, 0}, dy[3] = {-1, 0, 1};
            for (std::size_t i = 0; i < 3; ++i) {
                s[3 * i] = (4 * L[i] - 1) * dx[i];
                s[3 * i + 1] = (4 * L[i] - 1) * dy[i];
                s[3 * i + 2] = L[i] * (2 * L[i] - 1);
                // Node 3 lies between corners 0 and 1, node 4 between 1 and 2, node 5 between 2
                // and 0. A mesh reader with another order would put the forces on the wrong nodes.
                const std::size_t j = (i + 1) % 3, m = 3 + i;  // mid-edge node of i-j
                s[3 * m] = 4 * (dx[i] * L[j] + L[i] * dx[j]);
                s[3 * m + 1] = 4 * (dy[i] * L[j] + L[i] * dy[j]);
                s[3 * m + 2] = 4 * L[i] * L[j];
            }
        } else {
            getshpxi(2, f.nen, 1, pts[q], s);
        }
        // The tangent vectors of the face along xi and eta. The length of their cross product is
        // the ratio of real to reference area, also on a curved or tilted face.
        std::array<double, 3> t1{}, t2{};
        for (std::size_t a = 0; a < nen; ++a)
            for (std::size_t d = 0; d < 3; ++d) {
                t1[d] += mesh.x[idx(f.n[a])][d] * s[3 * a];
                t2[d] += mesh.x[idx(f.n[a])][d] * s[3 * a + 1];
            }
        const double cx = t1[1] * t2[2] - t1[2] * t2[1], cy = t1[2] * t2[0] - t1[0] * t2[2], cz = t1[0] * t2[1] - t1[1] * t2[0];
        // Only the length of the normal is used, so the sense in which a face lists its nodes has
        // no influence on the forces.
        const double da = std::sqrt(cx * cx + cy * cy + cz * cz) * w[q];
        for (std::size_t a = 0; a < nen; ++a) share[a] += s[3 * a + 2] * da;
    }
    return share;
}

// The sample points' accumulated plastic strains averaged with their
// weights and the volume fractions (the plane part's reading of a state).
double plastic_strain(const rompoint::Model& model, std::span<const double> state) {
    const microstrctrvs& m = model.micro();
    // A state begins with nn entries that are passed over, followed by the histories phase by
    // phase. With nn = 10, three sample points and a stride of 8, the value of the second point is
    // at 10 + 8 + 6 = 24 and the next phase with a history starts at 34.
    std::size_t offset = idx(m.nn);
    double mean = 0.0;
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        // A phase without a history has no block in the state, so the offset must not move for it.
        // It adds nothing to the mean either.
        if (!m.law(p).has_history()) continue;
        const std::size_t stride = idx(history_stride(m.law(p), history_slots));
        // A count that is zero or negative means no sample points here: the loop does not run and
        // the offset stays.
        const int M = ph.M > 0 ? ph.M : 0;
        double s = 0.0;
        for (int i = 1; i <= M; ++i) s += (*ph.WW)(i) * state[offset + idx(i - 1) * stride + 6];
        mean += m.vf(p) * s;
        offset += idx(M) * stride;
    }
    return mean;
}

// The whole analysis on one process. The constructor does every setup, run() then walks through
// the load steps. Each process holds the full mesh but only its own cells, points and vector rows.
// u_ and state_old_ are the last converged state, x_ and state_new_ the trial; only run() turns a
// trial into the converged state, after increment() has returned true.
class Solid {
public:
    Solid(const Case& c, const SolidMesh& mesh, const RunOptions& opts, const Console& out);
    ~Solid();
    RunSummary run();

private:
    void setup_materials();
    void setup_numbering();
    void setup_points();
    void setup_constraints();
    void setup_distribution();
    void setup_newton();
    void strains(Vec x);
    void residual(Vec x, Vec f);
    // With lift and rhs given, the prescribed increments in lift are also moved to the right-hand
    // side rhs. SNES calls it without them, because its residual already holds the constraint
    // rows.
    void jacobian(Vec x, Mat J, Vec lift = nullptr, Vec rhs = nullptr);
    void external_forces(double lambda);
    void predict(double lambda);
    bool increment(double lambda);
    void curve_row(int step, double lambda);
    void write_step(int step, double lambda);
    static PetscErrorCode form_function(SNES, Vec x, Vec f, void* ctx);
    static PetscErrorCode form_jacobian(SNES, Vec x, Mat J, Mat P, void* ctx);
    // Position of a global row in this process's part of a vector. The row must be owned here,
    // since nothing checks it.
    std::size_t owned_row(PetscInt row) const { return idx(row - 3 * first_owned_); }
    // The state of point q inside s. q counts all points of this process and must lie in the range
    // of material m; the state sizes differ between materials, hence the offset per material and
    // the position relative to its first point.
    std::span<double> state(std::vector<double>& s, std::size_t m, std::size_t q) const {
        const std::size_t ns = models_[m].model->state_size();
        return std::span<double>(s).subspan(state_first_[m] + (q - mat_first_[m]) * ns, ns);
    }

    // Case, mesh and console are held by reference and must outlive this object.
    const Case& c_;
    const SolidMesh& mesh_;
    RunOptions opts_;
    const Console& out_;
    std::filesystem::path folder_;
    int rank_ = 0, size_ = 1;
    std::vector<Material> models_;
    // Indexed by mesh cell, mesh cell and mesh node: the model, the process that integrates the
    // cell, and the process that owns the node's rows.
    std::vector<int> cell_material_, part_, owner_;
    // Global node number by mesh node, -1 for a node that no volume element uses. Its three rows
    // are 3 gid to 3 gid + 2.
    std::vector<PetscInt> gid_;
    // Counted in nodes, not rows: this process has the rows 3 first_owned_ up to 3 (first_owned_ +
    // owned_) - 1.
    PetscInt first_owned_ = 0, owned_ = 0;
    // Mesh nodes of this process's cells in ascending order, nodes owned elsewhere included. The
    // position here is the node's place in xl_ and in the written piece.
    std::vector<std::size_t> local_nodes_;
    std::vector<Cell> cells_;
    std::vector<Point> geom_;
    // Running offsets by material with one closing entry: the points of material m are
    // mat_first_[m] to mat_first_[m + 1] - 1, and state_first_ bounds its states in the same way.
    std::vector<std::size_t> mat_first_, state_first_;
    std::vector<double> strain_, stress_, tangent_, state_old_, state_new_;
    std::vector<int> iterations_;  // of every point's last integration
    // A prescribed displacement on a row owned by this process. value is the full one; the
    // amplitude of the boundary condition scales it with the load factor.
    struct Constraint {
        PetscInt row;
        std::size_t bc;
        double value;
    };
    std::vector<Constraint> constraints_;
    // One entry per boundary condition: the nodal forces at amplitude one on the owned rows. It
    // stays empty for prescribed displacements, which is how external_forces() tells them apart.
    std::vector<std::vector<double>> tractions_;
    // A column block of the curve. owned_nodes are numbered from this process's first node,
    // counted[d][i] tells whether the force component d of owned node i is booked to this group,
    // and total_nodes is the count over all processes.
    struct GroupSum {
        std::string name;
        std::vector<PetscInt> owned_nodes;
        long total_nodes = 0;
        std::array<std::vector<char>, 3> counted;
    };
    std::vector<GroupSum> groups_;
    // xl_ is the sequential copy with the ghost nodes, xlast_ the displacement of the last
    // successful residual, and scratch_ takes residuals whose value is not wanted. fint_ keeps the
    // internal forces on the constrained rows too, where they are the reactions.
    Vec u_ = nullptr, x_ = nullptr, f_ = nullptr, fint_ = nullptr, fext_ = nullptr, xl_ = nullptr, xlast_ = nullptr,
        scratch_ = nullptr, lift_ = nullptr, rhs_ = nullptr;
    VecScatter scatter_ = nullptr;
    Mat J_ = nullptr;
    SNES snes_ = nullptr;
    // SNES hands only x to the callbacks, so the load factor for the constraint rows travels
    // through this member.
    double lambda_trial_ = 0;
    bool have_last_ = false, failed_ = false;
    std::string failure_, reason_;
    // An exception caught inside a PETSc callback, waiting for increment() to throw it again.
    std::exception_ptr pending_;
    std::vector<PetscReal> history_;
    std::vector<PetscInt> history_its_;
    RunSummary sum_;
    FolderClaim claim_;
    ResultSet pieces_, series_;
    std::unique_ptr<OutFile> curve_;
    std::vector<double> pvd_times_;
    std::vector<std::string> pvd_files_;
};

Solid::Solid(const Case& c, const SolidMesh& mesh, const RunOptions& opts, const Console& out)
    : c_(c), mesh_(mesh), opts_(opts), out_(out), folder_(opts.output ? *opts.output : c.output) {
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank_);
    MPI_Comm_size(PETSC_COMM_WORLD, &size_);
    if (size_ > 1 && rank_ != 0) claim_output_folders(false);
    if (opts.probe) fail_input("--probe: a 3-D part has no probe yet");
    if (opts.checkpoint_every > 0 || opts.restart) fail_input(c.file.string() + ": a 3-D part has no checkpoints yet");
    // The order matters. The points need the models, the partition and the node numbers; the
    // constraints need owners and numbers; the distribution needs the local nodes that
    // setup_points() lists; the solver needs the vector and matrix made there.
    setup_materials();
    setup_numbering();
    setup_points();
    setup_constraints();
    setup_distribution();
    setup_newton();
}

Solid::~Solid() {
    // PETSc objects have to be destroyed before PetscFinalize, so a Solid must not live longer
    // than the PETSc session.
    if (snes_) SNESDestroy(&snes_);
    if (J_) MatDestroy(&J_);
    for (Vec* v : {&u_, &x_, &f_, &fint_, &fext_, &xl_, &xlast_, &scratch_, &lift_, &rhs_})
        if (*v) VecDestroy(v);
    if (scatter_) VecScatterDestroy(&scatter_);
}

void Solid::setup_materials() {
    // Canonical path to index in models_. Two regions that spell the same folder differently still
    // load it once and are integrated in one batch.
    std::map<std::filesystem::path, int> loaded;
    // -1 marks an element that no region has claimed yet; the loop at the end refuses any that
    // remain.
    cell_material_.assign(mesh_.cells.size(), -1);
    for (const Region& r : c_.regions) {
        const PhysicalGroup* g = mesh_.group(r.group);
        if (!g || g->dim != 3) {
            std::string known;
            for (const PhysicalGroup& o : mesh_.groups)
                if (o.dim == 3) known += (known.empty() ? "" : ", ") + o.name;
            fail_input(c_.where(r.line) + ": region '" + r.group + "': " + mesh_.file.string() +
                       (g ? " has it as a group of dimension " + std::to_string(g->dim) + ", not a volume"
                          : " has no physical volume of that name") +
                       " (volumes: " + (known.empty() ? "none" : known) + ")");
        }
        if (r.full_field) fail_input(c_.where(r.line) + ": region '" + r.group + "': micro = \"full-field\" is for plane parts only");
        const auto canon = std::filesystem::weakly_canonical(r.model);
        auto it = loaded.find(canon);
        if (it == loaded.end()) {
            if (!std::filesystem::is_directory(r.model) && !looks_like_archive(r.model))
                fail_input(c_.where(r.line) + ": region '" + r.group + "': " +
                           (std::filesystem::exists(r.model) ? "the model " + r.model.string() +
                                                                   " is neither a folder nor a packed model (rvereduce pack)"
                                                             : "the model folder " + r.model.string() + " does not exist"));
            Material m;
            m.source = std::make_unique<ModelSource>(r.model);
            // A loading error knows nothing of the case file, so it is reported again as an input
            // error with the region and its line.
            try {
                m.model = std::make_unique<rompoint::Model>(rompoint::Model::load(m.source->folder().string()));
            } catch (const rompoint::Error& e) {
                fail_input(c_.where(r.line) + ": region '" + r.group + "': " + e.what());
            }
            if (m.model->component_count() != nc)
                fail_input(c_.where(r.line) + ": region '" + r.group + "': " + r.model.string() +
                           " is a plane-strain model (modeldata.dat ndim=2), and " + mesh_.file.string() +
                           " is a 3-D part: it needs a 3-D model (rvereduce mesh --dim 3)");
            models_.push_back(std::move(m));
            it = loaded.emplace(canon, static_cast<int>(models_.size() - 1)).first;
        }
        for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
            if (std::find(g->entities.begin(), g->entities.end(), mesh_.cells[e].entity) != g->entities.end()) {
                // Overlap is an error only between different models. An element may lie in two
                // regions that use the same one, since the answer is then the same.
                if (cell_material_[e] >= 0 && cell_material_[e] != it->second)
                    fail_input(c_.where(r.line) + ": region '" + r.group + "' overlaps another region (element " +
                               std::to_string(mesh_.cells[e].tag) + " of " + mesh_.file.string() + " is in both)");
                cell_material_[e] = it->second;
            }
    }
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        if (cell_material_[e] < 0)
            fail_input(c_.file.string() + ": element " + std::to_string(mesh_.cells[e].tag) + " of " + mesh_.file.string() +
                       " (volume " + std::to_string(mesh_.cells[e].entity) + ") is in no [[region]]: every element needs a model");
}

void Solid::setup_numbering() {
    // On one process the partition stays all zero and METIS is not called.
    std::vector<idx_t> epart(mesh_.cells.size(), 0);
    if (size_ > 1) {
        // Only the first process partitions and the others receive its result, so all of them
        // agree on who has which cell.
        if (rank_ == 0) {
            idx_t ne = static_cast<idx_t>(mesh_.cells.size()), nn = static_cast<idx_t>(mesh_.x.size());
            std::vector<idx_t> eptr{0}, eind, vwgt;
            for (const SolidElement& e : mesh_.cells) {
                // The node lists one after the other, with eptr marking where each begins. A
                // hexahedron followed by a four-node tetrahedron gives eptr = 0, 8, 12.
                for (int a = 0; a < e.nen; ++a) eind.push_back(e.n[idx(a)]);
                eptr.push_back(static_cast<idx_t>(eind.size()));
                // Cells weigh as much as they have Gauss points, because each point costs a
                // reduced-model integration. METIS then balances the points rather than the cells.
                vwgt.push_back(kinematics_of(e).ngauss);
            }
            // Cells are neighbours in the dual graph when they share at least three nodes, the
            // number in the smallest face, that of a four-node tetrahedron.
            idx_t ncommon = 3, nparts = size_, objval = 0;
            idx_t options[METIS_NOPTIONS];
            METIS_SetDefaultOptions(options);
            options[METIS_OPTION_NUMBERING] = 0;
            std::vector<idx_t> npart(mesh_.x.size());
            const int rc = METIS_PartMeshDual(&ne, &nn, eptr.data(), eind.data(), vwgt.data(), nullptr, &ncommon, &nparts,
                                              nullptr, options, &objval, epart.data(), npart.data());
            if (rc != METIS_OK) fail_stop("METIS could not partition the mesh (" + std::to_string(rc) + ")");
        }
        MPI_Bcast(epart.data(), static_cast<int>(epart.size()), MPI_INT, 0, PETSC_COMM_WORLD);
    }
    part_.assign(epart.begin(), epart.end());
    const std::size_t nn = mesh_.x.size();
    // The largest int stands for a node without a volume element. Such nodes get no owner, no
    // number and no rows; otherwise they would leave empty rows in the matrix.
    owner_.assign(nn, std::numeric_limits<int>::max());
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        for (int a = 0; a < mesh_.cells[e].nen; ++a) {
            int& o = owner_[idx(mesh_.cells[e].n[idx(a)])];
            // A node on the border between parts goes to the lowest of them. Each process finds
            // the same owner from the shared partition, without any exchange.
            o = std::min(o, part_[e]);
        }
    std::vector<PetscInt> count(idx(size_), 0), next(idx(size_), 0);
    for (const int o : owner_)
        if (o != std::numeric_limits<int>::max()) ++count[idx(o)];
    // First number of each process from the counts: 5, 3 and 4 nodes give 0, 5 and 8. Each
    // process's nodes are then consecutive, as PETSc's row distribution requires.
    for (std::size_t r = 1; r < idx(size_); ++r) next[r] = next[r - 1] + count[r - 1];
    // Taken before the numbering below, which advances next while it hands out numbers.
    first_owned_ = next[idx(rank_)];
    owned_ = count[idx(rank_)];
    gid_.assign(nn, -1);
    for (std::size_t n = 0; n < nn; ++n)
        if (owner_[n] != std::numeric_limits<int>::max()) gid_[n] = next[idx(owner_[n])]++;
    sum_.processes = size_;
    sum_.cells = static_cast<long>(mesh_.cells.size());
    sum_.dofs = 3 * static_cast<long>(std::accumulate(count.begin(), count.end(), PetscInt{0}));
}

void Solid::setup_points() {
    std::vector<std::size_t> mine;
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        if (part_[e] == rank_) mine.push_back(e);
    // Sorting by material makes the points and states of a material one contiguous block, which
    // integrate_batch() gets as plain spans. The stable sort keeps the mesh order within a
    // material.
    std::stable_sort(mine.begin(), mine.end(), [&](std::size_t a, std::size_t b) { return cell_material_[a] < cell_material_[b]; });
    std::vector<int> lnode(mesh_.x.size(), -1);
    // A 0 only marks the node as used; the next loop replaces it by the local number. That loop
    // visits each node once, so the node that really receives number 0 is not taken twice.
    for (const std::size_t e : mine)
        for (int a = 0; a < mesh_.cells[e].nen; ++a) lnode[idx(mesh_.cells[e].n[idx(a)])] = 0;
    for (std::size_t n = 0; n < mesh_.x.size(); ++n)
        if (lnode[n] == 0) {
            lnode[n] = static_cast<int>(local_nodes_.size());
            local_nodes_.push_back(n);
        }
    const std::size_t nmat = models_.size();
    mat_first_.assign(nmat + 1, 0);
    // Counted over the whole mesh on each process, so the total needs no reduction.
    for (const SolidElement& e : mesh_.cells) sum_.points += kinematics_of(e).ngauss;
    for (const std::size_t e : mine) {
        const SolidElement& el = mesh_.cells[e];
        const Kinematics kin = kinematics_of(el);
        const GaussRule rule = gauss_rule(kin);
        const std::size_t nen = idx(el.nen);
        Cell lc;
        lc.cell = e;
        lc.material = idx(cell_material_[e]);
        lc.first_point = geom_.size();
        lc.points = idx(rule.n);
        lc.ndof = 3 * nen;
        std::array<double, 30> X{};
        for (std::size_t a = 0; a < nen; ++a) {
            const std::size_t n = idx(el.n[a]);
            for (std::size_t d = 0; d < 3; ++d) {
                X[3 * a + d] = mesh_.x[n][d];
                // Must agree with the order in which setup_distribution() fills the scatter: three
                // entries per node of local_nodes_.
                lc.ldof[3 * a + d] = 3 * lnode[n] + static_cast<int>(d);
                lc.gdof[3 * a + d] = 3 * gid_[n] + static_cast<PetscInt>(d);
            }
        }
        // scale is the largest coordinate difference to the first node and makes the determinant
        // test independent of units. sign is 0 at the first point and later holds the determinant
        // of the point before.
        double sign = 0, scale = 0;
        for (std::size_t a = 1; a < nen; ++a)
            for (std::size_t d = 0; d < 3; ++d) scale = std::max(scale, std::fabs(X[3 * a + d] - X[d]));
        for (std::size_t q = 0; q < lc.points; ++q) {
            // The Jacobian's determinant first: a degenerate or inverted element is refused before its inverse is formed.
            std::array<double, 40> N{};
            getshpxi(3, el.nen, 1, rule.xi[q], N);
            // Entry 3 r + s is the derivative of coordinate r with respect to the reference
            // direction s.
            std::array<double, 9> j{};
            for (std::size_t a = 0; a < nen; ++a)
                for (std::size_t r = 0; r < 3; ++r)
                    for (std::size_t s = 0; s < 3; ++s) j[3 * r + s] += X[3 * a + r] * N[4 * a + s];
            const double det = j[0] * (j[4] * j[8] - j[5] * j[7]) - j[1] * (j[3] * j[8] - j[5] * j[6]) +
                               j[2] * (j[3] * j[7] - j[4] * j[6]);
            // Written as a negated comparison so that a NaN determinant is refused as well. With a
            // scale of 0.01 the limit is 1e-18. A determinant that is negative at all points
            // passes, as it only means the opposite node order; one that changes sign between
            // points does not.
            if (!(std::fabs(det) > 1e-12 * scale * scale * scale) || (sign != 0 && det * sign <= 0))
                fail_input(mesh_.file.string() + ": element " + std::to_string(el.tag) +
                           " is degenerate or inverted (its Jacobian vanishes or changes sign)");
            sign = det;
            double detJ = 0;
            std::array<double, 40> G{};
            // Fills four values per node in G, the derivatives in x, y and z followed by the shape
            // function, plus the determinant.
            getshp(std::span<const double>(X).first(3 * nen), 3, el.nen, 1, 1, detJ, G, rule.xi[q]);
            Point pg;
            pg.dv = std::fabs(detJ) * rule.w[q];
            auto B = [&](std::size_t r, std::size_t j) -> double& { return pg.B[maxdof * r + j]; };
            for (std::size_t a = 0; a < nen; ++a) {
                const double dx = G[4 * a], dy = G[4 * a + 1], dz = G[4 * a + 2], Na = G[4 * a + 3];
                B(0, 3 * a) = dx;
                B(1, 3 * a + 1) = dy;
                B(2, 3 * a + 2) = dz;
                // The 23 row is (dv/dz + dw/dy) / sqrt(2), which is sqrt(2) times the tensor
                // shear. For a simple shear u = g y the 12 row gives g / sqrt(2), and write_step()
                // divides once more to print g / 2.
                B(3, 3 * a + 1) = dz * inv_sqrt2;  // 23
                B(3, 3 * a + 2) = dy * inv_sqrt2;
                B(4, 3 * a) = dz * inv_sqrt2;  // 13
                B(4, 3 * a + 2) = dx * inv_sqrt2;
                B(5, 3 * a) = dy * inv_sqrt2;  // 12
                B(5, 3 * a + 1) = dx * inv_sqrt2;
                for (std::size_t d = 0; d < 3; ++d) pg.x[d] += Na * X[3 * a + d];
            }
            geom_.push_back(pg);
        }
        // Counted one place up, so that the running sum after the loop turns counts into first
        // indices. Materials with 16 and 8 points end as 0, 16, 24.
        mat_first_[lc.material + 1] += lc.points;
        cells_.push_back(lc);
    }
    for (std::size_t m = 0; m < nmat; ++m) mat_first_[m + 1] += mat_first_[m];
    state_first_.assign(nmat + 1, 0);
    for (std::size_t m = 0; m < nmat; ++m)
        state_first_[m + 1] = state_first_[m] + (mat_first_[m + 1] - mat_first_[m]) * models_[m].model->state_size();
    const std::size_t np = geom_.size();
    strain_.assign(nc * np, 0.0);
    stress_.assign(nc * np, 0.0);
    // A 6 x 6 tangent per point, stored by columns.
    tangent_.assign(nc * nc * np, 0.0);
    iterations_.assign(np, 0);
    state_old_.assign(state_first_.back(), 0.0);
    // Each point begins in its own model's initial state. The trial state is copied from it, so
    // both have the same layout and may be swapped.
    for (std::size_t m = 0; m < nmat; ++m)
        for (std::size_t q = mat_first_[m]; q < mat_first_[m + 1]; ++q) models_[m].model->initial_state(state(state_old_, m, q));
    state_new_ = state_old_;
}

void Solid::setup_constraints() {
    // Prescribed rows of the whole part with the boundary condition that claimed them first. Each
    // process fills the full map, so contradictions and rigid motions are judged alike everywhere;
    // constraints_ takes only the owned rows.
    std::map<PetscInt, std::size_t> by_row;
    tractions_.assign(c_.bcs.size(), {});
    std::array<bool, 3> held{false, false, false};
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        const BoundaryCondition& bc = c_.bcs[b];
        const PhysicalGroup* g = mesh_.group(bc.group);
        if (!g || g->dim > 2) {
            std::string known;
            for (const PhysicalGroup& o : mesh_.groups)
                if (o.dim <= 2) known += (known.empty() ? "" : ", ") + o.name;
            fail_input(c_.where(bc.line) + ": boundary condition on '" + bc.group + "': " + mesh_.file.string() +
                       (g ? " has it as a volume; boundary conditions go on physical surfaces, curves or points"
                          : " has no physical surface, curve or point of that name") +
                       " (surfaces, curves and points: " + (known.empty() ? "none" : known) + ")");
        }
        if (bc.strain) fail_input(c_.where(bc.line) + ": boundary condition on '" + bc.group + "': strain is for plane parts only");
        const std::vector<int> nodes = mesh_.group_nodes(*g);
        if (nodes.empty()) fail_input(c_.where(bc.line) + ": group '" + bc.group + "' has no elements in " + mesh_.file.string());
        for (const int n : nodes)
            if (gid_[idx(n)] < 0)
                fail_input(c_.where(bc.line) + ": group '" + bc.group + "': node " + std::to_string(mesh_.node_tag[idx(n)]) +
                           " of " + mesh_.file.string() + " belongs to no volume element");
        // Several boundary conditions on one group share a single block of curve columns, in the
        // order in which the groups first appear.
        if (std::none_of(groups_.begin(), groups_.end(), [&](const GroupSum& s) { return s.name == bc.group; })) {
            GroupSum s;
            s.name = bc.group;
            s.total_nodes = static_cast<long>(nodes.size());
            for (const int n : nodes)
                if (owner_[idx(n)] == rank_) s.owned_nodes.push_back(gid_[idx(n)] - first_owned_);
            groups_.push_back(std::move(s));
        }
        if (bc.traction) {
            if (g->dim == 1)
                fail_input(c_.where(bc.line) + ": traction on '" + bc.group +
                           "', a curve: on a 3-D part a traction (force per unit area) goes on a physical surface, a force on a point");
            const std::array<double, 3> t{(*bc.traction)[0], (*bc.traction)[1], bc.traction_z.value_or(0.0)};
            std::vector<double>& f = tractions_[b];
            f.assign(idx(3 * owned_), 0.0);
            for (const SolidElement* e : mesh_.group_elements(*g)) {
                // A point element takes the vector as a force, with share 1. A face takes it as
                // force per area, spread by its nodal shares.
                const std::vector<double> share = e->dim == 0 ? std::vector<double>{1.0} : face_shares(mesh_, *e);
                for (std::size_t a = 0; a < share.size(); ++a) {
                    const std::size_t n = idx(e->n[a]);
                    // Each process runs over all the group's elements but adds only to its own
                    // nodes, so a force on a border between parts is counted once and needs no
                    // exchange.
                    if (owner_[n] != rank_) continue;
                    for (std::size_t d = 0; d < 3; ++d) f[idx(3 * (gid_[n] - first_owned_)) + d] += t[d] * share[a];
                }
            }
            continue;
        }
        const std::array<std::optional<double>, 3> u{bc.ux, bc.uy, bc.uz};
        for (std::size_t d = 0; d < 3; ++d) {
            if (!u[d]) continue;
            held[d] = true;
            for (const int n : nodes) {
                const PetscInt row = 3 * gid_[idx(n)] + static_cast<PetscInt>(d);
                // The first boundary condition on a row keeps it. A later one must repeat its
                // value and amplitude and is then dropped, so that a row is never constrained
                // twice.
                const auto [it, fresh] = by_row.emplace(row, b);
                if (!fresh) {
                    const BoundaryCondition& ob = c_.bcs[it->second];
                    const std::array<std::optional<double>, 3> ou{ob.ux, ob.uy, ob.uz};
                    // Dereferencing ou[d] is allowed because the row is of component d and was
                    // entered by a condition that prescribes d.
                    if (*ou[d] != *u[d] || ob.amplitude != bc.amplitude)
                        fail_input(c_.where(bc.line) + ": the " + std::string(1, "xyz"[d]).insert(0, "u") + " of '" + bc.group +
                                   "' contradicts the one of '" + ob.group + "' at " + c_.where(ob.line) + " (node " +
                                   std::to_string(mesh_.node_tag[idx(n)]) + " is in both)");
                    continue;
                }
                if (owner_[idx(n)] == rank_) constraints_.push_back({row, b, *u[d]});
            }
        }
    }
    // A quick necessary test with a clear message: if a component is held nowhere, the part can
    // slide along it. The rotations take the test that follows.
    for (std::size_t d = 0; d < 3; ++d)
        if (!held[d])
            fail_input(c_.file.string() + ": the boundary conditions do not hold the part against rigid motion: no u" +
                       std::string(1, "xyz"[d]) + " is prescribed (it may move along " + std::string(1, "xyz"[d]) +
                       "); its tangent would be singular");
    // The six rigid motions u = t + w x (x - c) on the prescribed rows: held
    // when they are independent there, i.e. their Gram matrix is regular
    // (coordinates about the centroid, over the part's size).
    std::array<double, 3> c{}, lo{}, hi{};
    // The box around all mesh nodes. Its middle serves as the centre and its longest side as the
    // size, so translations and rotations have entries of comparable magnitude.
    lo.fill(std::numeric_limits<double>::max());
    hi.fill(-std::numeric_limits<double>::max());
    for (const auto& p : mesh_.x)
        for (std::size_t d = 0; d < 3; ++d) {
            lo[d] = std::min(lo[d], p[d]);
            hi[d] = std::max(hi[d], p[d]);
        }
    double size = 0;
    for (std::size_t d = 0; d < 3; ++d) {
        c[d] = 0.5 * (lo[d] + hi[d]);
        size = std::max(size, hi[d] - lo[d]);
    }
    // The way back from a global row to its mesh node, needed because by_row knows rows only.
    std::vector<int> node_of(idx(3 * static_cast<int>(gid_.size())), -1);
    for (std::size_t n = 0; n < gid_.size(); ++n)
        if (gid_[n] >= 0)
            for (std::size_t d = 0; d < 3; ++d) node_of[idx(3 * gid_[n]) + d] = static_cast<int>(n);
    std::array<double, 36> gram{};
    for (const auto& [row, b] : by_row) {
        const std::size_t d = idx(row % 3);
        const auto& p = mesh_.x[idx(node_of[idx(row)])];
        const double y[3] = {(p[0] - c[0]) / size, (p[1] - c[1]) / size, (p[2] - c[2]) / size};
        // Component d of the translations and of w x y for w = e1, e2, e3.
        std::array<double, 6> r{};
        r[d] = 1.0;
        const std::size_t d1 = (d + 1) % 3, d2 = (d + 2) % 3;
        r[3 + d2] = y[d1];   // (e_d2 x y)_d = y_d1
        r[3 + d1] = -y[d2];  // (e_d1 x y)_d = -y_d2
        for (std::size_t i = 0; i < 6; ++i)
            for (std::size_t j = 0; j < 6; ++j) gram[6 * i + j] += r[i] * r[j];
    }
    // Cholesky: a pivot that vanishes against the largest diagonal entry is a free motion.
    double most = 0;
    for (std::size_t i = 0; i < 6; ++i) most = std::max(most, gram[7 * i]);
    // The factor overwrites the lower triangle in place; 7 k is the diagonal entry of row k. If
    // all held nodes lie on one straight line, the turn about that line moves none of them, a
    // pivot comes out near zero and the case is refused.
    for (std::size_t k = 0; k < 6; ++k) {
        double pivot = gram[7 * k];
        for (std::size_t m = 0; m < k; ++m) pivot -= gram[6 * k + m] * gram[6 * k + m];
        // The negated comparison also refuses a NaN pivot. The limit is relative to the largest
        // diagonal entry before the factorization, so the number of prescribed rows does not shift
        // it.
        if (!(pivot > 1e-10 * most))
            fail_input(c_.file.string() + ": the boundary conditions do not hold the part against rigid motion: it may turn" +
                       " (prescribe displacements on more points or faces); its tangent would be singular");
        gram[7 * k] = std::sqrt(pivot);
        for (std::size_t i = k + 1; i < 6; ++i) {
            double v = gram[6 * i + k];
            for (std::size_t m = 0; m < k; ++m) v -= gram[6 * i + m] * gram[6 * k + m];
            gram[6 * i + k] = v / gram[7 * k];
        }
    }
}

void Solid::setup_distribution() {
    const PetscInt nloc = 3 * owned_;
    PK(VecCreateMPI(PETSC_COMM_WORLD, nloc, PETSC_DETERMINE, &u_));
    PK(VecSetBlockSize(u_, 3));
    PK(VecSet(u_, 0.0));
    for (Vec* v : {&x_, &f_, &fint_, &fext_, &xlast_, &scratch_, &lift_, &rhs_}) PK(VecDuplicate(u_, v));
    // Global rows in the order of local_nodes_, three per node, which is the order that ldof
    // expects in xl_.
    std::vector<PetscInt> from;
    for (const std::size_t n : local_nodes_)
        for (PetscInt d = 0; d < 3; ++d) from.push_back(3 * gid_[n] + d);
    const auto nfrom = static_cast<PetscInt>(from.size());
    PK(VecCreateSeq(PETSC_COMM_SELF, nfrom, &xl_));
    IS is = nullptr;
    PK(ISCreateGeneral(PETSC_COMM_SELF, nfrom, from.data(), PETSC_COPY_VALUES, &is));
    PK(VecScatterCreate(u_, is, xl_, nullptr, &scatter_));
    PK(ISDestroy(&is));
    // Cells around each owned node, taken from the whole mesh and not just from this process's
    // cells. Neighbouring processes add to these rows too, and their columns must be counted.
    std::vector<std::vector<std::size_t>> node_cells(mesh_.x.size());
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        for (int a = 0; a < mesh_.cells[e].nen; ++a) {
            const std::size_t n = idx(mesh_.cells[e].n[idx(a)]);
            if (owner_[n] == rank_) node_cells[n].push_back(e);
        }
    std::vector<PetscInt> dnz(idx(nloc), 0), onz(idx(nloc), 0);
    for (std::size_t n = 0; n < mesh_.x.size(); ++n) {
        if (owner_[n] != rank_) continue;
        // The set counts a neighbour once however many cells share it, and includes the node
        // itself. An inner node of a regular hexahedral mesh has 27 entries, so 81 columns in each
        // of its three rows.
        std::set<int> nb;
        for (const std::size_t e : node_cells[n])
            for (int a = 0; a < mesh_.cells[e].nen; ++a) nb.insert(mesh_.cells[e].n[idx(a)]);
        PetscInt d = 0, o = 0;
        // Columns owned here belong to the diagonal block, the others to the off-diagonal one;
        // PETSc wants the two counts apart.
        for (const int m : nb) (owner_[idx(m)] == rank_ ? d : o) += 3;
        const std::size_t r = idx(3 * (gid_[n] - first_owned_));
        for (std::size_t k = 0; k < 3; ++k) {
            dnz[r + k] = d;
            onz[r + k] = o;
        }
    }
    PK(MatCreate(PETSC_COMM_WORLD, &J_));
    PK(MatSetSizes(J_, nloc, nloc, PETSC_DETERMINE, PETSC_DETERMINE));
    PK(MatSetType(J_, MATAIJ));
    PK(MatSetBlockSize(J_, 3));
    // MATAIJ becomes the sequential type on one process and the parallel type on several. PETSc
    // ignores the preallocation call that does not fit, so both are made.
    PK(MatSeqAIJSetPreallocation(J_, 0, dnz.data()));
    PK(MatMPIAIJSetPreallocation(J_, 0, dnz.data(), 0, onz.data()));
    PK(MatSetOption(J_, MAT_SYMMETRIC, PETSC_TRUE));
    // Keeps the symmetry flag when the values change, so it need not be set again after each
    // assembly.
    PK(MatSetOption(J_, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));
    // Nodal coordinates, needed just to build the six rigid body modes. Algebraic multigrid uses
    // these as near null space; for elasticity it converges poorly without the rotations.
    Vec coords = nullptr;
    PK(VecDuplicate(u_, &coords));
    PetscScalar* c = nullptr;
    PK(VecGetArray(coords, &c));
    for (std::size_t n = 0; n < mesh_.x.size(); ++n)
        if (owner_[n] == rank_)
            for (std::size_t d = 0; d < 3; ++d) c[idx(3 * (gid_[n] - first_owned_)) + d] = mesh_.x[n][d];
    PK(VecRestoreArray(coords, &c));
    MatNullSpace rigid = nullptr;
    PK(MatNullSpaceCreateRigidBody(coords, &rigid));
    PK(MatSetNearNullSpace(J_, rigid));
    // The matrix holds its own reference, so this gives up only the local one.
    PK(MatNullSpaceDestroy(&rigid));
    PK(VecDestroy(&coords));
}

// As the plane part's: SNES with backtracking; Cholesky on one process, CG
// with GAMG on several.
void Solid::setup_newton() {
    problem::setup_snes(snes_, f_, J_, form_function, form_jacobian, this, c_, size_, history_, history_its_);
}

PetscErrorCode Solid::form_function(SNES snes, Vec x, Vec f, void* ctx) {
    auto* p = static_cast<Solid*>(ctx);
    try {
        p->residual(x, f);
        // A failed integration is no PETSc error: it is reported as a point outside the function's
        // domain, the solve ends as not converged and run() can cut the increment.
        if (p->failed_) return SNESSetFunctionDomainError(snes);
    } catch (...) {
        // A C++ exception must not pass through PETSc's C frames. It is kept here, the error code
        // ends the solve and increment() throws it again.
        p->pending_ = std::current_exception();
        return PETSC_ERR_USER;
    }
    return 0;
}

PetscErrorCode Solid::form_jacobian(SNES, Vec x, Mat J, Mat, void* ctx) {
    auto* p = static_cast<Solid*>(ctx);
    try {
        p->jacobian(x, J);
    } catch (...) {
        p->pending_ = std::current_exception();
        return PETSC_ERR_USER;
    }
    return 0;
}

void Solid::strains(Vec x) {
    // Fetches the ghost values first. The call is collective, so each process must come here even
    // if it has no cells.
    PK(VecScatterBegin(scatter_, x, xl_, INSERT_VALUES, SCATTER_FORWARD));
    PK(VecScatterEnd(scatter_, x, xl_, INSERT_VALUES, SCATTER_FORWARD));
    const PetscScalar* u = nullptr;
    PK(VecGetArrayRead(xl_, &u));
    for (const Cell& lc : cells_)
        for (const std::size_t q : lc.point_range())
            for (std::size_t r = 0; r < nc; ++r) {
                double e = 0.0;
                for (std::size_t j = 0; j < lc.ndof; ++j) e += geom_[q].B[maxdof * r + j] * u[lc.ldof[j]];
                strain_[nc * q + r] = e;
            }
    PK(VecRestoreArrayRead(xl_, &u));
}

void Solid::residual(Vec x, Vec f) {
    auto t0 = Clock::now();
    strains(x);
    failed_ = false;
    int fail = 0;
    for (std::size_t m = 0; m < models_.size(); ++m) {
        const std::size_t q0 = mat_first_[m], q1 = mat_first_[m + 1];
        // A process may have no points of a material that exists elsewhere.
        if (q1 == q0) continue;
        const std::size_t s0 = state_first_[m], s1 = state_first_[m + 1];
        Material& mat = models_[m];
        const int t = std::max(1, opts_.threads);
        if (!mat.pool || mat.pool->threads() != t) mat.pool = std::make_unique<rompoint::ThreadPool>(t);
        std::vector<rompoint::Status> st(q1 - q0);
        // Integrates from state_old_ into state_new_. The old states are never written, so any
        // number of trial displacements in a Newton solve start from the same converged state.
        mat.model->integrate_batch(std::span<const double>(strain_).subspan(nc * q0, nc * (q1 - q0)),
                                   std::span<const double>(state_old_).subspan(s0, s1 - s0),
                                   std::span<double>(state_new_).subspan(s0, s1 - s0),
                                   std::span<double>(stress_).subspan(nc * q0, nc * (q1 - q0)),
                                   std::span<double>(tangent_).subspan(nc * nc * q0, nc * nc * (q1 - q0)), st,
                                   std::span<int>(iterations_).subspan(q0, q1 - q0), *mat.pool);
        for (std::size_t q = q0; q < q1; ++q)
            if (st[q - q0] != rompoint::Status::converged) {
                fail = 1;
                failure_ = "integration point at (" + shortest(geom_[q].x[0]) + ", " + shortest(geom_[q].x[1]) + ", " +
                           shortest(geom_[q].x[2]) + "): the reduced model: " + rompoint::status_name(st[q - q0]);
                // One failed point per material is enough for the message. The remaining materials
                // are still integrated before the processes compare notes.
                break;
            }
        sum_.integrations += static_cast<long>(q1 - q0);
    }
    // All processes must take the same branch here, since the assembly below is collective and
    // would hang if one of them returned alone.
    MPI_Allreduce(MPI_IN_PLACE, &fail, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD);
    sum_.time_material += since(t0);
    t0 = Clock::now();
    // Returns before f, fint_ and xlast_ are touched, so they keep their former values and the
    // caller has to look at failed_.
    if (fail) {
        failed_ = true;
        return;
    }
    PK(VecSet(fint_, 0.0));
    std::array<double, maxdof> fe{};
    for (const Cell& lc : cells_) {
        fe.fill(0.0);
        for (const std::size_t q : lc.point_range())
            for (std::size_t j = 0; j < lc.ndof; ++j) {
                double s = 0.0;
                for (std::size_t r = 0; r < nc; ++r) s += geom_[q].B[maxdof * r + j] * stress_[nc * q + r];
                fe[j] += s * geom_[q].dv;
            }
        // Adds by global row, border nodes owned elsewhere included; the assembly calls send those
        // parts to their owners.
        PK(VecSetValues(fint_, static_cast<PetscInt>(lc.ndof), lc.gdof.data(), fe.data(), ADD_VALUES));
    }
    PK(VecAssemblyBegin(fint_));
    PK(VecAssemblyEnd(fint_));
    // Internal minus external forces, f = fint - fext.
    PK(VecWAXPY(f, -1.0, fext_, fint_));
    if (!constraints_.empty()) {
        PetscScalar* o = nullptr;
        const PetscScalar* i = nullptr;
        PK(VecGetArray(f, &o));
        PK(VecGetArrayRead(x, &i));
        // The equation of a constrained row becomes x minus the prescribed value, which fits the
        // unit diagonal that jacobian() puts there. The overwriting is done in f only, so fint_
        // still has the reaction.
        for (const Constraint& k : constraints_) {
            const std::size_t r = owned_row(k.row);
            o[r] = i[r] - k.value * c_.amplitude(c_.bcs[k.bc], lambda_trial_);
        }
        PK(VecRestoreArrayRead(x, &i));
        PK(VecRestoreArray(f, &o));
    }
    PK(VecCopy(x, xlast_));
    have_last_ = true;
    sum_.time_assembly += since(t0);
}

void Solid::jacobian(Vec x, Mat J, Vec lift, Vec rhs) {
    // The tangents in tangent_ belong to the last integrated displacement. If x is that one they
    // are used as they are; otherwise residual() runs again, which costs a full integration of all
    // points.
    PetscBool same = PETSC_FALSE;
    if (have_last_) PK(VecEqual(x, xlast_, &same));
    if (!same) residual(x, scratch_);
    const auto t0 = Clock::now();
    PK(MatZeroEntries(J));
    std::array<double, maxdof * maxdof> ke{};
    std::array<double, nc * maxdof> cb{};
    for (const Cell& lc : cells_) {
        const std::size_t ndof = lc.ndof;
        ke.fill(0.0);
        for (const std::size_t q : lc.point_range()) {
            const Point& g = geom_[q];
            const double* C = tangent_.data() + nc * nc * q;
            for (std::size_t a = 0; a < nc; ++a)
                for (std::size_t j = 0; j < ndof; ++j) {
                    double s = 0.0;
                    // C times B first, then B transposed times the result. C is read by columns,
                    // hence a + 6 b.
                    for (std::size_t b = 0; b < nc; ++b) s += C[a + nc * b] * g.B[maxdof * b + j];
                    cb[maxdof * a + j] = s;
                }
            for (std::size_t i = 0; i < ndof; ++i)
                for (std::size_t j = 0; j < ndof; ++j) {
                    double s = 0.0;
                    for (std::size_t a = 0; a < nc; ++a) s += g.B[maxdof * a + i] * cb[maxdof * a + j];
                    // Packed with stride ndof, not maxdof, because MatSetValues reads a dense
                    // row-major block of exactly n x n.
                    ke[ndof * i + j] += s * g.dv;
                }
        }
        const auto n = static_cast<PetscInt>(ndof);
        PK(MatSetValues(J, n, lc.gdof.data(), n, lc.gdof.data(), ke.data(), ADD_VALUES));
    }
    PK(MatAssemblyBegin(J, MAT_FINAL_ASSEMBLY));
    PK(MatAssemblyEnd(J, MAT_FINAL_ASSEMBLY));
    std::vector<PetscInt> rows;
    for (const Constraint& k : constraints_) rows.push_back(k.row);
    // Clearing the columns together with the rows keeps the matrix symmetric for Cholesky and CG.
    // With lift given, PETSc subtracts the cleared columns times lift from rhs and puts lift into
    // the constrained rows. The call is collective and is made with zero rows too.
    PK(MatZeroRowsColumns(J, static_cast<PetscInt>(rows.size()), rows.data(), 1.0, lift, rhs));
    sum_.time_assembly += since(t0);
}

// Called before predict(), whose residual reads fext_. Loads enter as fixed nodal forces, so they
// add nothing to the tangent.
void Solid::external_forces(double lambda) {
    PK(VecSet(fext_, 0.0));
    PetscScalar* fe = nullptr;
    PK(VecGetArray(fext_, &fe));
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        if (tractions_[b].empty()) continue;
        const double a = c_.amplitude(c_.bcs[b], lambda);
        for (std::size_t r = 0; r < tractions_[b].size(); ++r) fe[r] += a * tractions_[b][r];
    }
    PK(VecRestoreArray(fext_, &fe));
}

// One Newton correction from the converged state with the prescribed
// increments in its right-hand side, as the plane part's predictor.
void Solid::predict(double lambda) {
    // Set before the residual at the old displacement, so that its constraint rows measure the
    // distance to the new prescribed values.
    lambda_trial_ = lambda;
    residual(u_, f_);
    bool ok = !failed_;
    if (ok) {
        PK(VecSet(lift_, 0.0));
        {
            PetscScalar* o = nullptr;
            const PetscScalar* i = nullptr;
            PK(VecGetArray(lift_, &o));
            PK(VecGetArrayRead(f_, &i));
            // f holds u minus the target, so its negative is the increment still to be made. With
            // u = 0.1 and a target of 0.2, f is -0.1 and the lift 0.1.
            for (const Constraint& k : constraints_) o[owned_row(k.row)] = -i[owned_row(k.row)];
            PK(VecRestoreArrayRead(f_, &i));
            PK(VecRestoreArray(lift_, &o));
        }
        PK(VecCopy(f_, rhs_));
        PK(VecScale(rhs_, -1.0));
        // u_ was integrated just above, so the tangents are reused and no second integration takes
        // place.
        jacobian(u_, J_, lift_, rhs_);
        const auto t0 = Clock::now();
        KSP ksp = nullptr;
        PK(SNESGetKSP(snes_, &ksp));
        // The solver is used outside SNESSolve here, so the matrix has to be handed to it
        // explicitly.
        PK(KSPSetOperators(ksp, J_, J_));
        PK(KSPSolve(ksp, rhs_, x_));
        KSPConvergedReason reason;
        PK(KSPGetConvergedReason(ksp, &reason));
        ok = reason > 0;
        sum_.time_solve += since(t0);
    }
    // x_ holds the correction after the solve and becomes the full displacement. If the
    // integration or the linear solve failed, Newton starts from the converged displacement
    // instead.
    if (ok)
        PK(VecAXPY(x_, 1.0, u_));
    else
        PK(VecCopy(u_, x_));
    PetscScalar* xv = nullptr;
    PK(VecGetArray(x_, &xv));
    // Sets the prescribed values exactly, since an iterative solve meets them only to its
    // tolerance and the fallback does not contain them at all.
    for (const Constraint& k : constraints_) xv[owned_row(k.row)] = k.value * c_.amplitude(c_.bcs[k.bc], lambda);
    PK(VecRestoreArray(x_, &xv));
    // A failed predictor is no failed increment, so the flag is cleared. Dropping have_last_ makes
    // sure that no tangent of the old displacement is taken for the new start.
    failed_ = false;
    have_last_ = false;
}

bool Solid::increment(double lambda) {
    external_forces(lambda);
    predict(lambda);
    const auto t0 = Clock::now();
    // The callbacks book their own time on material and assembly during the solve. Their growth is
    // subtracted below, so that time_solve has only the remainder.
    const double before = sum_.time_material + sum_.time_assembly;
    const PetscErrorCode ierr = SNESSolve(snes_, nullptr, x_);
    // Comes before the check of ierr, which would otherwise replace the real message by a general
    // PETSc error. The exchange clears the member.
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    PK(ierr);
    sum_.time_solve += since(t0) - (sum_.time_material + sum_.time_assembly - before);
    SNESConvergedReason reason;
    PK(SNESGetConvergedReason(snes_, &reason));
    PetscInt its = 0;
    PK(SNESGetIterationNumber(snes_, &its));
    if (reason <= 0 || failed_) {
        reason_ = std::string("PETSc: ") + SNESConvergedReasons[reason] + " after " + std::to_string(its) + " iterations";
        return false;
    }
    // The last evaluation may have been at another point than the accepted x_, for instance in the
    // line search. The caller takes over state_new_, and the curve reads fint_, so both must
    // belong to x_.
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
    // Iterations of rejected increments are not counted, because those return earlier.
    sum_.newton_iterations += its;
    return true;
}

void Solid::curve_row(int step, double lambda) {
    std::vector<double> local(6 * groups_.size(), 0.0), all(local.size(), 0.0);
    const PetscScalar* fi = nullptr;
    const PetscScalar* uv = nullptr;
    PK(VecGetArrayRead(fint_, &fi));
    PK(VecGetArrayRead(u_, &uv));
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t i = 0; i < groups_[g].owned_nodes.size(); ++i)
            for (std::size_t d = 0; d < 3; ++d) {
                const std::size_t r = idx(3 * groups_[g].owned_nodes[i]) + d;
                // Forces go to one group per node and component, so the columns add up without
                // double counting. Displacements are summed for every node of the group, whichever
                // group books the force.
                if (groups_[g].counted[d][i]) local[6 * g + d] += fi[r];
                local[6 * g + 3 + d] += uv[r];
            }
    PK(VecRestoreArrayRead(fint_, &fi));
    PK(VecRestoreArrayRead(u_, &uv));
    MPI_Allreduce(local.data(), all.data(), static_cast<int>(local.size()), MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
    std::vector<double> row{static_cast<double>(step), lambda};
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const double n = static_cast<double>(groups_[g].total_nodes);
        // The mean divides by the node count of the whole group, since the sums already cover all
        // processes.
        row.insert(row.end(), {all[6 * g], all[6 * g + 1], all[6 * g + 2], all[6 * g + 3] / n, all[6 * g + 4] / n,
                               all[6 * g + 5] / n});
    }
    sum_.curve.push_back(row);
    // Only the first process has the file; the row is kept in the summary on each of them.
    if (!curve_) return;
    Line l;
    l << static_cast<std::int32_t>(row[0]);
    curve_->put(l.reals(std::span<const double>(row).subspan(1)));
    // Flushed row by row, so the curve can be followed during a long run.
    curve_->flush();
}

void Solid::write_step(int step, double lambda) {
    const std::string stem = "fe2_" + zero_padded(step, 4);
    // xl_ still has the displacement of the last strain evaluation, so the ghost values are
    // fetched again from u_.
    PK(VecScatterBegin(scatter_, u_, xl_, INSERT_VALUES, SCATTER_FORWARD));
    PK(VecScatterEnd(scatter_, u_, xl_, INSERT_VALUES, SCATTER_FORWARD));
    const PetscScalar* u = nullptr;
    PK(VecGetArrayRead(xl_, &u));
    std::vector<int> lnode(mesh_.x.size(), -1);
    std::vector<double> xyz, disp;
    for (std::size_t i = 0; i < local_nodes_.size(); ++i) {
        lnode[local_nodes_[i]] = static_cast<int>(i);
        const auto& p = mesh_.x[local_nodes_[i]];
        xyz.insert(xyz.end(), {p[0], p[1], p[2]});
        disp.insert(disp.end(), {u[3 * i], u[3 * i + 1], u[3 * i + 2]});
    }
    PK(VecRestoreArrayRead(xl_, &u));
    // Per cell the means over its points, in VTK's order of a symmetric tensor
    // (11 22 33 12 23 13) with tensor shears.
    std::vector<double> eps, sig, alpha, its;
    // Takes the stored order to VTK's: position 3 (12) reads stored entry 5, position 4 (23) entry
    // 3, position 5 (13) entry 4.
    const std::array<std::size_t, 6> from{0, 1, 2, 5, 3, 4};
    for (const Cell& lc : cells_) {
        std::array<double, 6> e{}, s{};
        double a = 0, most = 0;
        for (const std::size_t k : lc.point_range()) {
            for (std::size_t i = 0; i < 6; ++i) {
                // Undoes the sqrt(2) on the shears: a tensor shear of 0.01 is stored as 0.01414
                // and written as 0.01 again.
                const double f = i < 3 ? 1.0 : inv_sqrt2;
                e[i] += strain_[nc * k + from[i]] * f;
                s[i] += stress_[nc * k + from[i]] * f;
            }
            // By the time of writing, run() has swapped the states, so state_old_ is the converged
            // state of this step.
            a += plastic_strain(*models_[lc.material].model, state(state_old_, lc.material, k));
            // The largest count among the points rather than the mean, so a single hard point
            // stays visible in its cell.
            most = std::max(most, static_cast<double>(iterations_[k]));
        }
        alpha.push_back(a / static_cast<double>(lc.points));
        its.push_back(most);
        for (std::size_t i = 0; i < 6; ++i) {
            eps.push_back(e[i] / static_cast<double>(lc.points));
            sig.push_back(s[i] / static_cast<double>(lc.points));
        }
    }
    const vtk::Encoding encoding = opts_.encoding.value_or(c_.encoding);
    const std::string file = size_ == 1 ? stem + ".vtu" : stem + "_" + std::to_string(rank_) + ".vtu";
    {
        vtk::VtuWriter w(folder_ / file, static_cast<std::int64_t>(local_nodes_.size()), static_cast<std::int64_t>(cells_.size()),
                         encoding, &pieces_);
        w.begin(vtk::Section::Points);
        w.array("coordinates", 3, xyz);
        w.end(vtk::Section::Points);
        w.begin(vtk::Section::Cells);
        w.begin_array(vtk::Type::Int64, "connectivity", 1);
        for (const Cell& lc : cells_) {
            const SolidElement& el = mesh_.cells[lc.cell];
            for (int a = 0; a < el.nen; ++a) w.value(static_cast<std::int64_t>(lnode[idx(el.n[idx(a)])]));
        }
        w.end_array();
        w.begin_array(vtk::Type::Int64, "offsets", 1);
        std::int64_t offset = 0;
        // VTK wants the end of each cell's node list: a hexahedron followed by a four-node
        // tetrahedron gives 8, 12.
        for (const Cell& lc : cells_) w.value(offset += mesh_.cells[lc.cell].nen);
        w.end_array();
        w.begin_array(vtk::Type::UInt8, "types", 1);
        for (const Cell& lc : cells_) w.value(static_cast<std::int64_t>(mesh_.cells[lc.cell].vtk));
        w.end_array();
        w.end(vtk::Section::Cells);
        w.begin(vtk::Section::PointData);
        w.array("displacement", 3, disp);
        w.end(vtk::Section::PointData);
        w.begin(vtk::Section::CellData);
        w.array("strain", 6, eps);
        w.array("stress", 6, sig);
        w.array("equivalent_plastic_strain", 1, alpha);
        if (encoding == vtk::Encoding::Exact) {  // ASCII writes every array as Float64
            w.array("reduced_newton_iterations", 1, its);
            w.array("partition", 1, std::vector<double>(cells_.size(), static_cast<double>(rank_)));
        } else {
            w.begin_array(vtk::Type::Int32, "reduced_newton_iterations", 1);
            for (const double v : its) w.value(static_cast<std::int64_t>(v));
            w.end_array();
            w.begin_array(vtk::Type::Int32, "partition", 1);
            for (std::size_t k = 0; k < cells_.size(); ++k) w.value(static_cast<std::int64_t>(rank_));
            w.end_array();
        }
        w.end(vtk::Section::CellData);
        w.close();
    }
    if (size_ == 1) {
        pvd_files_.push_back(file);
    } else {
        if (rank_ == 0) {
            std::vector<std::string> pieces;
            // The first process names the pieces by the same rule that each process used for its
            // own file, so the two patterns must change together.
            for (int r = 0; r < size_; ++r) pieces.push_back(stem + "_" + std::to_string(r) + ".vtu");
            // Names, component counts and types have to match the arrays written into the pieces
            // above, including the switch to Float64 for the two counters under the exact
            // encoding.
            const std::vector<vtk::ArrayHead> pd{{"displacement", 3, vtk::Type::Float64}},
                cd{{"strain", 6, vtk::Type::Float64},
                   {"stress", 6, vtk::Type::Float64},
                   {"equivalent_plastic_strain", 1, vtk::Type::Float64},
                   {"reduced_newton_iterations", 1, encoding == vtk::Encoding::Exact ? vtk::Type::Float64 : vtk::Type::Int32},
                   {"partition", 1, encoding == vtk::Encoding::Exact ? vtk::Type::Float64 : vtk::Type::Int32}};
            vtk::write_pvtu(folder_ / (stem + ".pvtu"), {"coordinates", 3, vtk::Type::Float64}, pd, cd, pieces, &series_);
        }
        pvd_files_.push_back(stem + ".pvtu");
    }
    pvd_times_.push_back(lambda);
}

RunSummary Solid::run() {
    const auto t0 = Clock::now();
    std::string why;
    if (rank_ == 0) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) {
            why = folder_.string() + ": cannot create the output folder: " + ec.message();
        } else {
            try {
                claim_ = FolderClaim(folder_, "");
            } catch (const Error& e) {
                why = e.what();
            }
        }
    }
    // Only the first process touches the folder. Its result is broadcast so that all leave with an
    // error together instead of waiting for one another.
    int failed = why.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    if (failed) fail_input(rank_ == 0 ? why : folder_.string() + ": cannot create the output folder");
    // A node of several groups counts in one column per component: the first group acting on it, else the first holding it.
    {
        std::vector<std::array<bool, 3>> acts(groups_.size(), {false, false, false});
        for (const BoundaryCondition& bc : c_.bcs) {
            std::size_t g = 0;
            while (groups_[g].name != bc.group) ++g;
            // Tests whether a value is given, not whether it is nonzero: a support with ux = 0
            // acts on x.
            acts[g][0] = acts[g][0] || bc.ux || bc.traction;
            acts[g][1] = acts[g][1] || bc.uy || bc.traction;
            acts[g][2] = acts[g][2] || bc.uz || bc.traction;
        }
        std::map<PetscInt, std::array<int, 3>> taken_by;
        // The first pass lets acting groups claim, the second gives what is left to any holder.
        // For an edge node of "left" (ux) and "bottom" (uy), Fx goes to left, Fy to bottom and Fz
        // to whichever is listed first.
        for (const bool acting_only : {true, false})
            for (std::size_t g = 0; g < groups_.size(); ++g)
                for (const PetscInt n : groups_[g].owned_nodes) {
                    auto& t = taken_by.try_emplace(n, std::array<int, 3>{-1, -1, -1}).first->second;
                    for (std::size_t d = 0; d < 3; ++d)
                        if (t[d] < 0 && (acts[g][d] || !acting_only)) t[d] = static_cast<int>(g);
                }
        // A separate loop, because the claims are final only after both passes. counted gets one
        // entry per owned node, in the order of owned_nodes.
        for (std::size_t g = 0; g < groups_.size(); ++g)
            for (std::size_t d = 0; d < 3; ++d)
                for (const PetscInt n : groups_[g].owned_nodes) groups_[g].counted[d].push_back(taken_by.at(n)[d] == static_cast<int>(g));
    }
    if (rank_ == 0) {
        curve_ = std::make_unique<OutFile>(folder_ / "curve.dat", &series_);
        curve_->put("# romfe2 " + c_.file.string() + ": per load step, the forces on and the mean displacement of every");
        curve_->put("# group with a boundary condition of the 3-D part (forces: the sum of the internal nodal forces");
        curve_->put("# of its nodes, the reaction where the displacement is prescribed; N for a mesh in mm and moduli");
        curve_->put("# in MPa). A node of several groups counts in one column per component: the first group that");
        curve_->put("# acts on it, else the first that holds it.");
        int col = 1;
        const auto head = [&](const std::string& what) { curve_->put("# column " + std::to_string(col++) + ": " + what); };
        head("step");
        head("load factor");
        for (const GroupSum& g : groups_)
            for (const char* what : {" Fx", " Fy", " Fz", " mean ux", " mean uy", " mean uz"}) head(g.name + what);
    }
    curve_row(0, 0.0);
    if (c_.fields_every > 0) write_step(0, 0.0);
    double lambda = 0.0;
    const std::size_t nsteps = c_.factors.size();
    try {
        for (std::size_t k = 1; k <= nsteps; ++k) {
            const double target = c_.factors[k - 1];
            // Fields are due at each multiple of the interval and at the last step in any case.
            const bool fields = c_.fields_every > 0 && (k % idx(c_.fields_every) == 0 || k == nsteps);
            const double full = target - lambda;
            double d = full;
            int cuts = 0, increments = 0;
            const long its0 = sum_.newton_iterations;
            while (lambda < target) {
                // The last increment takes the target itself instead of lambda + d, so rounding
                // leaves no tiny rest and the step ends exactly on its factor.
                const bool last = target - lambda <= d;
                const double trial = last ? target : lambda + d;
                if (!increment(trial)) {
                    // Counts failures in a row, as each success sets it back to zero. A hard step
                    // may therefore take more cut-backs in total than the limit.
                    if (++cuts > c_.cutbacks)
                        fail_stop("romfe2: step " + std::to_string(k) + " (load factor " + shortest(target) +
                                  ") did not converge after " + std::to_string(c_.cutbacks) + " cut-backs, at load factor " +
                                  shortest(trial) + (failed_ ? ": " + failure_ : "") + " (" + reason_ + ")");
                    // Nothing has to be restored, since u_ and state_old_ were not changed by the
                    // failed attempt. Example from 0 to 1: 1 fails, 0.5 succeeds, the increment
                    // doubles back to 1 and the next trial is the target.
                    d *= 0.5;
                    ++sum_.cutbacks;
                    out_.put(Say() << "romfe2: step" << static_cast<std::int32_t>(k) << "cut back to increment" << d);
                    continue;
                }
                // The trial becomes the converged state by a swap without copying. What is now in
                // state_new_ is stale and is overwritten by the next integration.
                std::swap(state_old_, state_new_);
                PK(VecCopy(x_, u_));
                ++increments;
                lambda = trial;
                cuts = 0;
                // d is the full increment halved some number of times, so doubling it leads back
                // to full and not beyond.
                if (d < full) d *= 2;
            }
            curve_row(static_cast<int>(k), target);
            out_.put(Say() << "step" << static_cast<std::int32_t>(k) << "load factor" << target << "newton"
                            << static_cast<std::int32_t>(sum_.newton_iterations - its0) << "increments"
                            << static_cast<std::int32_t>(increments));
            if (fields) write_step(static_cast<int>(k), target);
        }
    } catch (const Error& e) {
        // When the calculation stops, the steps reached so far are closed, indexed and published
        // so they can be examined. An input error publishes nothing. Either way the error goes on
        // to the caller.
        if (e.kind() != ErrorKind::Input) {
            if (curve_) curve_->close();
            if (rank_ == 0 && c_.fields_every > 0) vtk::write_pvd(folder_ / "fe2.pvd", pvd_files_, pvd_times_, &series_);
            pieces_.publish();
            if (rank_ == 0) series_.publish();
        }
        throw;
    }
    if (curve_) curve_->close();
    if (rank_ == 0 && c_.fields_every > 0) vtk::write_pvd(folder_ / "fe2.pvd", pvd_files_, pvd_times_, &series_);
    pieces_.publish();
    // All processes have published their pieces before the first one publishes the series files
    // that refer to them.
    MPI_Barrier(PETSC_COMM_WORLD);
    if (rank_ == 0) series_.publish();
    // Each process counted its own points only. The iterations and cut-backs are the same
    // everywhere and need no sum.
    MPI_Allreduce(MPI_IN_PLACE, &sum_.integrations, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
    // Measured from the start of run(), so the setup in the constructor is not included.
    sum_.time_total = since(t0);
    return sum_;
}

}  // namespace

RunSummary run_solid_case(const Case& c, const SolidMesh& mesh, const RunOptions& opts, const Console& out) {
    // All input checks of the constructor come before run() creates the output folder, so a
    // refused case leaves no folder behind. The PETSc objects go when s leaves this scope, and the
    // summary is returned by value.
    Solid s(c, mesh, opts, out);
    return s.run();
}

}  // namespace rom::fe2
