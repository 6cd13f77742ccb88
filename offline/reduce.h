#pragma once
// From full-field training runs to the reduced model of the material point:
//
//   train          the full-field solver along a set of strain paths, keeping
//                  per step the fluctuation (snapshot file, output.h) and the
//                  stress of every Gauss point (stress file, below);
//   pod            displacement modes: proper orthogonal decomposition of the
//                  fluctuations in the L2 norm of their strains;
//   modal_strains  the strain of every mode at every Gauss point;
//   phase_cubature sample points and weights per phase by empirical cubature
//                  (cubature.h) of the products of the training stresses with
//                  the modal strains;
//   reduce_model   all of the above from the training files: the reduced
//                  model that rvereduce reduce writes;
//   write_model    the model files that rompoint and cloudreel read.
//
// Strains and stresses are three-component vectors (11, 22, sqrt(2) 12),
// Gauss points numbered as in fullfield.h (element order, 4 per element).
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "toolkit/ffwrite.h"
#include "offline/cubature.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "offline/output.h"
#include "toolkit/progress.h"

namespace rom::rve {

// ---------------------------------------------------------------- training

/// One training path: a name for the summary and its strain per load step
/// (`strains` for a plane-strain cell, `strains6` for a 3-D one).
struct TrainingPath {
    std::string name;
    StrainPath strains;
    StrainPath6 strains6{};
};

/// Euclidean norm of the driver's strain direction (driver_direction):
/// the amplitude of the default training directions.
double driver_amplitude();

/// The default training set, each path of the driver's shape (load, unload,
/// reverse, unload; driver_path with `steps` steps): the driver's own
/// direction, then the directions 11, 22, 12, (1, -1, 1)/sqrt 3 and
/// (1, 1, -1)/sqrt 3, each of length driver_amplitude() times `scale`.
std::vector<TrainingPath> default_training(int steps = 80, double scale = 1.0);

/// The default training set of a 3-D cell, twelve paths of the driver's
/// shape (driver_path6 with `steps` steps) in the laws' order 11, 22, 33, 23,
/// 13, 12: the driver's direction (driver_direction6), the six axial
/// directions 11, 22, 33, 23, 13, 12, then the mixed ones 11-22+12,
/// 22-33+23, 11-33+13, 11+22+33 and 23+13+12 (each over sqrt 3); all but the
/// driver's of length driver_amplitude() times `scale`.
std::vector<TrainingPath> default_training3(int steps = 80, double scale = 1.0);

/// The stress file, binary in the machine's byte order:
///   8 bytes   "RVESTRS2"
///   int32     the components per point, those of the cell's kinematics
///             (3 in plane strain, 6 in 3-D: a reader of the other refuses it)
///   int32     ngp, the number of Gauss points (4 or 8 per element)
///   then one record per snapshot, in the order of the snapshot file:
///     ncomp ngp doubles  the stress (11, 22, sqrt(2) 12; in 3-D the laws'
///                    six) of every Gauss point, point-major: value
///                    ncomp (q - 1) + c is component c of point q
///   then the trailer (put_trailer in output.h), written by finish().
/// Files of format 1 ("RVESTRS1", no trailer) are read as well.
class StressWriter {
public:
    /// A file of `ngp` points of a cell of `kin`.
    StressWriter(const std::filesystem::path& file, const Kinematics& kin, std::int32_t ngp,
                 ResultSet* set = nullptr);
    /// One record from FullField::point_stress (plane strain 4 values per
    /// point: 11, 22, 33, sqrt(2) 12; 3-D the six).
    void step(std::span<const double> point_stress);
    /// Writes the trailer and closes the file.
    void finish(std::span<const PathMark> paths, const std::string& options);

private:
    OutFile f_;
    std::int32_t ngp_, ncomp_;
    std::vector<double> buf_;
};

/// The records of a stress file: sig(3 (q - 1) + c - 1, s) for snapshot s (0-based).
struct StressSnapshots {
    std::int32_t ngp = 0;
    Eigen::MatrixXd sig;  ///< 3 ngp x records
    RecordFileHead head;
};
/// Reads a stress file of a plane-strain cell; a wrong head, records that do
/// not fill the file or a value that is not finite (naming the record) are
/// input errors.
StressSnapshots read_stresses(const std::filesystem::path& file);

/// What a training run did, per path.
struct TrainSummary {
    std::vector<int> steps;          ///< load steps of every path
    std::vector<long> corrections;   ///< Newton corrections of every path
};

/// Solves the full-field model of `mesh` along every path, each from the
/// unloaded state, and appends one record per converged step to the snapshot
/// file and the stress file. A progress bar "train" on `progress` (none when
/// null) counts the steps of all paths.
/// Up to `jobs` paths are solved at once; the files do not depend on it.
/// Both files end with a trailer listing every path's records and `options`
/// (what the records were made with). A path that stops leaves the records
/// of the paths before it and of its own converged steps, and its trailer
/// entry marked stopped. A path's records wait for their turn in an unnamed
/// temporary file beside the snapshot file, not in memory.
/// The two files replace the previous ones together (with the files already
/// closed into `set`, when given): at the end, or at a stop; after an input
/// or output error they stay .part files.
TrainSummary train(const Mesh& mesh, const std::vector<TrainingPath>& paths, const SolverOptions& opts,
                   const std::filesystem::path& snapshot_file, const std::filesystem::path& stress_file,
                   std::ostream* progress, const Console& out, unsigned jobs = 1, const std::string& options = "",
                   ResultSet* set = nullptr);

// ---------------------------------------------------------------- modes

/// Eigen blocks its large matrix products by the cache sizes it reads from
/// the processor, and the blocks set the order of the sums: fixed sizes make
/// the modes and the cubature the same to the last digit on every machine.
/// A process-wide setting, made by pod, phase_cubature and reduce_model
/// before they compute.
void fix_dense_blocking();

/// Strains of nodal displacement fields at every Gauss point: column j of
/// `U` (2 numnp values, node-major) gives rows 3 (q - 1) + c - 1 of column j,
/// by getbepsmat with the gradients of `geo` (shear as sqrt(2) 12).
Eigen::MatrixXd point_strains(const Mesh& mesh, const Geometry& geo, const Eigen::MatrixXd& U);

/// The strain inner product of two displacement fields given by their point
/// strains: sum over q of dv(q) eps_a(q) . eps_b(q), divided by the area.
double strain_product(const Geometry& geo, std::span<const double> eps_a, std::span<const double> eps_b);

/// Displacement modes and what they capture.
struct Modes {
    Eigen::MatrixXd psi;          ///< 2 numnp x nn, node-major columns: the lines of modes_micro.dat
    std::vector<double> share;    ///< share of the snapshot energy (sum of squared strain norms) per mode
    int elastic = 0;              ///< leading modes that are elastic fluctuation fields
};

/// Proper orthogonal decomposition of the snapshots U (2 numnp x ns) in the
/// strain inner product: the first nn left singular directions of the
/// snapshots' strains, as fluctuation fields, orthonormal in
/// strain_product (each mode's strain has mean square 1 over the cell).
/// `leading` (2 numnp x m, may be empty) are fields to put first: they are
/// orthonormalised in order and the snapshots' part in their span removed
/// before the decomposition; share then is the share of each leading field
/// and each POD mode in the snapshots' energy. Asking for more modes than the
/// snapshots hold (singular values below 1e-7 of the largest) is an input
/// error.
///
/// Like every dense computation of the reduction, it first fixes Eigen's
/// blocking of matrix products (fix_dense_blocking).
Modes pod(const Mesh& mesh, const Geometry& geo, const Eigen::MatrixXd& U, int nn,
          const Eigen::MatrixXd& leading = Eigen::MatrixXd());

/// The three elastic fluctuation fields (2 numnp x 3): the fluctuations of
/// the cell for the unit macroscopic strains 11, 22 and sqrt(2) 12, every
/// phase within its elastic range (solved at a strain of 1e-6 and scaled),
/// the phases following `laws` (empty: the built-in laws).
Eigen::MatrixXd elastic_fluctuations(const Mesh& mesh, const std::vector<PhaseLaw>& laws = {});

/// Modal strains: a(3 (q - 1) + c - 1, k - 1) is component c of the strain of
/// mode k at Gauss point q (point_strains of the modes).
inline Eigen::MatrixXd modal_strains(const Mesh& mesh, const Geometry& geo, const Eigen::MatrixXd& psi) {
    return point_strains(mesh, geo, psi);
}

// ---------------------------------------------------------------- cubature

/// The Gauss points of phase p (0-based point numbers, in point order) and
/// their weights v(q) = dv(q) / (volume of the phase), which sum to 1.
struct PhasePoints {
    std::vector<int> points;
    std::vector<double> v;
    double volume = 0;  ///< sum of dv over the phase, in point order
};
PhasePoints phase_points(const Mesh& mesh, const Geometry& geo, int p);

/// The volume fraction of every phase: its volume over the sum of the phase
/// volumes (in phase order), so that the fractions add up to 1 but for the
/// last bit; with a porosity above 0 (geometry's), over the cell's box `box`
/// instead, so that the reduced model is averaged as the full field is.
std::vector<double> volume_fractions(const std::vector<PhasePoints>& phases, double porosity = 0, double box = 0);

/// The integrands of one phase, each divided by its L2 norm over the phase
/// (root of the phase average of its square; zero integrands stay zero):
/// column 0 the constant 1; then per snapshot s the nc stress components
/// (columns 1 + s (nn + nc) + c; nc 3 in plane strain, 6 in 3-D) and the
/// products of the stress with the strain of every mode k (columns
/// 1 + s (nn + nc) + nc + k). The stress components are there because the
/// reduced model integrates the stress itself with the same weights. Held as
/// the stresses and modal strains of the phase's points, not as the matrix.
class PhaseIntegrands final : public Integrands {
public:
    /// `sig`: the stress file's records (3 values per point); `a`:
    /// modal_strains; `pp`: the phase.
    PhaseIntegrands(const Eigen::MatrixXd& sig, const Eigen::MatrixXd& a, const PhasePoints& pp);
    /// The same of the phase's own points: S[c](i, s) component c of the
    /// stress of snapshot s at the phase's point i, A[c](i, k) that of the
    /// strain of mode k, `v` the points' weights (nc = S.size() components).
    PhaseIntegrands(std::vector<Eigen::MatrixXd> S, std::vector<Eigen::MatrixXd> A, std::span<const double> v);
    int points() const override { return G_; }
    int count() const override { return 1 + ns_ * (nn_ + nc_); }
    void integrate(std::span<const double> x, std::span<double> out) const override;
    void correlate(std::span<const double> e, std::span<double> out) const override;
    void row(int q, std::span<double> out) const override;

private:
    void scale(std::span<const double> v);
    int G_, ns_, nn_, nc_;
    std::vector<Eigen::MatrixXd> S_;  // S_[c](q, s): stress component c of snapshot s at point q, G x ns
    std::vector<Eigen::MatrixXd> A_;  // A_[c](q, k): strain component c of mode k, G x nn
    Eigen::MatrixXd scale_; // (nn + nc) x ns: 1 / norm of each integrand (0 for a zero one)
};

/// Empirical cubature of phase p with M points (empirical_cubature on the
/// PhaseIntegrands); the points are returned as global 0-based Gauss point numbers.
Cubature phase_cubature(const Eigen::MatrixXd& sig, const Eigen::MatrixXd& a, const PhasePoints& pp, int M,
                        double tol = 1e-12, CubatureMethod method = CubatureMethod::greedy);

// ---------------------------------------------------------------- model files

/// A reduced model as the loader reads it.
struct ReducedModel {
    int dim = 2;                        ///< the cell's dimension: 3 writes the 3-D model folder
    Eigen::MatrixXd psi;                ///< modes, dim numnp x nn
    Eigen::MatrixXd a;                  ///< modal strains at every Gauss point, ncomp ngp x nn
    std::vector<PhasePoints> phases;    ///< per phase p = 1..nph (index p - 1)
    std::vector<Cubature> rules;        ///< per phase: sample points (global 0-based) and weights
    std::vector<double> vf;             ///< per phase: its volume over the sum of the phase volumes
    std::string title;                  ///< line 1 of modeldata.dat
};

/// What the reduction is asked for.
struct ReduceOptions {
    int modes = 0;                ///< modes in all, the elastic ones included
    std::vector<int> points;      ///< sample points per phase p = 1..nph (index p - 1)
    bool elastic_modes = false;   ///< elastic_fluctuations as the leading three modes
    double tol = 1e-12;           ///< the cubature of a phase stops once its error is at most tol
    CubatureMethod cubature = CubatureMethod::greedy;  ///< how the cubature sets its weights
    std::filesystem::path snapshots = "snapshots_train.bin";
    std::filesystem::path stresses = "stresses_train.bin";
    std::vector<PhaseLaw> laws;   ///< the laws of the phases (empty: the built-in laws)
};

/// The reduced model of `mesh` (read from nodes_micro.dat and
/// elements_micro.dat, the names in the reports) from the training files of
/// `o`: the modes by pod, the modal strains, per phase the empirical cubature
/// of its training integrands and the phase's volume fraction. A phase below
/// 1, training files that do not fit the mesh or each other, or no
/// snapshots are input errors. The summary (snapshots found, the energy
/// share of every mode, per phase the points, the fraction, the sum of the
/// weights and the integration error) goes to `summary`; a progress bar
/// "cubature" to `progress` (none when null).
///
/// A 3-D cell's training files are read in passes, none of them whole: the
/// fluctuations once (held, dim numnp doubles per snapshot) while the Gram
/// matrix of their strains grows snapshot by snapshot, the modes from them;
/// then per phase one pass over the stresses that keeps the phase's points
/// (6 values per point and snapshot). --elastic-modes is plane strain only.
ReducedModel reduce_model(const Mesh& mesh, const ReduceOptions& o, const Console& summary = Console(),
                          std::ostream* progress = nullptr);

/// Writes into `dir`: modes_micro.dat (one line per mode), modeldata.dat
/// (the title, then per phase a line with M and a line with vf), WW_<p>.dat
/// (one weight per line), aa_<p>_<kkk>.dat (one line per sample point:
/// its modal strain) and afull_<p>_<kkk>.dat (one line per Gauss point of
/// phase p, in point order: the modal strain). Free-format lines of 17
/// significant digits, which read back as the same doubles. More than 9
/// phases or 999 modes is an input error (no file name for them).
///
/// A 3-D model (dim 3): modeldata.dat's second line is "ndim=3 nen=8" (a
/// plane-strain loader stops at it), the modes are lines of 3 numnp values
/// (x, y, z of node 1, then node 2, ...), aa_ lines the six modal strain
/// components (11, 22, 33, 23, 13, 12, shears as the cell's strains), and
/// the full-field strains are afull3_<p>_<kkk>.dat: a 3-D folder holds no
/// afull_ file, which the plane-strain strain clouds need.
void write_model(const ReducedModel& model, const std::filesystem::path& dir);

/// write_model into a temporary folder beside `dir`'s files, then the model
/// loader of rompoint on it (with the mesh files of `dir`), and only when it
/// loads the files renamed into `dir`: a model that would not load is an
/// input error that names the loader's report, and the previous model stays.
/// A 3-D model is renamed into place without that load.
void write_loadable_model(const ReducedModel& model, const std::filesystem::path& dir);

}  // namespace rom::rve
