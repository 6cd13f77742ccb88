#pragma once
// cloudreel: the strain clouds of phase 1 for the first ten load steps, the
// spread of the last full-field cloud, its ellipses and a gnuplot script
// that plays the frames.
#include <array>
#include <filesystem>
#include <span>
#include <string>

#include "aux/ffwrite.h"
#include "aux/table.h"

namespace rom::cloud {

inline constexpr int kPhase = 1;        ///< phase whose files are read
inline constexpr int kComp = 3;         ///< strain components per point
inline constexpr int kModes = 6;        ///< modes 1..6
inline constexpr int kFull = 10056;     ///< full-field points
inline constexpr int kRed = 10;         ///< reduced-model sample points
inline constexpr int kFrames = 10;      ///< records of xi.dat read (frames of the frame rule)
inline constexpr double kMarker = 5.0;  ///< marker size of sample point 1
inline constexpr double kFactor = 9.94431185361973e-05;  ///< the double nearest to 1/10056
inline constexpr int kEllipsePoints = 101;
inline constexpr int kPlotLineLength = 211;

/// Everything the tool reads, held for the whole run.
struct CloudInput {
    Table<double> afl{kComp, kFull, kModes};  ///< afl(c, i, j): full-field modal strains
    Table<double> red{kComp, kRed, kModes};   ///< red(c, s, j): modal strains at the sample points
    std::array<double, kRed> W{};             ///< weights as read, then marker sizes
    Table<double> xi{kModes, kFrames};        ///< xi(j, k): coefficient of mode j in frame k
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

/// Reads WW_1.dat, then afull_1_00j.dat and aa_1_00j.dat for j = 1..6, then the
/// first ten records of xi.dat, all from `dir`, and turns the weights into
/// marker sizes. Input errors name the file (and line); the weights must
/// start with a positive value and hold no negative one.
void read_cloud_input(const std::filesystem::path& dir, CloudInput& in);

/// Replaces each weight W(s) by sqrt(W(s)) * 5.0 / sqrt(W1), W1 the first weight as read.
void marker_sizes(std::span<double> W);

/// Sums over the full cloud of frame coefficients `xik` (6 values): m = sum of
/// the point strains, S = sum of their dyadic squares, built from the products
/// of the modal strains, (xi_j * xi_l) * (a_r * b_c), in point, mode, mode order.
void cloud_sums(const Table<double>& afl, std::span<const double> xik, std::array<double, 3>& m,
                std::array<double, 9>& S);

/// Scales the sums to the mean and the mean of the dyadic squares, forms the
/// population covariance and prints the five lines "epschkbr=" m, "vrnc=" and
/// the three rows of C. Then the principal axes (principal_axes()).
Spread describe_spread(const std::array<double, 3>& msum, const std::array<double, 9>& Ssum, const Console& console);

/// Decomposes s.C into s.u and s.sigma (sigma = sqrt of the eigenvalue; an
/// eigenvalue that rounds below zero gives 0) and prints u1.u1 and u3.u3.
void principal_axes(Spread& s, const Console& console);

/// Writes ellipse1.dat (axes 2 and 3), ellipse2.dat (1 and 3) and
/// ellipse3.dat (2 and 1) around s.m into `dir`.
void write_ellipses(const std::filesystem::path& dir, const Spread& s);

/// The plot line of frame f as the script holds it after its leading blank:
/// 211 characters ending in the continuation backslash.
std::string plot_line(int frame);

/// Writes gnuscript.gnu into `dir`, playing frames 1..frames.
void write_gnuscript(const std::filesystem::path& dir, int frames);

/// The whole tool: reads the input in `dir`, writes the ten frames, prints
/// the seven statistics lines on `console`, writes the ellipses and the script.
void cloudreel(const std::filesystem::path& dir, const Console& console);

}  // namespace rom::cloud
