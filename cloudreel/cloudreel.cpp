#include "cloudreel/cloudreel.h"

#include <charconv>
#include <cmath>

#include "aux/error.h"
#include "aux/ffread.h"
#include "aux/mathroutns.h"

namespace rom::cloud {

namespace fs = std::filesystem;

namespace {

// Files are named relative to the working folder, so that reports read
// "xi.dat:4: ..." when the tool runs in ".".
fs::path in_dir(const fs::path& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir / name;
}

std::string phase_digit() { return std::to_string(kPhase); }

// Strain of point i of a modal table t(c, i, j): from zero, mode by mode,
// eps = eps + xi_j * t(1:3, i, j).
std::array<double, 3> point_strain(const Table<double>& t, int i, std::span<const double> xik) {
    double e1 = 0.0, e2 = 0.0, e3 = 0.0;
    for (int j = 1; j <= kModes; ++j) {
        const double* a = &t(1, i, j);
        const double x = xik[j - 1];
        e1 = e1 + x * a[0];
        e2 = e2 + x * a[1];
        e3 = e3 + x * a[2];
    }
    return {e1, e2, e3};
}

// C(r, c) of a 3 x 3 column-major matrix, 1-based.
constexpr int at3(int r, int c) { return (r - 1) + (c - 1) * 3; }

}  // namespace

void marker_sizes(std::span<double> W) {
    const double W1 = W[0];  // the divisor keeps the first weight as read
    for (double& w : W) w = std::sqrt(w) * kMarker / std::sqrt(W1);
}

void read_cloud_input(const fs::path& dir, CloudInput& in) {
    {
        const std::string name = "WW_" + phase_digit() + ".dat";
        FreeReader r(in_dir(dir, name));
        r.reals(in.W);
        // A zero or negative first weight would make every marker size
        // infinite or not a number, a negative one that point's.
        if (!(in.W[0] > 0.0)) fail_input(name + ": the first weight must be positive, found " + shortest(in.W[0]));
        for (int s = 1; s <= kRed; ++s)
            if (in.W[s - 1] < 0.0)
                fail_input(name + ": weight " + std::to_string(s) + " is negative: " + shortest(in.W[s - 1]));
        marker_sizes(in.W);
    }
    for (int j = 1; j <= kModes; ++j) {
        const std::string mode = zero_padded(j, 3);
        {
            FreeReader r(in_dir(dir, "afull_" + phase_digit() + "_" + mode + ".dat"));
            for (int i = 1; i <= kFull; ++i) r.reals(std::span<double>(&in.afl(1, i, j), kComp));
        }
        {
            FreeReader r(in_dir(dir, "aa_" + phase_digit() + "_" + mode + ".dat"));
            for (int s = 1; s <= kRed; ++s) r.reals(std::span<double>(&in.red(1, s, j), kComp));
        }
    }
    // A record short of six coefficients would shift every later frame; it
    // is an error instead.
    FreeReader r(in_dir(dir, "xi.dat"));
    for (int k = 1; k <= kFrames; ++k) r.reals(in.xi.column(k), /*one_line=*/true);
}

void cloud_sums(const Table<double>& afl, std::span<const double> xik, std::array<double, 3>& m,
                std::array<double, 9>& S) {
    // The sums are kept in named locals, not behind the references, so that
    // they stay in registers (a store through m or S could change afl).
    double m1 = 0.0, m2 = 0.0, m3 = 0.0;
    double S11 = 0.0, S21 = 0.0, S31 = 0.0, S12 = 0.0, S22 = 0.0, S32 = 0.0, S13 = 0.0, S23 = 0.0, S33 = 0.0;
    // The coefficient products are the same for every point: (xi_j * xi_l).
    std::array<double, kModes * kModes> xx;
    for (int j = 1; j <= kModes; ++j)
        for (int l = 1; l <= kModes; ++l) xx[(j - 1) + (l - 1) * kModes] = xik[j - 1] * xik[l - 1];
    for (int i = 1; i <= kFull; ++i) {
        for (int j = 1; j <= kModes; ++j) {
            const double* a = &afl(1, i, j);
            const double x = xik[j - 1];
            m1 = m1 + x * a[0];
            m2 = m2 + x * a[1];
            m3 = m3 + x * a[2];
            for (int l = 1; l <= kModes; ++l) {
                const double* b = &afl(1, i, l);
                const double f = xx[(j - 1) + (l - 1) * kModes];
                // Entry by entry of (xi_j*xi_l) * dyad(a, b); S is not symmetric in
                // rounding, so all nine entries are summed.
                S11 = S11 + f * (a[0] * b[0]);
                S21 = S21 + f * (a[1] * b[0]);
                S31 = S31 + f * (a[2] * b[0]);
                S12 = S12 + f * (a[0] * b[1]);
                S22 = S22 + f * (a[1] * b[1]);
                S32 = S32 + f * (a[2] * b[1]);
                S13 = S13 + f * (a[0] * b[2]);
                S23 = S23 + f * (a[1] * b[2]);
                S33 = S33 + f * (a[2] * b[2]);
            }
        }
    }
    m = {m1, m2, m3};
    S = {S11, S21, S31, S12, S22, S32, S13, S23, S33};
}

Spread describe_spread(const std::array<double, 3>& msum, const std::array<double, 9>& Ssum, const Console& console) {
    Spread s;
    std::array<double, 9> S;
    for (int c = 0; c < 3; ++c) s.m[c] = msum[c] * kFactor;
    for (int e = 0; e < 9; ++e) S[e] = Ssum[e] * kFactor;
    double mm[9];
    dyadmod::dyad(3, s.m.data(), s.m.data(), mm);
    for (int e = 0; e < 9; ++e) s.C[e] = S[e] - mm[e];

    Line line;
    console.put(line << "epschkbr=" << s.m[0] << s.m[1] << s.m[2]);
    line.clear();
    console.put(line << "vrnc=");
    for (int r = 1; r <= 3; ++r) {
        line.clear();
        console.put(line << s.C[at3(r, 1)] << s.C[at3(r, 2)] << s.C[at3(r, 3)]);
    }
    principal_axes(s, console);
    return s;
}

void principal_axes(Spread& s, const Console& console) {
    s.u = s.C;
    std::array<double, 3> lambda{};
    geteigvecvallpck(s.u, 3, lambda);
    for (int k = 0; k < 3; ++k) {
        // The covariance has no negative eigenvalue; one that rounds below
        // zero is a flat direction, not a NaN spread.
        s.sigma[k] = lambda[k] < 0.0 ? 0.0 : std::sqrt(lambda[k]);
    }
    for (const int k : {1, 3}) {
        double d = 0.0;
        for (int c = 1; c <= 3; ++c) d = d + s.u[at3(c, k)] * s.u[at3(c, k)];
        Line line;
        console.put(line << d);
    }
}

void write_ellipses(const fs::path& dir, const Spread& s) {
    // (first axis, second axis) of each ellipse: cos along the first, sin along the second.
    constexpr int axes[3][2] = {{2, 3}, {1, 3}, {2, 1}};
    Line line;
    for (int e = 1; e <= 3; ++e) {
        const int a = axes[e - 1][0], b = axes[e - 1][1];
        OutFile out(in_dir(dir, "ellipse" + std::to_string(e) + ".dat"));
        for (int p = 1; p <= kEllipsePoints; ++p) {
            const double phi = (static_cast<double>(p - 1) * 6.282) / 100.0;
            const double cp = std::cos(phi), sp = std::sin(phi);
            line.clear();
            for (int c = 1; c <= 3; ++c)
                line << (s.m[c - 1] + (s.u[at3(c, a)] * s.sigma[a - 1]) * cp) + (s.u[at3(c, b)] * s.sigma[b - 1]) * sp;
            out.put(line);
        }
        out.close();
    }
}

std::string plot_line(int frame) {
    const std::string f = zero_padded(frame, 7);
    std::string text = "splot 'epsfull_" + f +
                       ".dat' using 1:2:3 with points pointsize .4 pointtype 7 lc rgb 'red', 'epsred_" + f +
                       ".dat' using 1:2:3:4 with points pointsize variable pointtype 7 lc rgb 'blue', 'ellipse1.dat' "
                       "u 1:2:3 w l\\";
    text.resize(kPlotLineLength, ' ');  // exactly the first 211 characters of the line buffer
    return text;
}

void write_gnuscript(const fs::path& dir, int frames) {
    OutFile out(in_dir(dir, "gnuscript.gnu"));
    for (const char* text : {"set xrange [-.02:.02]", "set yrange [-.02:.02]", "set zrange [-.02:.02]", "set view equal xyz"})
        out.put(Line() << text);
    for (int f = 1; f <= frames; ++f) {
        out.put(Line() << plot_line(f));
        out.put(Line() << " lw 3 lc rgb 'dark-green', 'ellipse2.dat' u 1:2:3 w l lw 3 lc rgb "
                          "'dark-green','ellipse3.dat' u 1:2:3 w l lw 3 lc rgb 'dark-green'");
        out.put(Line() << "pause .5");
    }
    out.close();
}

void cloudreel(const fs::path& dir, const Console& console) {
    CloudInput in;
    read_cloud_input(dir, in);

    // Frame rule: t grows by repeated addition of 0.1 and stays just below 1
    // after ten additions, so frames 1..10 are produced and k ends at 11.
    int k = 0;
    double t = 0.0;
    Line line;
    for (;;) {
        k = k + 1;
        t = t + 0.1;
        if (t > 1.0000000001) break;
        const std::span<const double> xik = in.xi.column(k);
        {
            OutFile out(in_dir(dir, "epsfull_" + zero_padded(k, 7) + ".dat"));
            for (int i = 1; i <= kFull; ++i) {
                const std::array<double, 3> eps = point_strain(in.afl, i, xik);
                line.clear();
                out.put(line << eps[0] << eps[1] << eps[2]);
            }
            out.close();
        }
        {
            OutFile out(in_dir(dir, "epsred_" + zero_padded(k, 7) + ".dat"));
            for (int s = 1; s <= kRed; ++s) {
                const std::array<double, 3> eps = point_strain(in.red, s, xik);
                line.clear();
                out.put(line << eps[0] << eps[1] << eps[2] << in.W[s - 1]);
            }
            out.close();
        }
    }
    const int last = k - 1;

    // Only the last frame's sums reach the statistics, so only they are formed.
    std::array<double, 3> msum;
    std::array<double, 9> Ssum;
    cloud_sums(in.afl, in.xi.column(last), msum, Ssum);
    const Spread s = describe_spread(msum, Ssum, console);
    write_ellipses(dir, s);
    write_gnuscript(dir, last);
}

}  // namespace rom::cloud
