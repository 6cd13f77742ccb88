/*
 * Runs a reduced material model and the full-field model it stands for through the same loading,
 * and measures how far the reduced stress is off and how much time each takes. The folder
 * functions load the model, build the full field from the folder's mesh with the same laws and
 * phase count, call one of the compare functions, then write compare.dat and, on request, a
 * gnuplot script and its picture. A strain path prescribes every component, so the models differ
 * in stress alone; a load case may leave strains to the models, so the reduced strains are kept
 * and compared too. A filled reduced_eps is what tells the writers and plot scripts that a load
 * case was run. The second half repeats the scheme with six components for 3-D cells.
 */
#include "offline/compare.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>

#include "toolkit/clock.h"
#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "reduced/driver.h"
#include "reduced/loader.h"
#include "mixed/macropoint.h"
#include "laws/materials.h"
#include "mixed/mixed.h"
#include "offline/fullpoint.h"
#include "cell/mesh.h"
#include "mixed/paths.h"


namespace rom::rve {

using Clock = WallClock;

// Two passes: the first finds the largest full-field stress norm, the second divides each
// component's errors by it. One common scale keeps a component that stays near zero from showing a
// huge relative error. With one step, full (3, 4, 0) and reduced (3.5, 4, 0), the reference is 5
// and both largest[0] and rms[0] are 0.5 / 5 = 0.1. The stresses must be paired step by step,
// since reduced is indexed up to the size of full.
void stress_errors(Comparison& c) {
    const std::size_t n = c.full.size();
    double ref = 0;
    for (const Vec3& s : c.full) ref = std::max(ref, std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]));
    c.reference = ref;
    // Only the divisor falls back to 1; c.reference keeps the zero, which is how a caller can tell
    // that the errors are absolute.
    const double scale = ref > 0 ? ref : 1.0;
    for (std::size_t j = 0; j < 3; ++j) {
        double largest = 0, sum2 = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double d = c.reduced[k][j] - c.full[k][j];
            largest = std::max(largest, std::fabs(d));
            sum2 += d * d;
        }
        c.largest[j] = largest / scale;
        // The mean is taken before the root, so one bad step among many weighs less here than in
        // largest: errors 0.5 and 0 at reference 5 give sqrt(0.25 / 2) / 5, about 0.071, against
        // 0.1.
        c.rms[j] = std::sqrt(sum2 / static_cast<double>(n)) / scale;
    }
}

// Both models get the same strains in the same order, the reduced one in repeated runs and the
// full field once. The full field carries its state from step to step, which is why it has to
// arrive fresh and is not run again for timing.
Comparison compare_models(const microstrctrvs& m, FullField& ff, const StrainPath& path, ProgressBar* bar,
                          double min_reduced_seconds, const std::function<void(const FullField&)>& each_full) {
    Comparison c;
    c.eps = path;
    const Console quiet;

    // The reduced model: one run for the stresses, then more of the same
    // until the clock has something to measure.
    double reduced_time = 0;
    // Under a strain rate (the full field's) each step of the reduced model
    // lasts what the full field's does: |its strain increment| / rate.
    const double rate = ff.strain_rate();
    // The flag `first` forces one run even when min_reduced_seconds is 0, and marks the run whose
    // stresses are kept. A path of 50 steps taking 0.03 s is run 7 times for the default 0.2 s:
    // 0.21 s over 350 steps, or 0.0006 s per step.
    for (bool first = true; first || reduced_time < min_reduced_seconds; first = false) {
        // A new point for every run starts from the initial state, so the repeats do the same work
        // as the first run. It is built before the clock starts and its setup is not counted.
        MaterialPoint point(m);
        const auto t0 = Clock::now();
        Vec3 done{};
        for (const Vec3& eps : path) {
            // With no rate set, the point keeps its own time step. Otherwise the duration follows
            // from the Euclidean norm of the strain increment: going from zero to (0.003, 0.004,
            // 0) at a rate of 0.001 lasts 0.005 / 0.001 = 5. `done` holds the previous strain and
            // must be updated after the norm is taken; it starts at zero again in every run.
            if (rate > 0) {
                double d = 0.0;
                for (std::size_t i = 0; i < eps.size(); ++i) d += (eps[i] - done[i]) * (eps[i] - done[i]);
                point.set_time_step(std::sqrt(d) / rate);
                done = eps;
            }
            point.step(eps, quiet);
            // Stresses are stored in the first run alone; storing them in the repeats would make
            // c.reduced longer than the path and break the pairing with c.full.
            if (first) c.reduced.push_back({point.sig()[0], point.sig()[1], point.sig()[2]});
        }
        reduced_time += seconds_since(t0);
        c.reduced_steps_timed += static_cast<long>(path.size());
    }
    c.reduced_seconds = reduced_time / static_cast<double>(c.reduced_steps_timed);

    double full_time = 0;
    for (std::size_t k = 0; k < path.size(); ++k) {
        // The clock encloses the solve alone, so whatever each_full does with the field, such as
        // writing it out, and the drawing of the bar stay out of the time per step.
        const auto t0 = Clock::now();
        const StepResult r = ff.solve_step(path[k], static_cast<int>(k + 1), quiet);
        full_time += seconds_since(t0);
        c.full.push_back(r.sig);
        // Called before the next solve, while the field still holds the state of step k + 1.
        if (each_full) each_full(ff);
        if (bar) bar->show(static_cast<int>(k + 1));
    }
    c.full_seconds = full_time / static_cast<double>(path.size());
    stress_errors(c);
    return c;
}

// Counts what the load case asks for, not what the solver ends up doing: segments of 10 and 20
// increments give 30 even if some are cut back. That matches the count drive_nominal reports, so
// it serves as the total of the progress bar.
int nominal_increments(const LoadCase& lc) {
    int n = 0;
    for (const LoadSegment& s : lc.segments) n += s.increments;
    return n;
}

namespace {

// Drives `point` through `lc`, keeping per increment of the load case the
// last accepted one (the end of a cut-back one).
std::vector<Increment> drive_nominal(const LoadCase& lc, MacroPoint& point, const Console& log,
                                     const std::function<void(int)>& shown = {}) {
    std::vector<Increment> out;
    run_load_case(lc, point, log, [&](const Increment& inc) {
        // Looking at the last entry is enough because the parts of a cut-back increment arrive one
        // after another. If increment 3 of a block is accepted in two halves, the second callback
        // carries the same block and block_increment and overwrites the first, so `out` stays at 3
        // entries and the two models line up even when they are cut back differently.
        if (!out.empty() && out.back().block == inc.block && out.back().block_increment == inc.block_increment)
            out.back() = inc;
        else
            out.push_back(inc);
        // Reports the number of nominal increments begun so far; the parts of one cut-back
        // increment report the same number again.
        if (shown) shown(static_cast<int>(out.size()));
    });
    return out;
}

}  // namespace

// Each model solves for its own strains where the stress is controlled, so both stress and strain
// are compared, after the two result lists have been checked to be equally long.
Comparison compare_models_load(const microstrctrvs& m, FullField& ff, const LoadCase& lc, const Console& log,
                               ProgressBar* bar, double min_reduced_seconds, int bar_from) {
    Comparison c;
    const Console quiet;
    std::vector<Increment> reduced;
    double reduced_time = 0;
    long accepted = 0;
    for (bool first = true; first || reduced_time < min_reduced_seconds; first = false) {
        ReducedPoint point(m);
        const auto t0 = Clock::now();
        // The first run logs to `log`; the timing repeats go to the quiet console, or the same
        // cut-back messages would appear once per repeat.
        std::vector<Increment> r = drive_nominal(lc, point, first ? log : quiet);
        reduced_time += seconds_since(t0);
        if (first) reduced = std::move(r);
        // The repeats have as many entries as the first run, so the size of the kept list is added
        // each time. These are nominal increments: time spent on the parts of a cut-back one is
        // charged to that one increment.
        accepted += static_cast<long>(reduced.size());
    }
    c.reduced_steps_timed = accepted;
    c.reduced_seconds = reduced_time / static_cast<double>(accepted);

    FullFieldPoint point(ff);
    const auto t0 = Clock::now();
    const std::vector<Increment> full = drive_nominal(lc, point, log, [&](int k) {
        // bar_from shifts the count so that several comparisons can share one bar: with 100
        // increments done before, the fifth one here shows 105.
        if (bar) bar->show(bar_from + k);
    });
    c.full_seconds = seconds_since(t0) / static_cast<double>(full.size());
    // A load case can end early in one model, for instance when its end depends on that model's
    // answer. The loop below reads both lists with one index, so unequal lengths have to stop
    // here.
    if (full.size() != reduced.size())
        fail_stop("load case " + lc.file + ": the reduced model ends after " + std::to_string(reduced.size()) +
                  " increments, the full field after " + std::to_string(full.size()));
    for (std::size_t k = 0; k < full.size(); ++k) {
        // The full field's strain takes the place of the path in c.eps; the reduced strain goes
        // beside it in c.reduced_eps, and by being non-empty switches the data file and plots to
        // their load-case form.
        c.eps.push_back(full[k].eps);
        c.full.push_back(full[k].sig);
        c.reduced.push_back(reduced[k].sig);
        c.reduced_eps.push_back(reduced[k].eps);
    }
    stress_errors(c);
    // Strain errors get a scale of their own, the largest full-field strain norm, with the same
    // fallback to absolute errors when the full field never strains. A strain-controlled component
    // should come out at zero, so a value here shows how far the models' answers differ.
    double ref = 0;
    for (const Vec3& e : c.eps) ref = std::max(ref, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    const double scale = ref > 0 ? ref : 1.0;
    for (std::size_t j = 0; j < 3; ++j) {
        double largest = 0;
        for (std::size_t k = 0; k < c.eps.size(); ++k) largest = std::max(largest, std::fabs(c.reduced_eps[k][j] - c.eps[k][j]));
        c.strain_largest[j] = largest / scale;
    }
    return c;
}

// The column order is a contract with the plot scripts, which address columns by number: 1 step,
// 2-4 strain, 5-7 reduced stress, 8-10 full-field stress, and 11-13 reduced strain under a load
// case. Moving a column means changing load_case_plot and plot_script as well.
void write_compare_dat(const std::filesystem::path& file, const Comparison& c, ResultSet* set) {
    OutFile f(file, set);
    for (std::size_t k = 0; k < c.eps.size(); ++k) {
        Line l;
        l << static_cast<std::int32_t>(k + 1) << c.eps[k][0] << c.eps[k][1] << c.eps[k][2] << c.reduced[k][0]
          << c.reduced[k][1] << c.reduced[k][2] << c.full[k][0] << c.full[k][1] << c.full[k][2];
        // Every line gets the extra columns or none does, as reduced_eps is either empty or as
        // long as eps.
        if (!c.reduced_eps.empty()) l << c.reduced_eps[k][0] << c.reduced_eps[k][1] << c.reduced_eps[k][2];
        f.put(l);
    }
    f.close();
}

namespace {

// Under a load case: per component the stress against the strain, each model
// along its own strain (a stress-controlled component's strain is the
// models' answer, so a hysteresis loop shows whatever the control), and
// below it the controlled quantity against the increment.
std::string load_case_plot(const Comparison& c, const std::string& data, const std::string& png, const std::string& title) {
    static const char* const strain_label[3] = {"eps1", "eps2", "eps3 = sqrt(2) eps12"};
    static const char* const stress_label[3] = {"sig1 (MPa)", "sig2 (MPa)", "sig3 = sqrt(2) sig12 (MPa)"};
    // Points for the full field and a line for the reduced model keep both visible where they
    // coincide. The styles are shared by the two rows of plots so the legend means the same in
    // each.
    const std::string full_style = " with points pointtype 7 pointsize 0.7 linecolor rgb '#1f77b4' title 'full field'";
    const std::string red_style = " with lines linewidth 2 linecolor rgb '#d62728' title 'reduced'";
    std::string s;
    s += "# Written by rvereduce compare: the reduced and the full-field model along the load case: per component\n";
    s += "# the stress against the strain (top) and the controlled quantity against the increment (bottom).\n";
    s += "set terminal pngcairo size 1500,1000\n";
    s += "set output '" + png + "'\n";
    s += "set multiplot layout 2,3 title '" + title + "'\n";
    s += "set grid\n";
    s += "set key below center horizontal\n";
    // Columns: 1 increment, 2-4 full-field strain, 5-7 reduced stress,
    // 8-10 full-field stress, 11-13 reduced strain.
    for (int j = 0; j < 3; ++j) {
        // The parentheses and dollar sign make gnuplot compute with the column: for j = 1 the full
        // field is drawn as ($3*1000):9 and the reduced model as ($12*1000):6. The factor 1000
        // matches the axis label.
        const std::string ef = "($" + std::to_string(2 + j) + "*1000)", er = "($" + std::to_string(11 + j) + "*1000)";
        s += std::string("set xlabel '") + strain_label[j] + " (x 1000)'\n";
        s += std::string("set ylabel '") + stress_label[j] + "'\n";
        s += "plot '" + data + "' using " + ef + ":" + std::to_string(8 + j) + full_style + ", \\\n";
        // An empty file name in a gnuplot plot command means the file named just before it, so
        // both curves read the same data.
        s += "     '' using " + er + ":" + std::to_string(5 + j) + red_style + "\n";
    }
    for (int j = 0; j < 3; ++j) {
        const auto jj = static_cast<std::size_t>(j);
        // A component whose strain the models answer differently is stress-controlled.
        bool answered = false;
        // The exact comparison is meant: a prescribed strain is the same number in both models, so
        // a single differing increment marks the component as answered by the models. Its bottom
        // plot then shows the stress, while a component with equal strains shows the strain.
        for (std::size_t k = 0; k < c.reduced_eps.size(); ++k) answered = answered || c.reduced_eps[k][jj] != c.eps[k][jj];
        s += "set xlabel 'increment'\n";
        if (answered) {
            s += std::string("set ylabel '") + stress_label[j] + ", controlled'\n";
            s += "plot '" + data + "' using 1:" + std::to_string(8 + j) + full_style + ", \\\n";
            s += "     '' using 1:" + std::to_string(5 + j) + red_style + "\n";
        } else {
            s += std::string("set ylabel '") + strain_label[j] + " (x 1000), controlled'\n";
            s += "plot '" + data + "' using 1:($" + std::to_string(2 + j) + "*1000)" + full_style + ", \\\n";
            s += "     '' using 1:($" + std::to_string(11 + j) + "*1000)" + red_style + "\n";
        }
    }
    // Closes the multiplot page; gnuplot completes the picture at this point, so it has to follow
    // the last plot.
    s += "unset multiplot\n";
    return s;
}

}  // namespace

std::string plot_script(const Comparison& c, const std::string& data, const std::string& png, const std::string& title) {
    // Under a load case the strains of the two models may differ and each needs its own x column,
    // so that script is built separately. What follows serves a plain strain path.
    if (!c.reduced_eps.empty()) return load_case_plot(c, data, png, title);
    static const char* const strain_label[3] = {"eps1", "eps2", "eps3 = sqrt(2) eps12"};
    static const char* const stress_label[3] = {"sig1 (MPa)", "sig2 (MPa)", "sig3 = sqrt(2) sig12 (MPa)"};
    std::string s;
    s += "# Written by rvereduce compare: the reduced and the full-field stress along the strain path.\n";
    s += "set terminal pngcairo size 1500,520\n";
    s += "set output '" + png + "'\n";
    s += "set multiplot layout 1,3 title '" + title + "'\n";
    s += "set grid\n";
    s += "set key below center horizontal\nset bmargin 6\n";  // beside the curves, not on them
    for (int j = 0; j < 3; ++j) {
        const auto jj = static_cast<std::size_t>(j);
        // Under a load case, a component whose strain the models answer
        // differently (a stress-controlled one) shows that strain per
        // increment: its stress is the target in both.
        bool answered = false;
        for (std::size_t k = 0; k < c.reduced_eps.size(); ++k) answered = answered || c.reduced_eps[k][jj] != c.eps[k][jj];
        if (answered) {
            const std::string full = "($" + std::to_string(2 + j) + "*1000)", red = "($" + std::to_string(11 + j) + "*1000)";
            s += "set xlabel 'increment'\n";
            s += std::string("set ylabel '") + strain_label[j] + " (x 1000)'\n";
            s += "plot '" + data + "' using 1:" + full +
                 " with points pointtype 7 pointsize 0.7 linecolor rgb '#1f77b4' title 'full field', \\\n";
            s += "     '' using 1:" + red + " with lines linewidth 2 linecolor rgb '#d62728' title 'reduced'\n";
            continue;
        }
        // A strain that is zero throughout would put all points on one vertical line, so the
        // stress is drawn against column 1, the step number. For j = 2 a non-zero strain gives
        // ($4*1000) against columns 10 and 7.
        const bool zero = std::all_of(c.eps.begin(), c.eps.end(), [&](const Vec3& e) { return e[jj] == 0; });
        // Columns: 1 step, 2-4 strain, 5-7 reduced stress, 8-10 full-field stress.
        const std::string x = zero ? "1" : "($" + std::to_string(2 + j) + "*1000)";
        s += std::string("set xlabel '") + (zero ? "load step" : std::string(strain_label[j]) + " (x 1000)") + "'\n";
        s += std::string("set ylabel '") + stress_label[j] + "'\n";
        s += "plot '" + data + "' using " + x + ":" + std::to_string(8 + j) +
             " with points pointtype 7 pointsize 0.7 linecolor rgb '#1f77b4' title 'full field', \\\n";
        s += "     '' using " + x + ":" + std::to_string(5 + j) +
             " with lines linewidth 2 linecolor rgb '#d62728' title 'reduced'\n";
    }
    s += "unset multiplot\n";
    return s;
}

ModelComparison compare_model_folder(const std::filesystem::path& dir, const StrainPath& path, const SolverOptions& base,
                                     bool plot, const Console& summary, std::ostream* progress, const LoadCase* load) {
    // The reduced model first: its files are the ones most likely missing.
    microstrctrvs m;
    // Only input errors are reworded, and only when a folder was named. Other kinds, such as a
    // solver stop, pass through unchanged with their own kind.
    try {
        setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), dir);
    } catch (const Error& e) {
        // The loader names the files as the folder holds them: say which folder.
        if (dir.empty() || e.kind() != ErrorKind::Input) throw;
        fail_input("--model " + dir.string() + ": " + e.what());
    }
    use_folder_materials(m, dir, nullptr);  // those the model was made with, or an error
    const Mesh mesh = read_mesh(dir.empty() ? std::filesystem::path(".") : dir);
    // The caller's options are copied so that the phase count and laws can be taken from the model
    // without touching `base`. Both must be set before the full field is constructed from them.
    SolverOptions opts = base;
    opts.nph = m.nph;  // the loader's phase count, from the same elements_micro.dat: the same phase roles
    opts.laws = m.laws;  // both models the same laws (empty: the built-in ones)
    FullField ff(mesh, opts);
    // Phases are numbered from 1. A phase whose M is negative adds nothing instead of lowering the
    // total.
    std::int32_t points = 0;
    for (int p = 1; p <= m.nph; ++p) points += std::max(0, m.phase(p).M);
    summary.put(Say() << "Reduced model:" << m.nn << "modes," << points << "sample points; full-field model:"
                      << mesh.numel << "elements," << ff.nfree() << "unknowns;"
                      << static_cast<std::int32_t>(load ? nominal_increments(*load) : static_cast<int>(path.size()))
                      << (load ? "increments of the load case " + load->file + "." : std::string("load steps.")));

    ModelComparison out;
    {
        // The total equals the last count that the chosen comparison shows, nominal increments or
        // path steps. The inner block ends the bar's life before any file is written.
        ProgressBar bar(progress, "compare", load ? nominal_increments(*load) : static_cast<int>(path.size()));
        out.c = load ? compare_models_load(m, ff, *load, summary, &bar) : compare_models(m, ff, path, &bar);
    }
    // The data and its script replace the previous ones together.
    ResultSet files;
    write_compare_dat("compare.dat", out.c, &files);
    if (plot) {
        // The script joins the same set as the data, so a new compare.dat is not left beside a
        // script made for another kind of run.
        OutFile script("compare.gnu", &files);
        script.write(plot_script(out.c, "compare.dat", "compare.png",
                                 "Reduced model (" + std::to_string(m.nn) + " modes, " + std::to_string(points) +
                                     " sample points) and full-field model (" + std::to_string(mesh.numel) +
                                     " elements)"));
        script.close();
        // gnuplot opens compare.gnu, and through it compare.dat, by name in the current folder, so
        // both must be in place before it is started.
        files.publish();
        out.drawn = run_gnuplot(".", "compare.gnu", "compare.png");
    }
    // Without a plot this is the call that puts compare.dat in place.
    files.publish();
    return out;
}


// ---------------------------------------------------------------- 3-D models

void stress_errors(Comparison3& c) {
    // Same two passes as for three components, with the norm taken over all six. Because the
    // shears carry the factor sqrt(2), this Euclidean norm equals that of the full stress tensor,
    // in which each shear appears twice.
    const std::size_t n = c.full.size();
    double ref = 0;
    for (const auto& s : c.full) {
        double n2 = 0;
        for (const double v : s) n2 += v * v;
        ref = std::max(ref, std::sqrt(n2));
    }
    c.reference = ref;
    const double scale = ref > 0 ? ref : 1.0;
    for (std::size_t j = 0; j < 6; ++j) {
        double largest = 0, sum2 = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double d = c.reduced[k][j] - c.full[k][j];
            largest = std::max(largest, std::fabs(d));
            sum2 += d * d;
        }
        c.largest[j] = largest / scale;
        c.rms[j] = std::sqrt(sum2 / static_cast<double>(n)) / scale;
    }
}

Comparison3 compare_models3(const ReducedRun3& reduced, const std::filesystem::path& dir, FullField& ff,
                            const StrainPath6& path, ProgressBar* bar, double min_reduced_seconds) {
    // Both checks come before any work: the strains and stresses below are arrays of six, and an
    // empty path would leave the averages with nothing to divide by.
    if (ff.mesh().kin.ncomp != 6) fail_input("compare_models3: the full field is not that of a 3-D cell");
    if (path.empty()) fail_input("compare: the strain path has no steps");
    Comparison3 c;
    c.eps = path;
    double reduced_time = 0;
    for (bool first = true; first || reduced_time < min_reduced_seconds; first = false) {
        const auto t0 = Clock::now();
        std::vector<std::array<double, 6>> r = reduced(dir, path);
        reduced_time += seconds_since(t0);
        c.reduced_steps_timed += static_cast<long>(path.size());
        // Later runs are timed and their stresses dropped. A run that returned the wrong number of
        // stresses is not worth repeating, so the loop ends and the error after it reports both
        // counts.
        if (first) c.reduced = std::move(r);
        if (c.reduced.size() != path.size()) break;
    }
    c.reduced_seconds = reduced_time / static_cast<double>(c.reduced_steps_timed);
    if (c.reduced.size() != path.size())
        fail_input("compare: the reduced model gave " + std::to_string(c.reduced.size()) + " stresses for a path of " +
                   std::to_string(path.size()) + " steps");
    const Console quiet;
    const auto t1 = Clock::now();
    int k = 0;
    for (const auto& e : path) {
        // Steps are numbered from 1 by the pre-increment, and the same k then feeds the bar. The
        // clock here runs across the whole loop, so copying the stresses and showing the bar are
        // included in the time.
        const StepResult r = ff.solve_step(StateVec(std::span<const double>(e)), ++k, quiet);
        std::array<double, 6> s{};
        std::copy(r.sig.begin(), r.sig.end(), s.begin());
        c.full.push_back(s);
        if (bar) bar->show(k);
    }
    c.full_seconds = seconds_since(t1) / static_cast<double>(path.size());
    stress_errors(c);
    return c;
}

// Returns a closure that holds `m` by reference and builds a new point on each call, so
// compare_models3 can repeat the run and get the same stresses from the unloaded state every time.
ReducedRun3 reduced_point_run(const microstrctrvs& m) {
    return [&m](const std::filesystem::path&, const StrainPath6& path) {
        ReducedPoint6 point(m);
        point.set_time_step(MaterialPoint::dt);
        std::vector<std::array<double, 6>> out;
        out.reserve(path.size());
        Strain6 sig{};
        Tangent6 ctan{};
        for (const auto& e : path) {
            // evaluate gives the stress for this strain from the last committed state, and commit
            // makes the result the start of the next step. Without the commit every step would
            // start from the unloaded state and the loading history would be lost. The tangent is
            // required by the call but not used here.
            point.evaluate(e, sig, ctan);
            point.commit();
            out.push_back(sig);
        }
        return out;
    };
}

namespace {

// Six-component counterpart of drive_nominal with the same rule: parts of a cut-back increment
// overwrite one another, so one entry per nominal increment remains.
std::vector<Increment6> drive_nominal6(const LoadCase& lc, MacroPoint6& point, const Console& log,
                                       const std::function<void(int)>& shown = {}) {
    std::vector<Increment6> out;
    run_load_case(lc, point, log, [&](const Increment6& inc) {
        if (!out.empty() && out.back().block == inc.block && out.back().block_increment == inc.block_increment)
            out.back() = inc;
        else
            out.push_back(inc);
        if (shown) shown(static_cast<int>(out.size()));
    });
    return out;
}

double norm6(const std::array<double, 6>& v) {
    double n2 = 0;
    for (const double x : v) n2 += x * x;
    return std::sqrt(n2);
}

}  // namespace

Comparison3 compare_models_load3(const microstrctrvs& m, FullField& ff, const LoadCase& lc, const Console& log,
                                 ProgressBar* bar, double min_reduced_seconds) {
    // Both the cell and the load case must have six components, as the points and increments used
    // below are fixed to that size.
    if (ff.mesh().kin.ncomp != 6 || lc.components != 6)
        fail_input("compare: a load case of six components needs a 3-D cell and model");
    Comparison3 c;
    const Console quiet;
    std::vector<Increment6> reduced;
    double reduced_time = 0;
    long accepted = 0;
    for (bool first = true; first || reduced_time < min_reduced_seconds; first = false) {
        ReducedPoint6 point(m);
        const auto t0 = Clock::now();
        std::vector<Increment6> r = drive_nominal6(lc, point, first ? log : quiet);
        reduced_time += seconds_since(t0);
        if (first) reduced = std::move(r);
        accepted += static_cast<long>(reduced.size());
    }
    c.reduced_steps_timed = accepted;
    // The lower bound of 1 keeps the division defined when no increment was accepted; that case is
    // reported further down, after the lengths have been compared.
    c.reduced_seconds = reduced_time / static_cast<double>(std::max(accepted, 1L));

    FullFieldPoint6 point(ff);
    const auto t0 = Clock::now();
    const std::vector<Increment6> full = drive_nominal6(lc, point, log, [&](int k) {
        if (bar) bar->show(k);
    });
    c.full_seconds = seconds_since(t0) / static_cast<double>(std::max<std::size_t>(full.size(), 1));
    if (full.size() != reduced.size())
        fail_stop("load case " + lc.file + ": the reduced model ends after " + std::to_string(reduced.size()) +
                  " increments, the full field after " + std::to_string(full.size()));
    // Reached with equal lengths, so both lists are empty here. It must come before stress_errors,
    // which divides by the number of steps.
    if (full.empty()) fail_input("load case " + lc.file + ": no increment to compare");
    for (std::size_t k = 0; k < full.size(); ++k) {
        c.eps.push_back(full[k].eps);
        c.full.push_back(full[k].sig);
        c.reduced.push_back(reduced[k].sig);
        c.reduced_eps.push_back(reduced[k].eps);
    }
    stress_errors(c);
    // As with three components, strain differences are measured against the largest full-field
    // strain norm, not against the stress reference.
    double ref = 0;
    for (const auto& e : c.eps) ref = std::max(ref, norm6(e));
    const double scale = ref > 0 ? ref : 1.0;
    for (std::size_t j = 0; j < 6; ++j) {
        double largest = 0;
        for (std::size_t k = 0; k < c.eps.size(); ++k) largest = std::max(largest, std::fabs(c.reduced_eps[k][j] - c.eps[k][j]));
        c.strain_largest[j] = largest / scale;
    }
    return c;
}

// Writes 19 columns per step, or 25 under a load case. The groups must keep the order strain,
// reduced stress, full-field stress, reduced strain, because plot_script finds them by their first
// columns 2, 8, 14 and 20.
void write_compare_dat(const std::filesystem::path& file, const Comparison3& c) {
    OutFile f(file);
    for (std::size_t k = 0; k < c.eps.size(); ++k) {
        Line l;
        l << static_cast<std::int32_t>(k + 1);
        for (const double v : c.eps[k]) l << v;
        for (const double v : c.reduced[k]) l << v;
        for (const double v : c.full[k]) l << v;
        if (!c.reduced_eps.empty())
            for (const double v : c.reduced_eps[k]) l << v;
        f.put(l);
    }
    f.close();
}

std::string plot_script(const Comparison3& c, const std::string& data, const std::string& png, const std::string& title) {
    // The laws' order; the shears are sqrt(2) times the tensor components.
    static const char* const strain_label[6] = {"eps11", "eps22", "eps33", "sqrt(2) eps23", "sqrt(2) eps13",
                                                "sqrt(2) eps12"};
    static const char* const stress_label[6] = {"sig11 (MPa)", "sig22 (MPa)", "sig33 (MPa)", "sqrt(2) sig23 (MPa)",
                                                "sqrt(2) sig13 (MPa)", "sqrt(2) sig12 (MPa)"};
    const std::string full_style = " with points pointtype 7 pointsize 0.7 linecolor rgb '#1f77b4' title 'full field'";
    const std::string red_style = " with lines linewidth 2 linecolor rgb '#d62728' title 'reduced'";
    const bool load = !c.reduced_eps.empty();
    std::string s;
    s += load ? "# Written by rvereduce compare: the reduced and the full-field model of a 3-D cell along the load case:\n"
                "# per component the stress against the strain, each model along its own strain.\n"
              : "# Written by rvereduce compare: the reduced and the full-field stress of a 3-D cell along the strain path.\n";
    s += "set terminal pngcairo size 1500,1000\n";
    s += "set output '" + png + "'\n";
    s += "set multiplot layout 2,3 title '" + title + "'\n";
    s += "set grid\n";
    s += "set key below center horizontal\n";
    // Columns: 1 step, 2-7 strain, 8-13 reduced stress, 14-19 full-field
    // stress, under a load case 20-25 the reduced strain.
    for (std::size_t j = 0; j < 6; ++j) {
        const int col = static_cast<int>(j);
        // Under a load case the strain has to vanish in both models before the step number
        // replaces it as the x axis; if just one of them strains, the component counts as answered
        // below.
        const bool zero = std::all_of(c.eps.begin(), c.eps.end(), [&](const std::array<double, 6>& e) { return e[j] == 0; }) &&
                          (!load || std::all_of(c.reduced_eps.begin(), c.reduced_eps.end(),
                                                [&](const std::array<double, 6>& e) { return e[j] == 0; }));
        // Under a load case, a component whose strain the models answer
        // differently (a stress-controlled one) shows that strain per
        // increment: its stress is the target in both.
        bool answered = false;
        // One differing increment is enough. Such a component is drawn as strain against
        // increment, from columns 2 + j for the full field and 20 + j for the reduced model.
        for (std::size_t k = 0; k < c.reduced_eps.size(); ++k) answered = answered || c.reduced_eps[k][j] != c.eps[k][j];
        if (answered) {
            s += "set xlabel 'increment'\n";
            s += std::string("set ylabel '") + strain_label[j] + " (x 1000), stress controlled'\n";
            s += "plot '" + data + "' using 1:($" + std::to_string(2 + col) + "*1000)" + full_style + ", \\\n";
            s += "     '' using 1:($" + std::to_string(20 + col) + "*1000)" + red_style + "\n";
            continue;
        }
        const std::string xf = zero ? "1" : "($" + std::to_string(2 + col) + "*1000)";
        // Along a plain path both models share the strain columns; under a load case the reduced
        // curve uses its own. For j = 3 the full field is ($5*1000):17, and the reduced model is
        // ($5*1000):11 on a path and ($23*1000):11 under a load case.
        const std::string xr = zero ? "1" : "($" + std::to_string(load ? 20 + col : 2 + col) + "*1000)";
        s += std::string("set xlabel '") + (zero ? "load step" : std::string(strain_label[j]) + " (x 1000)") + "'\n";
        s += std::string("set ylabel '") + stress_label[j] + "'\n";
        s += "plot '" + data + "' using " + xf + ":" + std::to_string(14 + col) + full_style + ", \\\n";
        s += "     '' using " + xr + ":" + std::to_string(8 + col) + red_style + "\n";
    }
    s += "unset multiplot\n";
    return s;
}

ModelComparison3 compare_model_folder3(const std::filesystem::path& dir, const StrainPath6& path,
                                       const SolverOptions& base, bool plot, const Console& summary,
                                       std::ostream* progress, const LoadCase* load) {
    microstrctrvs m;
    try {
        // The kinematics are taken from the folder here, where the two-dimensional version fixes
        // plane strain; the component count is therefore checked after loading.
        setmicrostrctrvs(m, model_kinematics(dir), Console(), dir);
    } catch (const Error& e) {
        if (dir.empty() || e.kind() != ErrorKind::Input) throw;
        fail_input("--model " + dir.string() + ": " + e.what());
    }
    if (m.kin.ncomp != 6) fail_input("compare: the model of " + (dir.empty() ? std::string(".") : dir.string()) +
                                     " is not one of a 3-D cell");
    use_folder_materials(m, dir, nullptr);
    const Mesh mesh = read_mesh(dir.empty() ? std::filesystem::path(".") : dir);
    // The mesh is read separately from the model, so its component count is checked as well before
    // the full field is built on it.
    if (mesh.kin.ncomp != 6) fail_input("compare: the mesh of the 3-D model is not a 3-D cell's");
    SolverOptions opts = base;
    opts.nph = m.nph;
    opts.laws = m.laws;
    FullField ff(mesh, opts);
    std::int32_t points = 0;
    for (int p = 1; p <= m.nph; ++p) points += std::max(0, m.phase(p).M);
    // Used for both the summary and the bar's total, so the announced number is the one the bar
    // runs to.
    const int steps = load ? nominal_increments(*load) : static_cast<int>(path.size());
    summary.put(Say() << "Reduced model:" << m.nn << "modes," << points << "sample points; full-field model:"
                      << mesh.numel << "elements," << ff.nfree() << "unknowns;" << static_cast<std::int32_t>(steps)
                      << (load ? "increments of the load case " + load->file + "." : std::string("load steps.")));
    ModelComparison3 out;
    {
        ProgressBar bar(progress, "compare", steps);
        // The 0.2 s is passed explicitly because compare_models3 by default runs the reduced model
        // once; compare_models_load3 has the same figure as its default. The closure from
        // reduced_point_run refers to `m`, which outlives the call.
        out.c = load ? compare_models_load3(m, ff, *load, summary, &bar)
                     : compare_models3(reduced_point_run(m), dir, ff, path, &bar, 0.2);
    }
    write_compare_dat("compare.dat", out.c);
    if (plot) {
        OutFile script("compare.gnu");
        script.write(plot_script(out.c, "compare.dat", "compare.png",
                                 "Reduced model (" + std::to_string(m.nn) + " modes, " + std::to_string(points) +
                                     " sample points) and full-field model (" + std::to_string(mesh.numel) +
                                     " elements)"));
        // The script must be closed, and so complete on disk, before gnuplot is started on it.
        script.close();
        out.drawn = run_gnuplot(".", "compare.gnu", "compare.png");
    }
    return out;
}

}  // namespace rom::rve
