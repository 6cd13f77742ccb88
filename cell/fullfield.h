#pragma once
// Full-field finite-element model of the periodic unit cell: small strain,
// u = E . x + u~ with a periodic fluctuation u~, in plane strain with
// four-node quadrilaterals and 2 x 2 Gauss points or in 3-D with eight-node
// hexahedra and 2 x 2 x 2, four-node tetrahedra and one point or ten-node
// tetrahedra and four (gauss_rule), the phase laws of the material point (plasticity
// for every phase but the last, elasticity for the last), Newton's method
// with the consistent tangent and a sparse direct solver. The element loops
// are templates on the kinematics, chosen by the mesh's.
//
// Strain and stress vectors are the normalised (Mandel) form of the mesh's
// kinematics: plane strain (11, 22, sqrt(2) 12), which the laws see as six
// components with the shear at position 6; 3-D the laws' six
// (11, 22, 33, sqrt(2) 23, sqrt(2) 13, sqrt(2) 12).
//
// Gauss points: element e (1-based) holds the points ngauss (e - 1) + g,
// g = 1..ngauss, those of gauss_rule: on quadrilaterals and hexahedra at
// a = 1/sqrt(3) times the natural coordinates of local node g, weight 1
// (point g lies next to local node g); on tetrahedra the centroid or the
// four points of degree 2. Every per-point array below is in this order
// (element order, then point order).
//
// A cell whose elements do not fill its box (pores) is averaged over the
// box, the extent of its nodes: the mean stress and the macroscopic tangent
// are the integrals over the elements divided by the box's volume.
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <Eigen/SparseCore>

#include "toolkit/ffwrite.h"
#include "toolkit/kinematics.h"
#include "laws/laws.h"
#include "cell/mesh.h"
#include "cell/periodic.h"
#include "sparse/solver.h"

namespace rom {
class Workers;
}

namespace rom::rve {

using Vec3 = std::array<double, 3>;

/// A macroscopic strain or stress of the cell: the n = ncomp Mandel
/// components of its kinematics (3 in plane strain, 6 in 3-D). A plane-strain
/// triple converts to one and back.
struct StateVec {
    std::array<double, 6> v{};
    int n = 3;

    StateVec() = default;
    StateVec(const Vec3& a) : v{a[0], a[1], a[2], 0.0, 0.0, 0.0} {}  // NOLINT: a triple is a plane-strain state
    StateVec(double e1, double e2, double e3) : v{e1, e2, e3, 0.0, 0.0, 0.0} {}
    /// The values of `a` (3 or 6 of them).
    explicit StateVec(std::span<const double> a);
    double& operator[](std::size_t i) noexcept { return v[i]; }
    double operator[](std::size_t i) const noexcept { return v[i]; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(n); }
    const double* data() const noexcept { return v.data(); }
    double* data() noexcept { return v.data(); }
    const double* begin() const noexcept { return v.data(); }
    const double* end() const noexcept { return v.data() + n; }
    operator std::span<const double>() const noexcept { return {v.data(), size()}; }  // NOLINT
    /// The plane-strain triple; a 3-D state is an input error.
    operator Vec3() const;  // NOLINT
    bool operator==(const StateVec& o) const noexcept { return n == o.n && v == o.v; }
};

/// Natural coordinate of the Gauss points (the double nearest 1/sqrt(3)).
using rom::gauss_a;
/// Natural coordinates of Gauss point g = 1..4 of the quadrilateral.
std::array<double, 3> gauss_point(int g);

/// Shape-function gradients and volume of every Gauss point, formed once.
struct Geometry {
    int ngp = 0;             ///< ngauss numel
    std::vector<double> D;   ///< D[dim nen (q - 1) ..]: rows 1..dim of getshp at point q, dim x nen column-major
    std::vector<double> dv;  ///< dv[q - 1]: det J times the weight at point q (1 on quadrilaterals and hexahedra)
    double area = 0;         ///< sum of dv in point order
    double box = 0;          ///< the volume (area) of the cell's box, the extent of its nodes
    /// What the integrals are divided by: the area where the elements fill
    /// the box (up to rounding), else the box.
    double volume = 0;
    /// The box's part the elements leave empty (0 where they fill it).
    double porosity() const noexcept { return volume == area ? 0.0 : 1.0 - area / box; }
};

/// Geometry of every element by getshp (family 1) at the points of
/// gauss_rule. An element whose Jacobian is singular or not positive at a
/// Gauss point (collapsed, inverted or clockwise) is an input error naming
/// its line in elements_micro.dat.
Geometry element_geometry(const Mesh& mesh);

/// The sparse direct solvers of sparse/solver.h, by name (--solver).
using rom::sparse::SolverKind;
using rom::sparse::solver_kind;

/// What the full field of a 3-D cell needs, in bytes, estimated before
/// anything is allocated: the per-point and per-element tables, the
/// tangent's pattern and values, and the solver's part (the supernodal
/// factor and its fronts, as measured on cubes of hexahedra; or GAMG's copy
/// of the matrix and its multigrid levels).
struct MemoryEstimate {
    double tables = 0, matrix = 0, solver = 0;
    double total() const noexcept { return tables + matrix + solver; }
};
/// The estimate for `numel` elements of `kin`, `unknowns` unknowns, `history`
/// values per Gauss point, on `solver` (Gamg, else a factorisation).
MemoryEstimate full_field_memory(const Kinematics& kin, double numel, double unknowns, int history, SolverKind solver);
/// Refuses a 3-D cell whose full field would need more than `limit` bytes
/// (memory_usable() where 0) on `solver` (Auto resolved by the size): an
/// input error naming the cell, the estimate, the limit and what fits (the
/// other solver, or how many elements of the kind).
void check_full_field_memory(const Kinematics& kin, double numel, double unknowns, int history, SolverKind solver,
                             double limit = 0);

struct SolverOptions {
    double rtol = 1e-6;      ///< converged when norm2(RR) <= rtol * norm2(RR) of the step's first iteration
    double atol = 1e-9;       ///< ... or when norm2(RR) <= atol (force per unit thickness)
    int max_iter = 25;        ///< corrections per step before the iteration counts as failed
    int nph = 0;              ///< last (elastic) phase; 0: the largest phase number of the mesh
    /// Auto: the supernodal Cholesky factorisation. Where a law's tangent is
    /// not symmetric (a recovering backstress) every direct solver is LU.
    SolverKind solver = SolverKind::Auto;
    bool verbose = false;     ///< print norm2(RR)= of every iteration (and the line search and cut-backs)
    /// A step whose Newton iteration fails is solved again from its start
    /// with a line search, and halved up to cut_depth times (0: it stops at
    /// once, as solve_trial does).
    int cut_depth = 8;
    std::string path;         ///< names the strain path in the report of a step that stops ("": none)
    /// Threads that evaluate the laws and the element matrices, and run the
    /// supernodal factorisation and solve; the results are the same for any
    /// number.
    int threads = 1;
    /// laws[p - 1]: the law of phase p; empty: the built-in laws (every phase
    /// below nph plastic, nph elastic).
    std::vector<PhaseLaw> laws;
    /// > 0: every step lasts |its strain increment| / strain_rate (1/s), the
    /// time laws with a viscosity take; 0: the time set_time_step gives.
    double strain_rate = 0;
};

/// What one converged load step gives.
struct StepResult {
    StateVec eps{}, sig{};           ///< macroscopic strain and volume-averaged stress
    int corrections = 0;             ///< Newton corrections (linear solves) of the step
    std::vector<double> residuals;   ///< norm2(RR) of every iteration, the last one converged
};

/// Running totals of the work done, for the benchmark.
struct SolverTimes {
    double residual = 0, tangent = 0, analyse = 0, factorise = 0, solve = 0;  ///< seconds
    long residual_calls = 0, corrections = 0, factorisations = 0;
    long nnz_l = 0;    ///< entries of the factor, where the solver counts them (the supernodal one)
    double flops = 0;  ///< floating-point operations of one factorisation, likewise
};

/// Nonlinear full-field solver. Holds the fluctuation, carried from step to
/// step, and the history of every Gauss point of the plastic phases.
class FullField {
public:
    FullField(const Mesh& mesh, SolverOptions opts);
    ~FullField();
    FullField(const FullField&) = delete;
    FullField& operator=(const FullField&) = delete;

    /// Solves load step `istp` at the macroscopic strain `eps` by Newton's
    /// method from the current fluctuation and the committed history, and
    /// commits the new history. Where that iteration fails (no convergence
    /// within max_iter corrections, or a residual that is not a number), the
    /// fluctuation goes back to the step's start and the increment from the
    /// committed state's strain to `eps` is solved in parts: halved at every
    /// failure (at most cut_depth times, and 30), doubled again after two
    /// parts in a row converge, each part with a line search (corrections
    /// halved until the residual norm falls) and committed in turn. It stops
    /// the computation (the report names the path, the step and the
    /// residuals) where a part of the smallest size fails, and at the first
    /// failure where cut_depth is 0 or the state came from set_state (whose
    /// strain is not known). The result holds the corrections of every
    /// iteration, the failed ones too, and the residuals of the last one (of
    /// the last part).
    /// `eps` holds the mesh's ncomp components (other counts are input errors).
    StepResult solve_step(const StateVec& eps, int istp, const Console& out);

    /// solve_step without the commit: the new history stays a trial one
    /// until commit(); another solve_trial starts again from the committed
    /// history (and from the fluctuation as it is, see set_fluctuation).
    StepResult solve_trial(const StateVec& eps, int istp, const Console& out);
    /// Makes the history of the last solve_trial the committed one.
    void commit();
    /// The consistent macroscopic tangent d sig / d eps (column-major, 3 x 3)
    /// of the state of the last converged solve: the volume average of the
    /// point tangents less the fluctuation's part, (1/A) (int C - L^T K^-1 L),
    /// L = int B^T C, A the volume of Geometry (L^T from int C B where a law's
    /// tangent is not symmetric). Stops where the tangent is
    /// singular. Plane strain only (macro_tangent_matrix for any cell).
    std::array<double, 9> macro_tangent();
    /// The same of any cell: ncomp x ncomp, column-major (in plane strain
    /// the values of macro_tangent).
    std::vector<double> macro_tangent_matrix();
    /// The unknowns of the fluctuation (the start of the next solve), and their setter.
    std::span<const double> fluctuation() const noexcept { return u_; }
    void set_fluctuation(std::span<const double> u);

    int nfree() const noexcept { return period_.nfree; }
    int nph() const noexcept { return nph_; }
    /// The law of phase p.
    const PhaseLaw& law(int p) const;
    const Mesh& mesh() const noexcept { return mesh_; }
    const Periodicity& periodicity() const noexcept { return period_; }
    const Geometry& geometry() const noexcept { return geom_; }
    SolverKind solver() const noexcept { return opts_.solver; }  ///< never Auto
    /// Fluctuation of every node, node-major: u~[dim (n - 1) + d - 1] (the layout of a mode).
    std::vector<double> nodal_fluctuation() const;
    /// Per Gauss point after the last converged step: strain (ncomp per
    /// point), stress (plane strain 11, 22, 33, sqrt(2) 12: 4 per point; 3-D
    /// the laws' six), accumulated plastic strain.
    std::span<const double> point_strain() const noexcept { return eps_gp_; }
    std::span<const double> point_stress() const noexcept { return sig_gp_; }
    /// The accumulated plastic strain of point q; zero for the elastic phase.
    double point_alpha(int q) const noexcept {
        return hist_old_[static_cast<std::size_t>(nslot_) * static_cast<std::size_t>(q - 1) + history_alpha];
    }
    const SolverTimes& times() const noexcept { return times_; }
    /// The time of the following steps for laws with a viscosity (0, the
    /// start: rate-independent); SolverOptions::strain_rate overrides it.
    void set_time_step(double dt) noexcept { dt_ = dt; }
    /// SolverOptions::strain_rate (0: none).
    double strain_rate() const noexcept { return opts_.strain_rate; }
    /// What one step hands to the next: the unknowns, then the committed
    /// history (history_slots values per Gauss point, more where a law has
    /// backstresses). A caller that keeps states of its
    /// own (a macroscopic integration point each) solves a step from any of
    /// them: set_state, solve_step, get_state.
    std::size_t state_size() const noexcept { return u_.size() + hist_old_.size(); }
    void get_state(std::span<double> state) const;
    void set_state(std::span<const double> state);
    /// The tangent as last assembled: its lower triangle in compressed
    /// columns (all of it with the LU solver).
    const Eigen::SparseMatrix<double, Eigen::ColMajor, int>& tangent_matrix() const noexcept;

private:
    double residual(const StateVec& eps);  // returns norm2(RR)
    // The element loops of residual and tangent for the mesh's kinematics.
    template <Kinematics Kin>
    double residual_of(const double* eps);
    template <Kinematics Kin>
    void tangent_of();
    template <Kinematics Kin>
    std::vector<double> macro_tangent_of();
    // An input error unless `eps` has the mesh's components.
    void check_components(const StateVec& eps) const;
    enum class Outcome { Converged, Diverged, NotConverged };
    /// The Newton iteration of one strain from the current fluctuation and
    /// the committed history; with `line_search`, every correction is
    /// halved until the residual norm falls (at most 10 times).
    Outcome newton(const StateVec& eps, int istp, const Console& out, bool line_search, StepResult& res);
    /// The report of a failed iteration, as solve_trial gives it.
    std::string failure(Outcome o, int istp, const StepResult& res) const;
    /// The step solved again in parts after `why` (solve_step).
    StepResult cut_back(const StateVec& eps, int istp, const Console& out, const std::string& why, int corrections);
    void tangent();
    // Factorises the tangent as assembled (again only where it changed);
    // false where it is singular.
    bool factorise();

    const Mesh& mesh_;
    SolverOptions opts_;
    int nph_;
    Periodicity period_;
    Geometry geom_;
    std::vector<double> u_;          // unknowns
    std::vector<double> rr_;         // residual
    std::vector<double> re_;         // element_dofs per element: its part of the residual
    std::vector<double> ctan_gp_;    // reduced ncomp x ncomp tangent of every point
    std::vector<double> eps_gp_, sig_gp_;
    std::vector<double> hist_old_, hist_new_;  // nslot_ values per point (laws.h)
    int nslot_ = history_slots;                // history_slots, or the most a phase's law keeps (backstresses)
    bool symmetric_ = true;  // every law's tangent symmetric (no recovering backstress)
    double dt_ = 0;                            // the step's time for the laws (set_time_step, strain_rate)
    StateVec sig_avg_{};
    StateVec eps_trial_{}, eps_done_{};  // the strain of the last iteration, and of the last committed one
    bool from_known_ = true;         // eps_done_ is the strain of the committed state (not after set_state)
    SolverTimes times_;
    struct Sparse;
    std::unique_ptr<Sparse> sparse_;
    std::unique_ptr<Workers> workers_;
};

}  // namespace rom::rve
