/*
 * Turns the command line of romfe2 into a CommandLine and runs the case it names.
 * parse_command_line splits the arguments at the case file: what stands before it is parsed here,
 * what follows is stored untouched for PETSc. Parsing does not need PETSc, so main does it first
 * and then starts PETSc with the stored part. After that, romfe2 reads the case, hands it with the
 * run options to run_case and prints the returned summary.
 */
#include "romfe2/cli.h"

#include <algorithm>
#include <set>

#include "toolkit/cmdline.h"
#include "toolkit/error.h"
#include "fe2/case.h"

namespace rom::fe2 {

const char* help_text() {
    return "usage: romfe2 [options] case.toml [PETSc options]\n"
           "       mpirun -np N romfe2 [options] case.toml [PETSc options]\n"
           "\n"
           "Solves the plane-strain part of the case file's mesh (gmsh .msh 4.1, ASCII or\n"
           "binary: 3-node triangles, 4-node quadrilaterals) whose every integration point\n"
           "is a reduced model of the microstructure, step by step along the case's load\n"
           "factors, by Newton's method with the consistent tangent (PETSc SNES).\n"
           "Writes into the case's output folder: curve.dat (and curve.png with gnuplot),\n"
           "fe2.pvd with a .vtu (one process) or .pvtu (several) per step, their data\n"
           "arrays binary (base64) unless the case's [output] encoding or --encoding says.\n"
           "\n"
           "options:\n"
           "  --probe X,Y     also write probe/xi.dat and probe/sigeps.dat of the integration\n"
           "                  point nearest to (X, Y), with the model files, so that\n"
           "                  microfields and cloudreel run in that folder\n"
           "  --output DIR    write into DIR instead of the case's output folder\n"
           "  --threads N     threads per process for the integration points (default 1)\n"
           "  --encoding E    data arrays of the .vtu files: binary (base64, the default),\n"
           "                  zlib (base64 of zlib-compressed blocks) or ascii (every\n"
           "                  value's shortest text); instead of the case's encoding\n"
           "  --checkpoint-every N\n"
           "                  after every N-th load step write checkpoint.bin into the output\n"
           "                  folder (under a temporary name, then renamed over the last one)\n"
           "  --restart       continue from the output folder's checkpoint.bin, on as many\n"
           "                  processes as wrote it, with the same results as a run that was\n"
           "                  not interrupted (checkpoints go on, every step unless\n"
           "                  --checkpoint-every says)\n"
           "  --record-paths DIR\n"
           "                  write into DIR the macroscopic strain paths of the first 20\n"
           "                  integration points to leave the trained range, path_NNN.dat,\n"
           "                  one strain triple per step (rvereduce train --add-paths DIR)\n"
           "  --quiet         print nothing but errors\n"
           "  --help          this text\n"
           "\n"
           "PETSc options follow the case file, e.g. -snes_monitor, -snes_converged_reason,\n"
           "-ksp_type cg -pc_type gamg, -pc_factor_mat_solver_type mumps, -log_view.\n"
           "Default linear solver: Cholesky (MUMPS) on one process, CG with GAMG on several.\n"
           "\n"
           "Exit status: 0 done; 1 the computation stopped (an increment that did not\n"
           "converge with the allowed cut-backs); 2 an input or output error.\n";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    const std::set<std::string> with_value{"--probe", "--output", "--threads", "--encoding", "--checkpoint-every",
                                          "--record-paths"},
        flags{"--quiet", "--help", "-h", "--restart"};
    // romfe2's options end at the case file; PETSc's follow it.
    std::size_t i = 0;
    // Finds the case file as the first argument that is no option. Any word beginning with two
    // dashes is passed over, known or not, which leaves unknown ones to Options; an unknown
    // single-dash word ends the scan and is refused further down. For "--threads 4 case.toml
    // -log_view" i goes from 0 to 2 and stops at case.toml.
    while (i < args.size() && (with_value.count(args[i]) || flags.count(args[i]) || args[i].rfind("--", 0) == 0)) {
        if (args[i] == "--help" || args[i] == "-h") break;
        // A value in the next argument is skipped together with its option, while "--threads=4" is
        // one argument and counts as one step.
        i += with_value.count(args[i]) && args[i].find('=') == std::string::npos ? 2 : 1;
    }
    // An option that lacks its value at the very end moves i past the array: a lone "--threads"
    // gives i = 2 with one argument, so it is cut back to 1.
    const std::size_t file = std::min(i, args.size());
    const Options o("romfe2", "", std::vector<std::string>(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(file)), 0,
                    with_value, flags);
    CommandLine cl;
    // Help returns before a case file is required, so "romfe2 --help" works alone.
    if (file < args.size() && (args[file] == "--help" || args[file] == "-h")) {
        cl.help = true;
        return cl;
    }
    cl.quiet = o.has("--quiet");
    if (const auto p = o.reals("--probe", 2)) cl.run.probe = std::array<double, 2>{(*p)[0], (*p)[1]};
    if (const auto out = o.text("--output")) cl.run.output = *out;
    if (const auto t = o.integer("--threads")) {
        if (*t < 1) o.bad("--threads: at least one thread");
        cl.run.threads = *t;
    }
    if (const auto n = o.integer("--checkpoint-every")) {
        if (*n < 1) o.bad("--checkpoint-every: expected a positive number of steps");
        cl.run.checkpoint_every = *n;
    }
    cl.run.restart = o.has("--restart");
    if (const auto dir = o.text("--record-paths")) {
        // The paths run from the first step: a restart would lose the steps before it.
        if (cl.run.restart) o.bad("--record-paths needs the whole run, not a --restart");
        cl.run.record_paths = *dir;
    }
    if (const auto e = o.text("--encoding")) {
        // An unknown name comes back empty, which is what the next line tests.
        cl.run.encoding = fields_encoding(*e);
        if (!cl.run.encoding) o.bad("--encoding: \"" + *e + "\" is not binary, zlib or ascii");
    }
    // Tested after the options, so a bad option value is reported ahead of a missing case file.
    if (file >= args.size()) o.bad("no case file");
    // The length test lets a single "-" pass as a case file name.
    if (args[file].size() > 1 && args[file][0] == '-') o.bad("unknown option \"" + args[file] + "\" before the case file (PETSc's options follow it)");
    // One of romfe2's options after the case file would go to PETSc, which ignores it silently.
    for (std::size_t k = file + 1; k < args.size(); ++k) {
        // Cuts at the equals sign so that "--threads=4" is recognised as "--threads"; without one,
        // find gives npos and substr keeps the whole word.
        const std::string name = args[k].substr(0, args[k].find('='));
        if (with_value.count(name) || flags.count(name))
            o.bad("\"" + name + "\" follows the case file: romfe2's options go before it (PETSc's after it)");
    }
    cl.case_file = args[file];
    cl.petsc.assign(args.begin() + static_cast<std::ptrdiff_t>(file) + 1, args.end());
    return cl;
}

// Errors from reading or running the case are not caught here; main wraps the call in run_program,
// whose result becomes the exit status. Every process makes the call, and main gives those other
// than process 0 an empty Console.
void romfe2(const CommandLine& cl, const Console& out) {
    const Case c = read_case(cl.case_file);
    const RunSummary s = run_case(c, cl.run, out);
    out.put(Say() << "romfe2:" << static_cast<std::int32_t>(c.factors.size()) << "steps,"
                  << static_cast<std::int32_t>(s.newton_iterations) << "Newton iterations,"
                  << static_cast<std::int32_t>(s.cutbacks) << "cut-backs,"
                  << static_cast<std::int32_t>(s.points) << "integration points on"
                  << static_cast<std::int32_t>(s.processes) << (s.processes == 1 ? "process" : "processes"));
    // Integrations per second and process: 1200000 integrations on 4 processes in 30 s give 10000.
    // The cast keeps the division in floating point, and a run with no measured material time
    // shows 0 instead of dividing by zero.
    const double rate = s.time_material > 0 ? static_cast<double>(s.integrations) / s.processes / s.time_material : 0.0;
    // This count is turned into text directly instead of being cast to 32 bits like the step and
    // iteration counts.
    out.put(Say() << "romfe2:" << (" " + std::to_string(s.integrations) + " material point integrations,")
                  << timed(rate) << "per second of material point time and process");
    if (s.adaptive)
        out.put(Say() << "romfe2:" << static_cast<std::int32_t>(s.switched) << "of" << static_cast<std::int32_t>(s.adaptive)
                      << "adaptive integration points ran the full field at the end");
    if (cl.run.record_paths)
        out.put(Say() << "romfe2:" << static_cast<std::int32_t>(s.recorded)
                      << ("strain paths of points beyond the trained range written to " + cl.run.record_paths->string()));
    out.put(Say() << "time (s): total" << timed(s.time_total) << "material points" << timed(s.time_material) << "assembly"
                  << timed(s.time_assembly) << "linear solver" << timed(s.time_solve));
}

}  // namespace rom::fe2
