#include "clouds/cloudreel.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/mathroutns.h"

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

// One mode's term of a strain: e = e + x * a(1:3), entry by entry.
void add_mode(std::array<double, 3>& e, double x, const double* a) {
    e[0] = e[0] + x * a[0];
    e[1] = e[1] + x * a[1];
    e[2] = e[2] + x * a[2];
}

// Strain of point i of a modal table t(c, i, j): from zero, mode by mode,
// eps = eps + xi_j * t(1:3, i, j).
std::array<double, 3> point_strain(const Table<double>& t, int i, std::span<const double> xik) {
    std::array<double, 3> e{0.0, 0.0, 0.0};
    const int modes = t.extent(3);
    for (int j = 1; j <= modes; ++j) add_mode(e, xik[j - 1], &t(1, i, j));
    return e;
}

// C(r, c) of a 3 x 3 column-major matrix, 1-based.
constexpr int at3(int r, int c) { return (r - 1) + (c - 1) * 3; }

}  // namespace

void marker_sizes(std::span<double> W) {
    const double W1 = W[0];  // the divisor keeps the first weight as read
    for (double& w : W) w = std::sqrt(w) * kMarker / std::sqrt(W1);
}

CloudInput::CloudInput(const Counts& counts)
    : n(counts), afl(kComp, counts.full, counts.modes), red(kComp, counts.points, counts.modes),
      W(static_cast<std::size_t>(counts.points > 0 ? counts.points : 0)), xi(counts.modes, counts.frames) {}

namespace {

// Reads one file. A file that cannot be opened or ends early gets `need`,
// what the counts require of it, appended to its report. The model's files
// hold finite values only; xi.dat is a result and may hold anything.
template <class Read>
void read_file(const fs::path& dir, const std::string& name, const std::string& need, const std::string& held,
               Read&& read, Values values = Values::Finite) {
    std::unique_ptr<FreeReader> r;
    try {
        r = std::make_unique<FreeReader>(in_dir(dir, name), values);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::Input) throw;
        fail_input(std::string(e.what()) + "; " + need + held);
    }
    try {
        read(*r);
    } catch (const EndOfFileError& e) {
        fail_input(std::string(e.what()) + "; " + need + held);
    }
}

std::string plural(int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

void read_cloud_input(const fs::path& dir, CloudInput& in, const Counts* model) {
    const Counts& n = in.n;
    // What the folder holds, for the reports of missing or short files.
    const std::string held =
        model ? "; the folder holds " + plural(model->modes, "mode") + ", " + plural(model->points, "sample point") +
                    ", " + plural(model->full, "full-field point") + " and " + plural(model->frames, "record") +
                    " of xi.dat"
              : "";
    const std::string mode_files = n.modes == 1 ? "_001.dat" : "_001.dat to _" + zero_padded(n.modes, 3) + ".dat";
    {
        const std::string name = "WW_" + phase_digit() + ".dat";
        read_file(dir, name, plural(n.points, "sample point") + " need as many weights (--points sets the number)", held,
                  [&](FreeReader& r) { r.reals(in.W); });
        // A zero or negative first weight would make every marker size
        // infinite or not a number, a negative one that point's.
        if (!(in.W[0] > 0.0)) fail_input(name + ": the first weight must be positive, found " + shortest(in.W[0]));
        for (int s = 1; s <= n.points; ++s)
            if (in.W[s - 1] < 0.0)
                fail_input(name + ": weight " + std::to_string(s) + " is negative: " + shortest(in.W[s - 1]));
        marker_sizes(in.W);
    }
    for (int j = 1; j <= n.modes; ++j) {
        const std::string mode = zero_padded(j, 3);
        read_file(dir, "afull_" + phase_digit() + "_" + mode + ".dat",
                  plural(n.modes, "mode") + " and " + plural(n.full, "full-field point") + " need afull_" +
                      phase_digit() + mode_files + " with " + std::to_string(n.full) +
                      " lines each (--modes and --full-points set the numbers)",
                  held,
                  [&](FreeReader& r) {
                      for (int i = 1; i <= n.full; ++i) r.reals(std::span<double>(&in.afl(1, i, j), kComp));
                  });
        read_file(dir, "aa_" + phase_digit() + "_" + mode + ".dat",
                  plural(n.modes, "mode") + " and " + plural(n.points, "sample point") + " need aa_" + phase_digit() +
                      mode_files + " with " + std::to_string(n.points) +
                      " lines each (--modes and --points set the numbers)",
                  held,
                  [&](FreeReader& r) {
                      for (int s = 1; s <= n.points; ++s) r.reals(std::span<double>(&in.red(1, s, j), kComp));
                  });
    }
    // A record short of the coefficients would shift every later frame; it
    // is an error instead.
    read_file(dir, "xi.dat",
              plural(n.frames, "frame") + " of " + plural(n.modes, "mode") + " need " + std::to_string(n.frames) +
                  " lines of at least " + std::to_string(n.modes) +
                  " coefficients (--frames and --modes set the numbers)",
              held,
              [&](FreeReader& r) {
                  for (int k = 1; k <= n.frames; ++k) r.reals(in.xi.column(k), /*one_line=*/true);
              },
              Values::Any);
}

Counts model_counts(const fs::path& dir) {
    Counts c{0, 0, 0, 0};
    const auto lines = [&](const std::string& name) {
        std::error_code ec;
        if (!fs::is_regular_file(in_dir(dir, name), ec)) return 0;
        std::int32_t count = 0;
        countlines(name, count, Console(), dir);
        return static_cast<int>(count);
    };
    std::error_code ec;
    while (c.modes < 999 &&
           fs::is_regular_file(in_dir(dir, "afull_" + phase_digit() + "_" + zero_padded(c.modes + 1, 3) + ".dat"), ec))
        ++c.modes;
    c.points = lines("aa_" + phase_digit() + "_001.dat");
    c.full = lines("afull_" + phase_digit() + "_001.dat");
    c.frames = lines("xi.dat");
    return c;
}

void cloud_sums(const Table<double>& afl, std::span<const double> xik, std::array<double, 3>& m,
                std::array<double, 9>& S) {
    // The sums are kept in locals, not behind the references, so that they
    // stay in registers (a store through m or S could change afl).
    std::array<double, 3> ms{0.0, 0.0, 0.0};
    double S11 = 0.0, S21 = 0.0, S31 = 0.0, S12 = 0.0, S22 = 0.0, S32 = 0.0, S13 = 0.0, S23 = 0.0, S33 = 0.0;
    // The coefficient products are the same for every point: (xi_j * xi_l).
    const int points = afl.extent(2), modes = afl.extent(3);
    std::vector<double> xx(static_cast<std::size_t>(modes) * modes);
    for (int j = 1; j <= modes; ++j)
        for (int l = 1; l <= modes; ++l) xx[(j - 1) + (l - 1) * modes] = xik[j - 1] * xik[l - 1];
    for (int i = 1; i <= points; ++i) {
        for (int j = 1; j <= modes; ++j) {
            const double* a = &afl(1, i, j);
            add_mode(ms, xik[j - 1], a);
            for (int l = 1; l <= modes; ++l) {
                const double* b = &afl(1, i, l);
                const double f = xx[(j - 1) + (l - 1) * modes];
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
    m = ms;
    S = {S11, S21, S31, S12, S22, S32, S13, S23, S33};
}

Spread describe_spread(const std::array<double, 3>& msum, const std::array<double, 9>& Ssum, const Console& console,
                       double factor) {
    Spread s;
    std::array<double, 9> S;
    for (int c = 0; c < 3; ++c) s.m[c] = msum[c] * factor;
    for (int e = 0; e < 9; ++e) S[e] = Ssum[e] * factor;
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

std::string ellipse_text(const Spread& s, int e) {
    // (first axis, second axis) of each ellipse: cos along the first, sin along the second.
    constexpr int axes[3][2] = {{2, 3}, {1, 3}, {2, 1}};
    const int a = axes[e - 1][0], b = axes[e - 1][1];
    std::string text;
    Line line;
    for (int p = 1; p <= kEllipsePoints; ++p) {
        const double phi = (static_cast<double>(p - 1) * 6.282) / 100.0;
        const double cp = std::cos(phi), sp = std::sin(phi);
        line.clear();
        for (int c = 1; c <= 3; ++c)
            line << (s.m[c - 1] + (s.u[at3(c, a)] * s.sigma[a - 1]) * cp) + (s.u[at3(c, b)] * s.sigma[b - 1]) * sp;
        text += line.str();
        text += '\n';
    }
    return text;
}

void write_ellipses(const fs::path& dir, const Spread& s, ResultSet* set) {
    for (int e = 1; e <= 3; ++e) {
        OutFile out(in_dir(dir, "ellipse" + std::to_string(e) + ".dat"), set);
        out.write(ellipse_text(s, e));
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

void write_gnuscript(const fs::path& dir, int frames, ResultSet* set) {
    OutFile out(in_dir(dir, "gnuscript.gnu"), set);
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

namespace {

// The box of a cloud grows by every finite point of it.
void widen(FrameView& v, const std::array<double, 3>& eps) {
    for (int c = 0; c < 3; ++c)
        if (std::isfinite(eps[c])) {
            v.lo[c] = std::min(v.lo[c], eps[c]);
            v.hi[c] = std::max(v.hi[c], eps[c]);
        }
}

// "12 modes and 20 sample points" from the parts that are not empty.
std::string listed(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return s;
}

// A note where the model in the folder has other counts than those used.
void note_counts(const Counts& n, const Counts& model, std::ostream& note) {
    struct Count {
        int used, has;
        const char* what;
        const char* option;
    };
    const Count counts[] = {{n.modes, model.modes, "mode", "--modes"},
                            {n.points, model.points, "sample point", "--points"},
                            {n.full, model.full, "full-field point", "--full-points"}};
    std::vector<std::string> has, used;
    std::string options;
    for (const Count& c : counts)
        if (c.has > 0 && c.has != c.used) {
            has.push_back(plural(c.has, c.what));
            used.push_back(plural(c.used, c.what));
            options += std::string(" ") + c.option + " " + std::to_string(c.has);
        }
    if (has.empty()) return;
    note << "cloudreel: note: the model here has " << listed(has) << " in phase " << kPhase << "; used " << listed(used)
         << " (cloudreel" << options << " uses the model's)\n";
}

std::string range(double lo, double hi) {
    // Units of 1e-3, a twentieth of the extent as margin; a cloud without
    // extent gets a small box around it.
    lo *= 1e3, hi *= 1e3;
    double margin = (hi - lo) / 20.0;
    if (!(margin > 0.0)) margin = std::max(1e-6, std::fabs(hi) / 20.0);
    return "[" + shortest(lo - margin) + ":" + shortest(hi + margin) + "]";
}

}  // namespace

std::string clouds_script(std::span<const FrameView> views) {
    const int frames = static_cast<int>(views.size());
    std::string s =
        "# Written by cloudreel: the strain clouds of phase " + phase_digit() +
        ", one frame per load step (gnuscript.gnu plays the same\n"
        "# frames unlabelled). Strains in units of 1e-3.\n"
        "# In a window (gnuplot-qt or gnuplot-x11):  gnuplot -persist -e \"delay = 0.5\" clouds.gnu\n"
        "# Into a GIF:  gnuplot -e \"set terminal gif animate delay 50 size 900,800; set output 'clouds.gif'\" clouds.gnu\n"
        "# Into PNGs:   gnuplot -e \"set terminal pngcairo size 900,800; png = 'cloud'\" clouds.gnu  (cloud_<k>.png)\n"
        "set encoding utf8\n"
        "set xlabel 'ε_{11} (10^{-3})' offset 0,-1\n"
        "set ylabel 'ε_{22} (10^{-3})' offset 0,-1\n"
        "set zlabel '√2 ε_{12} (10^{-3})' rotate parallel offset -2,0\n"
        "set xyplane relative 0\n"
        "set grid x y z\n"
        "set tics font ',9'\n"
        "set format '%g'\n"
        "set bmargin 4\n"
        "set key at screen 0.99,0.11 right top vertical box opaque samplen 1.5\n";
    for (int k = 1; k <= frames; ++k) {
        const FrameView& v = views[static_cast<std::size_t>(k - 1)];
        const std::string f = zero_padded(k, 7);
        const std::string scaled = " using ($1*1e3):($2*1e3):($3*1e3)";
        s += "if (exists('png')) set output png.'_" + f + ".png'\n";
        s += "set title \"Strain clouds of phase " + phase_digit() + "\\nload step " + std::to_string(k) + " (frame " +
             std::to_string(k) + " of " + std::to_string(frames) + ")\"\n";
        s += "set xrange " + range(v.lo[0], v.hi[0]) + "\n";
        s += "set yrange " + range(v.lo[1], v.hi[1]) + "\n";
        s += "set zrange " + range(v.lo[2], v.hi[2]) + "\n";
        s += "splot 'epsfull_" + f + ".dat'" + scaled +
             " with points pointsize .4 pointtype 7 lc rgb 'red' title 'full field', \\\n";
        s += "      'epsred_" + f + ".dat'" + scaled +
             ":4 with points pointsize variable pointtype 7 lc rgb 'blue' title 'sample points (size = weight)'";
        if (v.ellipses) {
            s += ", \\\n      'ellipses_" + f + ".dat' index 0" + scaled +
                 " with lines lw 3 lc rgb 'dark-green' title 'ellipses (1 standard deviation)', \\\n";
            s += "      '' index 1" + scaled + " with lines lw 3 lc rgb 'dark-green' notitle, \\\n";
            s += "      '' index 2" + scaled + " with lines lw 3 lc rgb 'dark-green' notitle";
        }
        s += "\nif (exists('delay')) pause delay\n";
    }
    return s;
}

void cloudreel(const fs::path& dir, const Console& console, const Counts& n, std::ostream* note) {
    const Counts model = model_counts(dir);
    CloudInput in(n);
    read_cloud_input(dir, in, &model);
    if (note) note_counts(n, model, *note);
    // The frames, ellipses and scripts replace the previous ones together.
    ResultSet results;

    // Frame rule: t grows by repeated addition of 0.1 and stays just below 1
    // after ten additions, so the default ten frames are produced and k ends
    // at 11; other counts take frames 1..frames.
    int k = 0;
    double t = 0.0;
    Line line;
    std::vector<FrameView> views;
    for (;;) {
        k = k + 1;
        t = t + 0.1;
        if (n.frames == kFrames ? t > 1.0000000001 : k > n.frames) break;
        const std::span<const double> xik = in.xi.column(k);
        FrameView& view = views.emplace_back();
        view.lo.fill(std::numeric_limits<double>::infinity());
        view.hi.fill(-std::numeric_limits<double>::infinity());
        {
            OutFile out(in_dir(dir, "epsfull_" + zero_padded(k, 7) + ".dat"), &results);
            for (int i = 1; i <= n.full; ++i) {
                const std::array<double, 3> eps = point_strain(in.afl, i, xik);
                widen(view, eps);
                line.clear();
                out.put(line << eps[0] << eps[1] << eps[2]);
            }
            out.close();
        }
        {
            OutFile out(in_dir(dir, "epsred_" + zero_padded(k, 7) + ".dat"), &results);
            for (int s = 1; s <= n.points; ++s) {
                const std::array<double, 3> eps = point_strain(in.red, s, xik);
                widen(view, eps);
                line.clear();
                out.put(line << eps[0] << eps[1] << eps[2] << in.W[static_cast<std::size_t>(s - 1)]);
            }
            out.close();
        }
    }
    const int last = k - 1;
    if (last < 1) return;

    // Only the last frame's sums reach the statistics.
    const double factor = n.full == kFull ? kFactor : 1.0 / n.full;
    std::array<double, 3> msum;
    std::array<double, 9> Ssum;
    cloud_sums(in.afl, in.xi.column(last), msum, Ssum);
    const Spread s = describe_spread(msum, Ssum, console, factor);
    write_ellipses(dir, s, &results);
    write_gnuscript(dir, last, &results);

    // Every frame's own ellipses, for the labelled drawing. A frame whose
    // spread cannot be decomposed is drawn without them.
    for (int f = 1; f <= last; ++f) {
        FrameView& view = views[static_cast<std::size_t>(f - 1)];
        Spread sf = s;
        if (f != last) {
            cloud_sums(in.afl, in.xi.column(f), msum, Ssum);
            try {
                sf = describe_spread(msum, Ssum, Console(), factor);
            } catch (const Error& e) {
                if (e.kind() == ErrorKind::Input) throw;
                continue;
            }
        }
        std::string text;
        for (int e = 1; e <= 3; ++e) {
            const std::string block = ellipse_text(sf, e);
            text += (e == 1 ? "" : "\n\n") + block;
            for (int c = 0; c < 3; ++c) {
                view.lo[c] = std::min(view.lo[c], sf.m[c] - sf.sigma[2]);
                view.hi[c] = std::max(view.hi[c], sf.m[c] + sf.sigma[2]);
            }
        }
        view.ellipses = true;
        OutFile out(in_dir(dir, "ellipses_" + zero_padded(f, 7) + ".dat"), &results);
        out.write(text);
        out.close();
    }
    OutFile script(in_dir(dir, "clouds.gnu"), &results);
    script.write(clouds_script(views));
    script.close();
    results.publish();
}

}  // namespace rom::cloud
