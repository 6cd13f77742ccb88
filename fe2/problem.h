#pragma once
// The macroscopic problem behind run_case, shared by the files that hold its
// parts: partition.cpp (the mesh over the processes, the PETSc vectors and
// matrix), assembly.cpp (the integration points, element vectors and
// matrices), constraints.cpp (the boundary conditions), newton.cpp (the load
// steps and the global iteration) and results.cpp (the curve, the fields and
// the probe). Only fe2/ includes it.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <map>
#include <string>
#include <vector>

#include <petscsnes.h>

#include "toolkit/ffwrite.h"
#include "fe2/case.h"
#include "fe2/index.h"
#include "fe2/material.h"
#include "fe2/mesh.h"
#include "fe2/solver.h"

namespace rom::fe2::problem {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

/// A PETSc call that fails stops the computation with PETSc's message.
void check(PetscErrorCode ierr, const char* call);
#define PK(call) ::rom::fe2::problem::check((call), #call)

/// The part's Newton solver on PETSc's SNES: backtracking line search, the
/// tolerances of `c`; Cholesky (MUMPS where PETSc has it) on one process, CG
/// on GAMG on several; the residual norms of every iteration into
/// `history` and `its` (256 of each).
void setup_snes(SNES& snes, Vec f, Mat J, PetscErrorCode (*function)(SNES, Vec, Vec, void*),
                PetscErrorCode (*jacobian)(SNES, Vec, Mat, Mat, void*), void* ctx, const Case& c, int processes,
                std::vector<double>& history, std::vector<PetscInt>& its);

/// The node indices of an element.
inline std::span<const int> nodes_of(const MeshElement& e) noexcept { return std::span(e.n).first(idx(e.nen)); }

inline constexpr double inv_sqrt2 = 0.7071067811865476;  // the shear factor of the normalised strain

// Element of every process, point data of this process's elements.
struct LocalCell {
    std::size_t cell = 0;      // index into mesh.cells
    std::size_t material = 0;  // index into the loaded models
    std::size_t first_point = 0, points = 0;
    std::size_t ndof = 0;             // 2 per node
    std::array<int, 8> ldof{};        // dofs in the ghosted local vector
    std::array<PetscInt, 8> gdof{};   // global dofs

    // The numbers of its points.
    auto point_range() const { return std::views::iota(first_point, first_point + points); }
};

struct PointGeometry {
    double dv = 0;                    // |det J| times the weight
    std::array<double, 24> B{};       // strain (11 22 sqrt2*12) = B u, 3 x 8 row-major
    std::array<double, 2> x{};        // position
};

class Problem {
public:
    Problem(const Case& c, const MacroMesh& mesh, const RunOptions& opts, const Console& out);
    ~Problem();
    RunSummary run();

private:
    // Set-up, in this order: the regions' models (solver.cpp), the numbering
    // of the nodes (partition.cpp), the points (assembly.cpp), the probe
    // (results.cpp), the boundary conditions (constraints.cpp), the PETSc
    // vectors and matrix (partition.cpp) and the solver (newton.cpp).
    void setup_materials();
    void setup_numbering();
    void setup_points();
    void setup_probe();
    void setup_constraints();
    void setup_distribution();
    void setup_newton();

    // Assembly.
    void strains(Vec x);
    void residual(Vec x, Vec f);
    void jacobian(Vec x, Mat J, Vec lift = nullptr, Vec rhs = nullptr);

    // Boundary conditions.
    double prescribed(const BoundaryCondition& bc, int d, int n) const;  // before the amplitude
    void external_forces(double lambda);
    template <class Value>
    void constrained_rows(Vec out, Vec in, Value value);
    void constrained_residual(Vec x, Vec f);
    void constrained_lift(Vec f);
    void impose_constrained(double lambda);

    // The global iteration.
    void predict(double lambda);
    bool increment(double lambda);
    void commit();
    /// The points of adaptive models that the committed increment took beyond the trained range go to the full field.
    void hand_over();
    /// The load steps from `first` on, from the load factor `lambda`; a checkpoint every `every` (0: none).
    void steps(std::size_t first, double lambda, int every);
    static PetscErrorCode form_function(SNES, Vec x, Vec f, void* ctx);
    static PetscErrorCode form_jacobian(SNES, Vec x, Mat J, Mat P, void* ctx);

    // Results.
    void start_results(bool resumed);
    void out_of_plane_stresses();
    void curve_row(int step, double lambda);
    void write_curve_head();
    void assign_reactions();
    void write_step(int step, double lambda);
    void record_probe(double lambda);
    // Whether any model records its trained range; the points of this
    // process whose strain lies beyond their model's (0 without a range).
    bool trained_ranges() const;
    bool outside_training(const LocalCell& lc, std::size_t k) const;
    void finish_results();
    // --record-paths: every point's strain at the end of every step, the
    // step each first left its model's trained range (0: not yet), and the
    // paths of the first to leave written at the end.
    void record_paths(int step);
    void write_paths();
    void publish_results(bool complete);
    std::vector<std::string> series_files() const;
    void write_probe();
    void draw_curve();

    // Checkpoint (checkpoint.cpp): written after step `step` at load factor
    // `lambda`; read back, it gives that step and load factor.
    std::filesystem::path checkpoint_file() const;
    std::array<std::uint64_t, 3> fingerprints() const;
    void write_checkpoint(int step, double lambda);
    int read_checkpoint(double& lambda);

    // The state of point q of model m in `states` (state_old_ or state_new_).
    std::span<double> point_state(std::vector<double>& states, std::size_t m, std::size_t q) const;
    // The local cell that holds point q.
    const LocalCell& cell_of_point(std::size_t q) const;
    // Positions in this process's part of a global vector: of a global row,
    // and of the first row of an owned mesh node.
    std::size_t owned_row(PetscInt row) const { return idx(row - 2 * first_owned_); }
    std::size_t owned_node_row(std::size_t n) const { return idx(2 * (gid_[n] - first_owned_)); }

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
    std::vector<std::size_t> local_nodes_;   // mesh nodes this process's cells touch
    std::vector<LocalCell> cells_;
    std::vector<PointGeometry> geom_;
    // Points of model m are [mat_first_[m], mat_first_[m+1]); their states from state_first_[m].
    std::vector<std::size_t> mat_first_;
    std::vector<std::size_t> state_first_;
    std::vector<double> strain_, stress_, tangent_, state_old_, state_new_, szz_;
    std::vector<IntegrationOutcome> outcome_;

    struct Constraint {
        PetscInt row;    // global dof
        std::size_t bc;  // index into c_.bcs
        double value;    // before the amplitude
    };
    std::vector<Constraint> constraints_;  // owned rows only
    std::vector<std::vector<double>> tractions_;  // per bc: owned-size nodal forces (empty if none)
    struct GroupSum {
        std::string name;
        std::vector<PetscInt> owned_nodes;  // local owned node positions
        long total_nodes = 0;
        // counted[d][i]: component d of owned_nodes[i]'s force goes into this
        // group's column (each node's force is counted in one group only).
        std::array<std::vector<char>, 2> counted;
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
    std::string reason_;
    void check_held(const std::map<PetscInt, std::size_t>& by_row);
    void warn_unused_options();  ///< PETSc's converged reasons of the last increment that failed
    std::exception_ptr pending_;
    std::vector<PetscReal> history_;
    std::vector<PetscInt> history_its_;

    // Probe: the point nearest to the requested position, on its owner.
    std::optional<std::size_t> probe_point_;
    std::vector<std::vector<double>> probe_xi_;
    std::vector<std::array<double, 6>> probe_sigeps_;
    std::vector<double> probe_times_;  // the load factor of every step

    std::array<std::uint64_t, 3> fingerprint_{};  // of the case, the mesh and the models (process 0)

    RunSummary sum_;
    // Per point of an adaptive model while it runs the reduced one: its
    // converged strains (3 per increment), which the full field replays at the handover.
    std::vector<std::vector<double>> adaptive_paths_;
    bool any_adaptive() const;
    std::vector<double> path_strains_;  // --record-paths: 3 per point, per step
    std::vector<int> left_at_;
    std::vector<double> pvd_times_;  // the load factors of the written steps

    std::vector<std::string> pvd_files_;
    // The run's files replace an earlier run's together at its end: first
    // every process's pieces (and the probe's files), then on process 0 the
    // heads, the collection and the curve. Process 0 claims the folder and
    // removes the earlier series' files that the new one does not replace.
    FolderClaim claim_;
    ResultSet pieces_, series_;
    std::vector<std::string> earlier_;  // process 0: the earlier series' files
    std::unique_ptr<OutFile> curve_;
};

}  // namespace rom::fe2::problem
