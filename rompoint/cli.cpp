#include "rompoint/cli.h"

#include <set>

#include "aux/cmdline.h"
#include "rompoint/driver.h"

namespace rom {

namespace {

// Every option of rompoint: those with a value, then the flags.
const std::set<std::string> with_value{};
const std::set<std::string> flags{"--help"};

}  // namespace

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
    "\n"
    "Writes into the current folder:\n"
    "  sigeps.dat  a line of six zeros, then per step eps11 sig11 eps22 sig22\n"
    "              sqrt(2) eps12 sqrt(2) sig12\n"
    "  xi.dat      per step the mode coefficients\n"
    "and on standard output what it read, the residual of every Newton\n"
    "iteration and the CPU time.\n"
    "\n"
    "Options:\n"
    "  --help      this text\n"
    "\n"
    "Exit status: 0 done; 1 the computation stopped (a Newton iteration or a\n"
    "law that did not converge, a singular matrix: the message on standard\n"
    "output, or \"STOP ...\" on standard error); 2 a bad command line, or an\n"
    "input or output error (standard error names the file and the line).\n";

void rompoint_program(const std::vector<std::string>& args, std::istream& in, const Console& out,
                      const std::filesystem::path& dir, std::ostream* help) {
    const Options o("rompoint", "", args, 0, with_value, flags);
    if (o.has("--help")) {
        if (help) *help << rompoint_help;
        return;
    }
    rompoint_driver(in, out, dir);
}

}  // namespace rom
