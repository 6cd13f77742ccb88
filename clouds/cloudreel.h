#pragma once
// cloudreel: the strain clouds of phase 1 for the first load steps, the
// spread of the last full-field cloud, its ellipses and a gnuplot script
// that plays the frames; beside them every frame's own ellipses and a script
// that draws the frames with labels, a legend and views scaled to the clouds.
#include <array>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "toolkit/table.h"

namespace rom::cloud {

inline constexpr int kPhase = 1;        ///< phase whose files are read
inline constexpr int kComp = 3;         ///< strain components per point
inline constexpr int kModes = 6;        ///< default number of modes
inline constexpr int kFull = 10056;     ///< default number of full-field points
inline constexpr int kRed = 10;         ///< default number of sample points
inline constexpr int kFrames = 10;      ///< default number of frames (records of xi.dat read)
inline constexpr double kMarker = 5.0;  ///< marker size of sample point 1
inline constexpr double kFactor = 9.94431185361973e-05;  ///< the double nearest to 1/10056
inline constexpr int kEllipsePoints = 101;
inline constexpr int kPlotLineLength = 211;

/// How much of the model the tool reads: modes 1..modes of phase 1, its
/// sample points 1..points and full-field points 1..full, and the first
/// `frames` records of xi.dat. The defaults are the default model's.
struct Counts {
    int modes = kModes;
    int points = kRed;
    int frames = kFrames;
    int full = kFull;
};

/// Everything the tool reads, held for the whole run.
struct CloudInput {
    explicit CloudInput(const Counts& counts = {});
    Counts n;
    Table<double> afl;      ///< afl(c, i, j): full-field modal strains, kComp x full x modes
    Table<double> red;      ///< red(c, s, j): modal strains at the sample points, kComp x points x modes
    std::vector<double> W;  ///< weights as read, then marker sizes (points values)
    Table<double> xi;       ///< xi(j, k): coefficient of mode j in frame k, modes x frames
};

/// Spread of a cloud: mean m, covariance C (row r, column c at C[(r-1)+(c-1)*3]),
/// principal directions u (columns, ascending eigenvalues) and their standard
/// deviations sigma.
struct Spread {
    std::array<double, 3> m{};
    std::array<double, 9> C{};
    std::array<double, 9> u{};
    std::array<double, 3> sigma{};
};

/// Reads WW_1.dat, then afull_1_<j>.dat and aa_1_<j>.dat for the modes j
/// (three digits), then the first in.n.frames records of xi.dat, all from
/// `dir`, and turns the weights into marker sizes. Input errors name the file
/// (and line) and, where a file is missing or short, what the counts need;
/// the weights must start with a positive value and hold no negative one.
/// `model` (model_counts()) adds to those reports what the folder holds.
void read_cloud_input(const std::filesystem::path& dir, CloudInput& in, const Counts* model = nullptr);

/// The counts of the model in `dir` (0 where a file is missing): the modes
/// are the afull_1_<j>.dat present from j = 1 on, the sample points the lines
/// of aa_1_001.dat, the full-field points the lines of afull_1_001.dat, the
/// frames the lines of xi.dat.
Counts model_counts(const std::filesystem::path& dir);

/// Replaces each weight W(s) by sqrt(W(s)) * 5.0 / sqrt(W1), W1 the first weight as read.
void marker_sizes(std::span<double> W);

/// Sums over the full cloud of frame coefficients `xik` (one per mode): m =
/// sum of the point strains, S = sum of their dyadic squares, built from the
/// products of the modal strains, (xi_j * xi_l) * (a_r * b_c), in point, mode,
/// mode order.
void cloud_sums(const Table<double>& afl, std::span<const double> xik, std::array<double, 3>& m,
                std::array<double, 9>& S);

/// Scales the sums by `factor` to the mean and the mean of the dyadic squares,
/// forms the population covariance and prints the five lines "epschkbr=" m,
/// "vrnc=" and the three rows of C. Then the principal axes (principal_axes()).
Spread describe_spread(const std::array<double, 3>& msum, const std::array<double, 9>& Ssum, const Console& console,
                       double factor = kFactor);

/// Decomposes s.C into s.u and s.sigma (sigma = sqrt of the eigenvalue; an
/// eigenvalue that rounds below zero gives 0) and prints u1.u1 and u3.u3.
void principal_axes(Spread& s, const Console& console);

/// The 101 lines of ellipse e (1: axes 2 and 3, 2: axes 1 and 3, 3: axes 2
/// and 1) around s.m, each ending in a line feed.
std::string ellipse_text(const Spread& s, int e);

/// Writes ellipse1.dat, ellipse2.dat and ellipse3.dat (ellipse_text) into `dir`.
void write_ellipses(const std::filesystem::path& dir, const Spread& s, ResultSet* set = nullptr);

/// The plot line of frame f as the script holds it after its leading blank:
/// 211 characters ending in the continuation backslash.
std::string plot_line(int frame);

/// Writes gnuscript.gnu into `dir`, playing frames 1..frames.
void write_gnuscript(const std::filesystem::path& dir, int frames, ResultSet* set = nullptr);

/// What the drawing of one frame needs: whether its ellipses exist and the
/// box around its points and ellipses (lo, hi per strain component).
struct FrameView {
    bool ellipses = false;
    std::array<double, 3> lo{}, hi{};
};

/// The text of clouds.gnu: per frame a title with the load step, labelled
/// axes in units of 1e-3, a legend, ranges around `views[k-1]`, the full and
/// reduced clouds and the frame's ellipses (ellipses_<k>.dat); a pause of
/// `delay` seconds after each frame where the caller defines it.
std::string clouds_script(std::span<const FrameView> views);

/// The whole tool: reads the input in `dir` for the counts `n`, writes the
/// frames, prints the seven statistics lines of the last frame on `console`,
/// writes its ellipses and gnuscript.gnu, then every frame's ellipses
/// (ellipses_<k>.dat, three blocks) and clouds.gnu. Where `note` is given and
/// the model in `dir` has other counts than `n`, a line on `note` says what
/// was used and how to use the model's counts.
void cloudreel(const std::filesystem::path& dir, const Console& console, const Counts& n = {},
               std::ostream* note = nullptr);

}  // namespace rom::cloud
