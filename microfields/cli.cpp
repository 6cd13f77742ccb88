/*
 * Turns the argument list of microfields into a FieldsOptions and hands that to microfields(),
 * which does the computing and writing. Options splits the list into switches and options with a
 * value, and --help ends the run before anything else is looked at. Each value is then checked on
 * its own, and the combinations come last, when the fields they concern are filled in. What is not
 * given keeps the default that FieldsOptions starts with.
 */
#include "microfields/cli.h"

#include <exception>
#include <string>

#include "toolkit/cmdline.h"
#include "fields/microfields.h"

namespace rom {

// The option names and the words binary, zlib and ascii are repeated by hand in microfields_main,
// so a change to an option has to be made in both places.
const char* const microfields_help =
    "Usage: microfields [OPTIONS]\n"
    "\n"
    "After rompoint, in the same folder: the micro fields of every load step\n"
    "for ParaView.\n"
    "\n"
    "Reads from the current folder the model files (nodes_micro.dat,\n"
    "elements_micro.dat, modes_micro.dat, modeldata.dat, WW_<p>.dat,\n"
    "aa_<p>_<kkk>.dat), materials.toml where there is one (the phases' laws),\n"
    "xi.dat (the mode coefficients of every step, one line each) and\n"
    "sigeps.dat (the macroscopic strain of every step).\n"
    "\n"
    "Writes into the current folder, for the load steps k (seven digits):\n"
    "  output_<k>.vtu  the micro mesh with the fluctuation displacement disp and\n"
    "                  per element the strain Eps6 and a stress stress (11 22 33\n"
    "                  23 13 12, shears times sqrt(2); the power-law elastic law\n"
    "                  for every phase but the last, as the micro model's\n"
    "                  export has always computed it)\n"
    "  output.pvd      the collection of the output files, the step as timestep\n"
    "  fields_<k>.vtu  the fields of the model itself, for ParaView: the stress\n"
    "                  of every phase's own law (materials.toml; built in:\n"
    "                  plasticity with its history for every phase but the\n"
    "                  last) replayed along the\n"
    "                  steps 1..k at every Gauss point; point data displacement\n"
    "                  (macroscopic strain times position plus fluctuation) and\n"
    "                  fluctuation; cell data (element averages) stress, strain,\n"
    "                  plastic_strain (XX YY ZZ XY YZ XZ, tensor shears),\n"
    "                  equivalent_plastic_strain and phase\n"
    "  fields.pvd      the collection of the fields files, the load step's time\n"
    "                  (0.05 per step, or from --times) as timestep\n"
    "and on standard output what it read and one line per output file written.\n"
    "\n"
    "A 3-D model (modeldata.dat's \"ndim=3 nen=8\") is read with sigeps.dat's six\n"
    "pairs per line; its files hold hexahedra (VTK type 12), the fluctuation of\n"
    "three components and the six-component strain and stress per element.\n"
    "\n"
    "Options:\n"
    "  --no-fields          no fields series\n"
    "  --encoding E         data arrays of the fields series: binary (base64, the\n"
    "                       default), zlib (base64 of zlib-compressed blocks) or\n"
    "                       ascii\n"
    "  --gauss-points       also fields_gauss_<k>.vtu and fields_gauss.pvd: every\n"
    "                       Gauss point as a vertex with its own values\n"
    "  --times FILE         the steps' times from column 2 of FILE, the result\n"
    "                       file of rompoint --load (<name>.res)\n"
    "  --steps A:B          only the files of load steps A to B (A alone: that\n"
    "                       step); every step is still replayed\n"
    "  --every N            only every N-th of those steps (A, A + N, ...)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 done; 1 the computation stopped (a law that did not\n"
    "converge: the message on standard output, or \"STOP ...\" on standard\n"
    "error); 2 a bad command line, or an input or output error (standard error\n"
    "names the file and the line).\n";

// The value options stand in the first list of names and the plain switches in the second. A new
// option must be entered in the matching list, since the code below reads the first kind for its
// value and the second only with has().
void microfields_main(const std::vector<std::string>& args, const Console& out, std::ostream& help) {
    const Options o("microfields", "", args, 0, {"--encoding", "--times", "--steps", "--every"},
                    {"--help", "--no-fields", "--gauss-points"});
    // Answered ahead of the checks below, so a wrong --steps value beside --help does not keep the
    // help from being written.
    if (o.has("--help")) {
        help << microfields_help;
        return;
    }
    FieldsOptions fields;
    fields.write = !o.has("--no-fields");
    fields.gauss_points = o.has("--gauss-points");
    if (const auto e = o.text("--encoding")) {
        if (*e == "binary")
            fields.encoding = vtk::Encoding::Binary;
        else if (*e == "zlib")
            fields.encoding = vtk::Encoding::Zlib;
        else if (*e == "ascii")
            fields.encoding = vtk::Encoding::Ascii;
        else
            o.bad("--encoding: \"" + *e + "\" is not binary, zlib or ascii");
    }
    if (const auto t = o.text("--times")) fields.times = *t;
    if (const auto st = o.text("--steps")) {
        const auto colon = st->find(':');
        // std::stoi stops at the first character that is no digit, so the count it used must equal
        // the whole length: "12x" uses 2 of 3 and is refused. An empty text or a number too large
        // for int throws, which ends in used = 0 and the same message. The message quotes the
        // whole option value, not just the half that failed.
        const auto step = [&](const std::string& t) {
            int k = 0;
            std::size_t used = 0;
            try {
                k = std::stoi(t, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != t.size() || k < 1) o.bad("--steps: expected A:B or A, load steps from 1, found \"" + *st + "\"");
            return k;
        };
        // Without a colon, substr(0, npos) is the whole text, so "4" gives first = last = 4. "3:7"
        // gives 3 and 7, while "3:" leaves an empty second half, which step refuses.
        fields.first = step(st->substr(0, colon));
        fields.last = colon == std::string::npos ? fields.first : step(st->substr(colon + 1));
        if (fields.last < fields.first) o.bad("--steps: " + *st + " runs backwards");
    }
    if (o.has("--every")) {
        // The result is dereferenced without a test of its own, so this line relies on the has()
        // around it.
        fields.every = *o.integer("--every");
        if (fields.every < 1) o.bad("--every: expected a count from 1, found " + std::to_string(fields.every));
    }
    // --steps and --every are left out of this test on purpose of their meaning: they choose load
    // steps and stay allowed with --no-fields.
    if (!fields.write && (fields.gauss_points || o.has("--encoding") || o.has("--times")))
        o.bad("--no-fields writes no fields series; --gauss-points, --encoding and --times describe it");
    microfields(out, {}, fields);
}

}  // namespace rom
