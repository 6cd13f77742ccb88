/*
 * Turns the command line into the four counts of a run and starts the computation in the current
 * folder. The counts settle in layers: the defaults, then with --model-counts what the folder
 * holds, then each number given explicitly. A later layer replaces an earlier one, so the order of
 * these steps matters. The input files themselves are read only after the counts have passed their
 * range checks.
 */
#include "cloudreel/cli.h"

#include "toolkit/cmdline.h"
#include "clouds/cloudreel.h"

namespace rom::cloud {

// The defaults appear here as plain text, so a changed default in Counts or a new option must be
// repeated by hand.
const char* const cloudreel_help =
    "Usage: cloudreel [OPTIONS]\n"
    "\n"
    "After rompoint, in the same folder: the strain clouds of phase 1, frame by\n"
    "frame for the first load steps. A frame holds the strain of every\n"
    "full-field point (from the modal strains of afull_1_<kkk>.dat) and of every\n"
    "sample point of the reduced model (aa_1_<kkk>.dat) for the mode\n"
    "coefficients of one line of xi.dat.\n"
    "\n"
    "Reads from the current folder: WW_1.dat (the weights of the sample points;\n"
    "the first must be positive, none negative), afull_1_<kkk>.dat and\n"
    "aa_1_<kkk>.dat for the modes kkk = 001, 002, ... and the first lines of\n"
    "xi.dat.\n"
    "\n"
    "Writes into the current folder, for the frames k (seven digits):\n"
    "  epsfull_<k>.dat   the strain (11, 22, sqrt(2) 12) of every full-field point\n"
    "  epsred_<k>.dat    the strain of every sample point and its marker size\n"
    "  ellipse1.dat, ellipse2.dat, ellipse3.dat\n"
    "                    the ellipses of the last frame's spread (one standard\n"
    "                    deviation) in its principal planes\n"
    "  gnuscript.gnu     the gnuplot script that plays the frames\n"
    "  ellipses_<k>.dat  every frame's own three ellipses (gnuplot index 0, 1, 2)\n"
    "  clouds.gnu        the frames with labelled axes, a title with the load\n"
    "                    step, a legend, views scaled to the clouds and every\n"
    "                    frame's ellipses; its head says how to draw it\n"
    "and on standard output the mean and the covariance of the last full-field\n"
    "cloud and two checks of its principal directions.\n"
    "\n"
    "Options (defaults: those of the default model):\n"
    "  --modes N         modes used (default 6)\n"
    "  --points M        sample points of phase 1 (default 10)\n"
    "  --full-points P   full-field points of phase 1 (default 10056)\n"
    "  --frames K        frames, the first K lines of xi.dat (default 10)\n"
    "  --model-counts    the counts of the model in this folder: its modes, the\n"
    "                    lines of aa_1_001.dat and of afull_1_001.dat, and 10\n"
    "                    frames or fewer where xi.dat is shorter (the options\n"
    "                    above override each)\n"
    "  --help            this text\n"
    "Without these options, a model with other counts is noted on standard error.\n"
    "\n"
    "Exit status: 0 done; 1 the computation stopped (a failed eigen-decomposition);\n"
    "2 a bad command line, or an input or output error (standard error names\n"
    "the file and the line, and what the counts need of a missing or short file).\n";

void cloudreel_main(const std::vector<std::string>& args, const Console& out, std::ostream& help, std::ostream& note) {
    const Options o("cloudreel", "", args, 0, {"--modes", "--points", "--full-points", "--frames"},
                    {"--help", "--model-counts"});
    // Help is answered before the counts are looked at, so it works in a folder without a model.
    if (o.has("--help")) {
        help << cloudreel_help;
        return;
    }
    Counts n;
    if (o.has("--model-counts")) {
        // Where a file is missing its count stays the default, and the read
        // below names the file.
        const Counts model = model_counts(".");
        if (model.modes > 0) n.modes = model.modes;
        if (model.points > 0) n.points = model.points;
        if (model.full > 0) n.full = model.full;
        // The file can only lower the frame count: with the default of 10, an xi.dat of 4 lines
        // gives 4 frames, one of 25 lines still gives 10.
        if (model.frames > 0 && model.frames < n.frames) n.frames = model.frames;
    }
    // An absent option keeps the value reached so far, and the range check covers that value too,
    // including one counted from the folder. With 12 modes in the folder, --model-counts --modes 4
    // ends at 4.
    const auto count = [&](const char* name, int& value, int max) {
        value = o.integer(name).value_or(value);
        if (value < 1 || value > max) o.bad(std::string(name) + ": expected a count from 1 to " + std::to_string(max));
    };
    count("--modes", n.modes, 999);            // three digits in the file names
    count("--points", n.points, 10000000);
    count("--full-points", n.full, 10000000);
    count("--frames", n.frames, 9999999);      // seven digits in the file names
    // Any count option, even one repeating a default, shows that the counts were chosen on purpose
    // and silences the note.
    const bool counts_given = o.has("--modes") || o.has("--points") || o.has("--full-points") || o.has("--frames") ||
                              o.has("--model-counts");
    // A null note drops only the remark on differing counts; cloudreel still counts the folder's
    // model for its reports of missing or short files.
    cloudreel(".", out, n, counts_given ? nullptr : &note);
}

}  // namespace rom::cloud
