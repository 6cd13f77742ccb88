/*
 * Runs the rompoint program: it picks the model folder, then either drives the point along a load
 * case or hands over to rompoint_driver. rompoint_program parses the options and decides; run_load
 * looks up the model's dimension and selects the three or six component version of run_load_of.
 * That function loads the model, integrates the increments and writes the result file, sigeps.dat
 * and xi.dat, which are published together at the end. The tangent and reference checks give their
 * verdict after that. The model is read from one folder and the results are written to another,
 * which may be the same.
 */
#include "rompoint/cli.h"

#include <optional>
#include <set>
#include <type_traits>

#include "toolkit/cmdline.h"
#include "toolkit/error.h"
#include "reduced/driver.h"
#include "mixed/loadrun.h"
#include "reduced/loader.h"
#include "reduced/modelfiles.h"
#include "reduced/range.h"
#include "laws/materials.h"

namespace rom {

namespace {

// Every option of rompoint: those with a value, then the flags.
const std::set<std::string> with_value{"--load", "--output", "--fd-step", "--tangent-tolerance", "--reference",
                                       "--tolerance", "--model"};
const std::set<std::string> flags{"--help", "--csv", "--check-tangent", "--verbose"};

/// The driver's fixed path as a strain-controlled load case (80 increments of 0.05).
LoadCase driver_load_case() {
    LoadCase lc;
    lc.file = "the driver's strain path";
    for (const auto& e : driver_strain_path()) {
        LoadSegment s;
        s.target = e;
        s.time_step = MaterialPoint::dt;
        lc.segments.push_back(s);
    }
    lc.blocks = 1;
    return lc;
}

/// The same path for a 3-D model: six strain-controlled components.
LoadCase driver_load_case6() {
    LoadCase lc;
    lc.file = "the driver's strain path";
    lc.components = 6;
    for (const auto& e : driver_strains(Kinematics::solid_hex8())) {
        LoadSegment s;
        // The six values are ordered 11, 22, 33, 23, 13, 12, while a segment keeps the in-plane
        // ones apart: entries (1, 2, 3, 4, 5, 6) split into target (1, 2, 6) and target_out (3, 4,
        // 5).
        s.target = {e[0], e[1], e[5]};
        s.target_out = {e[2], e[3], e[4]};
        s.time_step = MaterialPoint::dt;
        lc.segments.push_back(s);
    }
    lc.blocks = 1;
    return lc;
}

// A load case on the reduced point of N components: 3 in plane strain, 6 for
// a 3-D model (sigeps.dat then six pairs per line, the result file's columns
// of LoadResultWriter).
template <int N>
void run_load_of(const Options& o, const Console& out, const std::filesystem::path& dir,
                 const std::filesystem::path& from, const Kinematics& kin) {
    using Point = std::conditional_t<N == 3, ReducedPoint, ReducedPoint6>;
    using Inc = std::conditional_t<N == 3, Increment, Increment6>;
    const auto at = [&](const std::string& name) { return dir.empty() ? std::filesystem::path(name) : dir / name; };
    const std::optional<std::string> file = o.text("--load");
    // Without --load the fixed path stands in, so the tangent and reference checks also work
    // without a load case file.
    const LoadCase lc = file ? read_load_case(*file, N) : N == 3 ? driver_load_case() : driver_load_case6();
    const bool csv = o.has("--csv");
    const std::string stem = file ? std::filesystem::path(*file).stem().string() : std::string("rompoint");
    // A load case cases/cycle.toml gives cycle.res, or cycle.csv with --csv; the fixed path gives
    // rompoint.res. Only the stem is used, so the default result lands in dir and not beside the
    // load case.
    const std::filesystem::path result = at(o.text("--output").value_or(stem + (csv ? ".csv" : ".res")));
    const bool check = o.has("--check-tangent");
    const double step = o.real("--fd-step").value_or(1e-7);
    const double tangent_tol = o.real("--tangent-tolerance").value_or(1e-4);
    // The negated test also refuses NaN, which would slip through a check for values at or below
    // zero.
    if (!(step > 0)) o.bad("--fd-step: expected a positive strain step");
    if (!(tangent_tol > 0)) o.bad("--tangent-tolerance: expected a positive tolerance");
    if (o.has("--tolerance") && !o.has("--reference")) o.bad("--tolerance needs --reference");
    // Parsed before the model is loaded, so that a malformed list is met before any computation.
    const ReferenceTolerance tol = parse_tolerance(o.text("--tolerance").value_or("time=1e-12"));

    microstrctrvs m;
    setmicrostrctrvs(m, kin, out, from);
    // Needs the model already filled in, and comes before Point is built from m, so that the point
    // is set up with these laws.
    use_folder_materials(m, from, &out);

    // A model whose folder records its trained range: increments beyond it
    // are told (the first one) and counted.
    const std::optional<TrainedLimit> limit = read_trained_limit(from);
    if (limit) out.put(Line() << accuracy_summary(*limit));
    int outside = 0;

    Point point(m, o.has("--verbose") ? out : Console());
    // The three files replace the previous ones together; every accepted
    // increment is flushed to all three, so a killed run leaves them agreeing.
    ResultSet results;
    LoadResultWriter writer(result, csv, lc.shear, "rompoint: load case " + lc.file, "reduced-model Newton corrections",
                            &results, N);
    OutFile xifile(at("xi.dat"), &results);
    OutFile sigeps(at("sigeps.dat"), &results);
    {
        // The zero row is the unstrained start: one strain and stress pair per component, so 6
        // zeros in plane strain and 12 in 3-D.
        Line zeros;
        for (int c = 0; c < 2 * N; ++c) zeros << 0.0;
        sigeps.put(zeros);
    }
    // Starts below zero so that even a difference of exactly 0 records its increment in worst_at;
    // 0 in first_bad means none so far.
    double worst = -1;
    int worst_at = 0, first_bad = 0, count = 0;
    MixedOptions mo;
    if (check) mo.fd_step = step;
    mo.trace = o.has("--verbose");
    if (mo.trace)
        out.put(Line() << "--verbose: each norm2(RR)= is the 2-norm of the reduced model's residual of its mode "
                          "equations, one per Newton correction of the point; each mixed-control line gives the "
                          "residual sig - target (MPa) of every stress-controlled component at the strain of that "
                          "correction.");
    run_load_case(lc, point, out, [&](const Inc& inc) {
        writer.row(inc);
        xifile.put(Line().reals(point.trial_xi()));
        Line pairs;
        for (std::size_t c = 0; c < N; ++c) pairs << inc.eps[c] << inc.sig[c];
        sigeps.put(pairs);
        writer.flush();
        sigeps.flush();
        xifile.flush();
        count = inc.number;
        // The counter rises for every increment outside, but only the one that finds it at 0
        // prints the warning; the total is told after the run. An empty limit or a strain within
        // the range leaves it untouched, since && stops first.
        if (limit && outside_training(*limit, inc.eps) && outside++ == 0)
            out.put(Line() << "Warning: increment" << inc.number << "lies outside the trained range (equivalent strain"
                           << equivalent_strain(inc.eps) << "above the largest trained" << limit->equivalent
                           << "); the model's stated accuracy does not hold there.");
        if (check) {
            if (inc.tangent_error > worst) worst = inc.tangent_error, worst_at = inc.number;
            // NaN compares false, so the negation marks it as bad. With the tolerance at 1e-4,
            // errors of 2e-5, 3e-4 and 5e-4 in increments 1 to 3 leave first_bad at 2 and worst_at
            // at 3.
            if (!first_bad && !(inc.tangent_error <= tangent_tol)) first_bad = inc.number;
        }
    }, mo);
    writer.close();
    sigeps.close();
    xifile.close();
    // Comes after all three files are closed, so that what is published is complete, and before
    // the checks below, so that a failed check still leaves the results on disk. compare_results
    // also reads the file under its final name.
    results.publish();
    out.put(Line() << "Load case " + lc.file + ":" << count << "increments. Wrote " + result.string() + ", sigeps.dat, xi.dat.");
    if (limit && outside > 0)
        out.put(Line() << "Outside the trained range:" << outside << "of" << count << "increments.");
    if (check) {
        out.put(Line() << "Largest relative difference of the tangent from finite differences (step" << step
                       << "):" << worst << "at increment" << worst_at);
        // Reported after the figures above, so the user sees the largest difference as well as the
        // first increment over the tolerance. substr(1) drops the first character of the formatted
        // number.
        if (first_bad)
            fail_stop("the tangent differs from finite differences by more than " + (Line() << tangent_tol).str().substr(1) +
                      " (relative) at increment " + std::to_string(first_bad));
    }
    if (o.has("--reference")) {
        // An empty string means agreement; otherwise it holds the text of the difference, which
        // goes into the stop message.
        const std::string diff = compare_results(result, *o.text("--reference"), tol, N);
        if (!diff.empty()) fail_stop("the result differs from the reference " + *o.text("--reference") + ": " + diff);
        out.put(Line() << "Every row agrees with the reference " + *o.text("--reference") + ".");
    }
}

void run_load(const Options& o, const Console& out, const std::filesystem::path& dir, const std::filesystem::path& from) {
    // The component count has to be known at compile time, so the dimension found in the folder
    // selects the instantiation here. A 3-D run uses the kinematics read from the model, the other
    // case the standard plane-strain set.
    if (const Kinematics kin = model_kinematics(from); kin.dim == 3) return run_load_of<6>(o, out, dir, from, kin);
    run_load_of<3>(o, out, dir, from, Kinematics::plane_strain_quad4());
}


}  // namespace

// The defaults quoted here are set by value_or in run_load_of, so a change in one place needs the
// same change in the other.
const char* const rompoint_help =
    "Usage: echo | rompoint [OPTIONS]\n"
    "\n"
    "Drives one macroscopic material point of the reduced-order model through\n"
    "80 load steps of load, unload and reverse load: eps = B d, d = (0.001, 0,\n"
    "-0.014142135623730952) in (11, 22, sqrt(2) 12), B = sin(1.571 t),\n"
    "t = 0.05, 0.10, ..., 4. Every step solves the reduced model by Newton's\n"
    "method for the mode coefficients. It waits for one line on standard input\n"
    "before it starts.\n"
    "\n"
    "Reads from the current folder the model files that \"rvereduce reduce\"\n"
    "writes: nodes_micro.dat, elements_micro.dat, modes_micro.dat,\n"
    "modeldata.dat, WW_<p>.dat and aa_<p>_<kkk>.dat.\n"
    "A materials.toml there gives the phases their laws (its table is printed at\n"
    "start-up); it must state the laws the model was made with\n"
    "(materials_model.toml; none: the built-in laws).\n"
    "An accuracy.toml there (\"rvereduce validate\") gives the trained range:\n"
    "the first step or increment whose equivalent strain exceeds the largest\n"
    "trained one is told in a warning line, and at the end how many did.\n"
    "\n"
    "Writes into the current folder:\n"
    "  sigeps.dat  a line of six zeros, then per step eps11 sig11 eps22 sig22\n"
    "              sqrt(2) eps12 sqrt(2) sig12\n"
    "  xi.dat      per step the mode coefficients\n"
    "and on standard output what it read, the residual of every Newton\n"
    "iteration and the CPU time.\n"
    "\n"
    "Options:\n"
    "  --model PATH  load the model from the folder PATH, or from the packed\n"
    "              model file PATH (\"rvereduce pack\"), instead of the current\n"
    "              folder; the results are still written here\n"
    "  --help      this text\n"
    "\n"
    "Load cases (instead of the fixed path; no line is read from standard input):\n"
    "  --load FILE            drive the point through the load case FILE (TOML:\n"
    "                         per block and component strain or stress control,\n"
    "                         cycles, tables; \"Load cases\" in\n"
    "                         docs/tutorial-materials-and-load-cases.md); writes\n"
    "                         <FILE stem>.res, sigeps.dat and xi.dat\n"
    "  --output FILE          the result file instead of <FILE stem>.res\n"
    "  --csv                  the result file as CSV with a header row (.csv)\n"
    "  --check-tangent        compare the consistent tangent of every increment\n"
    "                         with central finite differences of the stress\n"
    "  --fd-step H            their strain step (default 1e-7)\n"
    "  --tangent-tolerance T  largest relative difference allowed (default 1e-4)\n"
    "  --reference FILE       compare the result with a stored result file\n"
    "  --tolerance LIST       its absolute tolerances, e.g. time=1e-12,strain=1e-10,\n"
    "                         stress=1e-6 (these are the defaults)\n"
    "  --verbose              print the residuals of every Newton correction too,\n"
    "                         each labelled: the reduced model's norm2(RR)= and the\n"
    "                         mixed control's sig - target per stress-controlled\n"
    "                         component\n"
    "Without --load, --check-tangent and --reference use the fixed path.\n"
    "\n"
    "Exit status: 0 done; 1 the computation stopped (a Newton iteration or a\n"
    "law that did not converge, a singular matrix, an increment that failed\n"
    "after every cut-back, a tangent check or a reference comparison that\n"
    "failed: the message on standard output, or \"STOP ...\" on standard\n"
    "error); 2 a bad command line, or an input or output error (standard\n"
    "error names the file and the line).\n";

void rompoint_program(const std::vector<std::string>& args, std::istream& in, const Console& out,
                      const std::filesystem::path& dir, std::ostream* help) {
    const Options o("rompoint", "", args, 0, with_value, flags);
    if (o.has("--help")) {
        if (help) *help << rompoint_help;
        return;
    }
    // --model: a model folder or a packed model, instead of the files here.
    std::optional<ModelSource> source;
    // source is declared outside the if so that it lives until the run ends, since from may name a
    // folder it provides.
    if (const auto model = o.text("--model")) source.emplace(*model);
    const std::filesystem::path from = source ? source->folder() : dir;
    // Any one of these three options selects the load-case run, which does not read the input
    // stream.
    if (o.has("--load") || o.has("--check-tangent") || o.has("--reference")) return run_load(o, out, dir, from);
    // The fixed driver run is not given these options, so they are refused instead of being
    // silently ignored.
    for (const char* name : {"--output", "--csv", "--fd-step", "--tangent-tolerance", "--tolerance", "--verbose"})
        if (o.has(name)) o.bad(std::string(name) + " needs --load");
    rompoint_driver(in, out, dir, from);
}

}  // namespace rom
