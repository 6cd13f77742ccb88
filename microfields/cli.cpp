#include "microfields/cli.h"

#include "aux/cmdline.h"
#include "microfields/microfields.h"

namespace rom {

const char* const microfields_help =
    "Usage: microfields [OPTIONS]\n"
    "\n"
    "After rompoint, in the same folder: the micro fields of every load step\n"
    "for ParaView.\n"
    "\n"
    "Reads from the current folder the model files (nodes_micro.dat,\n"
    "elements_micro.dat, modes_micro.dat, modeldata.dat, WW_<p>.dat,\n"
    "aa_<p>_<kkk>.dat), xi.dat (the mode coefficients of every step, one line\n"
    "each) and sigeps.dat (the macroscopic strain of every step).\n"
    "\n"
    "Writes into the current folder, for the load steps k (seven digits):\n"
    "  output_<k>.vtu  the micro mesh with the fluctuation displacement disp and\n"
    "                  per element the strain Eps6 and a stress stress (11 22 33\n"
    "                  23 13 12, shears times sqrt(2); the power-law elastic law\n"
    "                  for every phase but the last)\n"
    "  output.pvd      the collection of the output files, the step as timestep\n"
    "and on standard output what it read and one line per file written.\n"
    "\n"
    "Options:\n"
    "  --help          this text\n"
    "\n"
    "Exit status: 0 done; 1 the computation stopped (a law that did not\n"
    "converge: the message on standard output, or \"STOP ...\" on standard\n"
    "error); 2 a bad command line, or an input or output error (standard error\n"
    "names the file and the line).\n";

void microfields_main(const std::vector<std::string>& args, const Console& out, std::ostream& help) {
    const Options o("microfields", "", args, 0, {}, {"--help"});
    if (o.has("--help")) {
        help << microfields_help;
        return;
    }
    microfields(out);
}

}  // namespace rom
