/*
 * Turns the arguments of romfe2 into a CommandLine and runs the case it names. Parsing goes from
 * left to right and ends at the first argument that is not an option: that is the case file, and
 * what follows is kept untouched for PETSc. Bad input ends in fail_input with a message pointing
 * to --help. The run itself reads the case, hands it to run_case with the parsed run options and
 * prints two summary lines.
 */
#include "fe2/cli.h"

#include <charconv>

#include "aux/error.h"
#include "fe2/case.h"

namespace rom::fe2 {

namespace {

// The whole text must be a number: from_chars stops at the first character it cannot use, and the
// pointer test then refuses "1.5x". Empty text, a leading space and a leading plus sign are
// refused as well.
double number(std::string_view text, const std::string& option) {
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        fail_input("command line: " + option + ": '" + std::string(text) + "' is not a number (romfe2 --help)");
    return v;
}

}  // namespace

const char* help_text() {
    return "usage: romfe2 [options] case.toml [PETSc options]\n"
           "       mpirun -np N romfe2 [options] case.toml [PETSc options]\n"
           "\n"
           "Solves the plane-strain part of the case file's mesh (gmsh .msh 4.1, ASCII or\n"
           "binary: 3-node triangles, 4-node quadrilaterals) whose every integration point\n"
           "is a reduced model of the microstructure, step by step along the case's load\n"
           "factors, by Newton's method with the consistent tangent (PETSc SNES).\n"
           "Writes into the case's output folder: curve.dat (and curve.png with gnuplot),\n"
           "fe2.pvd with a .vtu (one process) or .pvtu (several) per step.\n"
           "\n"
           "options:\n"
           "  --probe X,Y     also write probe/xi.dat and probe/sigeps.dat of the integration\n"
           "                  point nearest to (X, Y), with the model files, so that\n"
           "                  microfields and cloudreel run in that folder\n"
           "  --output DIR    write into DIR instead of the case's output folder\n"
           "  --threads N     threads per process for the integration points (default 1)\n"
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
    CommandLine cl;
    std::size_t i = 0;
    // Moves i on to the option's value, so the loop's own increment then skips it. The value is
    // taken as it stands, even if it begins with a dash.
    const auto value = [&](const std::string& option) -> const std::string& {
        if (i + 1 >= args.size()) fail_input("command line: " + option + " needs a value (romfe2 --help)");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            // Returns at once without a case file, so the caller has to look at help before
            // running anything.
            cl.help = true;
            return cl;
        }
        if (a == "--quiet") {
            cl.quiet = true;
        } else if (a == "--probe") {
            const std::string& v = value(a);
            // Splits at the first comma: "0.5,0.25" gives 0.5 and 0.25, while "1,2,3" leaves "2,3"
            // for the second number, which number() refuses.
            const auto comma = v.find(',');
            if (comma == std::string::npos) fail_input("command line: --probe: '" + v + "' is not X,Y (romfe2 --help)");
            cl.run.probe = std::array<double, 2>{number(std::string_view(v).substr(0, comma), a),
                                                 number(std::string_view(v).substr(comma + 1), a)};
        } else if (a == "--output") {
            cl.run.output = value(a);
        } else if (a == "--threads") {
            const double t = number(value(a), a);
            // Written as a negated condition so that a NaN fails too. The range is tested before
            // the cast, which is undefined for values outside int. "4" passes, "2.5" and "0" do
            // not. In the message args[i] is already the value, since value() moved i.
            if (!(t >= 1 && t <= 1024 && t == static_cast<int>(t)))
                fail_input("command line: --threads: '" + args[i] + "' is not a thread count (romfe2 --help)");
            cl.run.threads = static_cast<int>(t);
        } else if (a.size() > 1 && a[0] == '-') {
            fail_input("command line: unknown option '" + a + "' before the case file (PETSc options follow it; romfe2 --help)");
        } else {
            // Options of romfe2 count only before this argument; a --quiet after it goes to PETSc
            // with the rest.
            cl.case_file = a;
            cl.petsc.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            return cl;
        }
    }
    fail_input("command line: no case file (romfe2 --help)");
}

// The summary is printed only once run_case has returned. cl.quiet is not looked at here: the
// lines go to out in either case.
void romfe2(const CommandLine& cl, const Console& out) {
    const Case c = read_case(cl.case_file);
    const RunSummary s = run_case(c, cl.run, out);
    out.put(Line() << "romfe2:" << static_cast<std::int32_t>(c.factors.size()) << "steps,"
                   << static_cast<std::int32_t>(s.newton_iterations) << "Newton iterations,"
                   << static_cast<std::int32_t>(s.cutbacks) << "cut-backs,"
                   << static_cast<std::int32_t>(s.points) << "integration points on"
                   << static_cast<std::int32_t>(s.processes) << "processes");
    out.put(Line() << "time (s): total" << s.time_total << "material points" << s.time_material << "assembly"
                   << s.time_assembly << "linear solver" << s.time_solve);
}

}  // namespace rom::fe2
