// Bad inputs run through the real programs: for each, the fault, the exit
// status, the file and line the report must name, and which outputs the run
// may leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <tuple>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace romtest;

namespace {

// A line feed follows every line, the last one included, and an empty list gives an empty text.
// The cutting mutations build on this: what they keep ends in a complete line, so a missing final
// line end is there only when a caller adds text after it, as cut_in_line does.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

using Spoil = std::function<void(const fs::path&)>;

// Mutations of one file of the model folder.
Spoil removed(std::string f) {
    // The name is captured by value because the returned function outlives this call: it sits in a
    // case table and runs much later, inside the test. Removing a file that does not exist is no
    // error for fs::remove, so a misspelled name would leave the folder unspoiled and show up only
    // as an unexpected exit status.
    return [f](const fs::path& d) { fs::remove(d / f); };
}
// With an empty text the file still exists but holds no lines. That is another fault than a
// missing file, and the "modeldata empty" case expects a report about the title line instead of a
// failed open.
Spoil replaced(std::string f, std::string text) {
    return [f, text](const fs::path& d) { write_file(d / f, text); };
}
Spoil appended(std::string f, std::string text) {
    // Nothing is put between the old content and the new text. If the file ends in a line feed,
    // "\n" adds a blank line; if it did not, the same text would merely complete its last line.
    // The old content is read before write_file is entered, so reading and writing the same path
    // do not collide.
    return [f, text](const fs::path& d) { write_file(d / f, read_file(d / f) + text); };
}
// Line n (1-based) replaced by `text`.
Spoil line_set(std::string f, int n, std::string text) {
    return [f, n, text](const fs::path& d) {
        auto l = lines_of(read_file(d / f));
        // The number counts from 1 like the numbers in the reports, so a case can name the same
        // line in its mutation and its expectation. A line the file does not have throws out of
        // at() and fails the test, and so does n = 0, whose index wraps to a huge value.
        l.at(static_cast<std::size_t>(n - 1)) = text;
        write_file(d / f, joined(l));
    };
}
// The first `keep` lines, each with its line end.
Spoil cut_at_line_end(std::string f, int keep) {
    return [f, keep](const fs::path& d) {
        auto l = lines_of(read_file(d / f));
        // resize also grows: a count above the file's number of lines would append blank lines
        // instead of cutting, so keep must not exceed what the file has.
        l.resize(static_cast<std::size_t>(keep));
        write_file(d / f, joined(l));
    };
}
// The first n - 1 lines and the first half of line n, without a line end.
Spoil cut_in_line(std::string f, int n) {
    return [f, n](const fs::path& d) {
        auto l = lines_of(read_file(d / f));
        const std::string half = l.at(static_cast<std::size_t>(n - 1)).substr(0, l[n - 1].size() / 2);
        l.resize(static_cast<std::size_t>(n - 1));
        write_file(d / f, joined(l) + half);
    };
}
// The file has to go first, since a folder cannot be created under a name a file holds. For an
// output that does not exist yet the removal does nothing, so this also serves to block a result
// file's name before the run.
Spoil made_folder(std::string f) {
    return [f](const fs::path& d) {
        fs::remove(d / f);
        fs::create_directory(d / f);
    };
}

// Digits throughout, so the text has the form of a number and the reader can refuse it only for
// its length. The same string placed after the values of a line must be ignored, which separates
// the limit on a value from the length of a line.
const std::string k10MB(10'000'000, '7');

// One row of a case table. The test copies a good input folder, applies spoil to the copy, runs
// the program once and compares. The report is searched as a substring, so a row may hold just the
// part that sets its fault apart and leave out what depends on the data, such as a byte offset.
struct BadInput {
    std::string name;
    Spoil spoil;
    int status;          ///< expected exit status
    std::string report;  ///< must appear in the report on standard error ("" for status 0)
    // rompoint waits for a line on standard input before it runs, so the default supplies an empty
    // one. A row that sets this to "" makes the input end at once, which is a fault in itself.
    std::string stdin_text = "\n";
};
// GoogleTest finds this function through the argument's namespace when it describes a parameter.
// Without it a failure would show the raw bytes of the struct instead of the case name.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

// GoogleTest accepts only letters, digits and underscores in a parameter name and refuses
// duplicates within a suite. The free-text name therefore passes through case_name, and two rows
// of one table must still differ afterwards.
std::string test_name(const testing::TestParamInfo<BadInput>& info) { return case_name(info.param.name); }

// ---------------------------------------------------------------- rompoint

const char* const kModelFiles[] = {"nodes_micro.dat", "elements_micro.dat", "modes_micro.dat", "modeldata.dat",
                                   "WW_1.dat",        "WW_2.dat",           "aa_1_001.dat",    "aa_1_002.dat",
                                   "aa_1_003.dat",    "aa_2_001.dat",       "aa_2_002.dat",    "aa_2_003.dat"};

// Phase 10 on line 5 of elements_micro.dat, with modeldata.dat and weight
// files for ten phases: loading stops before anything is sized by the phase
// count.
void phase_ten(const fs::path& d) {
    // line_set only builds the mutation; the second pair of parentheses applies it at once. The
    // line reads element number, 1, phase, four nodes, so the third field is the one that becomes
    // 10.
    line_set("elements_micro.dat", 5, "5 1 10 6 7 11 10")(d);
    // The title and two lines for each phase, a sample-point count and a volume fraction: 5 lines
    // for phases 1 and 2, then 16 for phases 3 to 10, 21 in all. The added phases have no sample
    // points, so a weight file with a blank line is enough for them, and the phase number itself
    // is the one fault left.
    std::string md = "ten phases\n4\n0.8\n2\n0.1\n";
    for (int p = 3; p <= 10; ++p) {
        md += "0\n0.0\n";
        write_file(d / ("WW_" + std::to_string(p) + ".dat"), "\n");
    }
    write_file(d / "modeldata.dat", md);
}

// 1000 lines in modes_micro.dat, modal strain files of phase 1 for modes 1 to 999.
void mode_thousand(const fs::path& d) {
    const std::string mode = lines_of(read_file(d / "modes_micro.dat"))[0];
    std::string modes;
    for (int k = 1; k <= 1000; ++k) modes += mode + "\n";
    write_file(d / "modes_micro.dat", modes);
    const std::string aa = read_file(d / "aa_1_001.dat");
    // Modes 1 to 3 already have their files. Filling 004 to 999 leaves no missing file for the
    // program to report first, so the run has to reach mode 1000, whose number no longer fits the
    // three digits of the name.
    for (int k = 4; k <= 999; ++k) write_file(d / ("aa_1_" + rom::zero_padded(k, 3) + ".dat"), aa);
}

// 999 modes and 2^31 - 1 sample points: tens of terabytes of modal strains.
void terabytes(const fs::path& d) {
    const std::string mode = lines_of(read_file(d / "modes_micro.dat"))[0];
    std::string modes;
    for (int k = 1; k <= 999; ++k) modes += mode + "\n";
    write_file(d / "modes_micro.dat", modes);
    // The largest 32-bit integer passes the range check on the count, so the size is the only
    // fault. 2147483647 points times 999 modes times 3 strain components times 8 bytes is about
    // 5.15e13 bytes, the 5.15e+04 GB the report must give.
    line_set("modeldata.dat", 2, "2147483647")(d);
}

// Every line feed replaced by a carriage return.
Spoil cr_only(std::string f) {
    return [f](const fs::path& d) {
        std::string t = read_file(d / f);
        for (char& c : t)
            if (c == '\n') c = '\r';
        write_file(d / f, t);
    };
}

// 20000 nodes (only the first 16 used) and 100000 modes of one value each.
void short_modes(const fs::path& d) {
    std::string nodes = read_file(d / "nodes_micro.dat");
    for (int n = 17; n <= 20000; ++n) nodes += std::to_string(n) + " 0 0.5 0.5\n";
    write_file(d / "nodes_micro.dat", nodes);
    std::string modes;
    for (int k = 0; k < 100000; ++k) modes += "0\n";
    write_file(d / "modes_micro.dat", modes);
}

// Rows with status 0 carry an empty report because a successful run must print nothing on standard
// error. They mark the border of each check: damage that the formats allow, beside similar damage
// that is refused.
std::vector<BadInput> rompoint_cases() {
    std::vector<BadInput> v;
    // The name in the report must be the file's own, so the twelve rows also show that each model
    // file is really opened by a load of this folder.
    for (const char* f : kModelFiles) v.push_back({std::string("missing ") + f, removed(f), 2, std::string(f) + ": cannot open for reading"});

    // Cut short inside a line: the counted files then lack a value of their
    // last line, the others end before their reads are complete.
    v.push_back({"nodes cut in line 2", cut_in_line("nodes_micro.dat", 2), 2,
                 "nodes_micro.dat:2: the file ends after 2 lines, the last without a line end, while reading node 2 of 2: 1 of the 2 counted lines were read"});
    // Half of "8 0 1.0 0.3333333333333333" still holds four numbers: a cut
    // inside the last value of a line cannot be told from a shorter value.
    v.push_back({"nodes cut inside the last value of line 8", cut_in_line("nodes_micro.dat", 8), 0, ""});
    // The number of elements is the file's line count, and a half line counts as one. The cut file
    // therefore claims five elements and fails on the fifth, although the whole file has nine.
    v.push_back({"elements cut in line 5", cut_in_line("elements_micro.dat", 5), 2,
                 "elements_micro.dat:5: the file ends after 5 lines, the last without a line end, while reading element 5 of 5"});
    // 32 values are two for each of the 16 nodes. The number of modes comes from this file's
    // lines, the length of a mode from the node file.
    v.push_back({"modes cut in line 2", cut_in_line("modes_micro.dat", 2), 2,
                 "modes_micro.dat:2: the file ends after 2 lines, the last without a line end, while reading mode 2 of 2 (32 values)"});
    v.push_back({"modeldata cut in line 3", cut_in_line("modeldata.dat", 3), 2,
                 "modeldata.dat:4: the file ends after 3 lines, the last without a line end, while reading the sample-point count of phase 2 (modeldata.dat needs 5 lines for 2 phases)"});
    v.push_back({"WW_1 cut in line 2", cut_in_line("WW_1.dat", 2), 2,
                 "WW_1.dat:1: the file ends after 2 lines, the last without a line end, while reading the 4 weights of phase 1"});
    v.push_back({"WW_2 cut in line 1", cut_in_line("WW_2.dat", 1), 2,
                 "WW_2.dat:1: the file ends after 1 line, the last without a line end, while reading the 2 weights of phase 2"});
    // Half of this line stops right after the "e" of its second value. The reader therefore
    // objects to the spelling of the value, where the two files below lack a value and are
    // reported as ending early.
    v.push_back({"aa_1_001 cut in line 2", cut_in_line("aa_1_001.dat", 2), 2,
                 "aa_1_001.dat:2: expected a real number, found \"-1.734723475976807e\""});
    for (const char* f : {"aa_1_002.dat", "aa_1_003.dat"})
        v.push_back({std::string(f) + " cut in line 2", cut_in_line(f, 2), 2,
                     std::string(f) + ":2: the file ends after 2 lines, the last without a line end, while reading sample point 2 of 4"});
    // Half of "0.0 1.1058862159352145e-17 -0.24873046839462024" ends in a bare exponent.
    v.push_back({"aa_2_001 cut in line 2", cut_in_line("aa_2_001.dat", 2), 2,
                 "aa_2_001.dat:2: expected a real number, found \"1.1058862159352145e\""});
    for (const char* f : {"aa_2_002.dat", "aa_2_003.dat"})
        v.push_back({std::string(f) + " cut in line 2", cut_in_line(f, 2), 2,
                     std::string(f) + ":2: the file ends after 2 lines, the last without a line end, while reading sample point 2 of 2"});

    // Cut short at a line end. A shorter counted file is a smaller model, and
    // nothing checks the counts against each other: these runs succeed.
    v.push_back({"nodes cut after line 8", cut_at_line_end("nodes_micro.dat", 8), 0, ""});
    // The weights and modal strains of phase 2 stay in the folder, and the run ignores them.
    // Surplus files of a mode are treated differently: the next case must be refused because a
    // modal strain file for a third mode lies beside two modes.
    v.push_back({"elements cut after line 4", cut_at_line_end("elements_micro.dat", 4), 0, ""});  // one phase left
    // A modes file cut at a line end beside the modal strains of all its modes.
    v.push_back({"modes cut after line 2", cut_at_line_end("modes_micro.dat", 2), 2,
                 "modes_micro.dat: 2 modes (its line count), but aa_1_003.dat is beside it: the modal strains of phase 1 "
                 "are there for 3 modes (aa_1_001.dat to aa_1_003.dat); the model's files do not belong together"});
    v.push_back({"modeldata cut after line 3", cut_at_line_end("modeldata.dat", 3), 2,
                 "modeldata.dat:4: the file ends after 3 lines while reading the sample-point count of phase 2 (modeldata.dat needs 5 lines for 2 phases)"});
    v.push_back({"modeldata cut after the title", cut_at_line_end("modeldata.dat", 1), 2,
                 "modeldata.dat:2: the file ends after 1 line while reading the sample-point count of phase 1"});
    v.push_back({"modeldata empty", replaced("modeldata.dat", ""), 2,
                 "modeldata.dat:1: the file ends after 0 lines while reading the title line"});
    v.push_back({"WW_1 cut after line 2", cut_at_line_end("WW_1.dat", 2), 2,
                 "WW_1.dat:1: the file ends after 2 lines while reading the 4 weights of phase 1"});
    v.push_back({"WW_2 cut after line 1", cut_at_line_end("WW_2.dat", 1), 2,
                 "WW_2.dat:1: the file ends after 1 line while reading the 2 weights of phase 2"});
    for (const char* f : {"aa_1_001.dat", "aa_1_002.dat", "aa_1_003.dat"})
        v.push_back({std::string(f) + " cut after line 2", cut_at_line_end(f, 2), 2,
                     std::string(f) + ":3: the file ends after 2 lines while reading sample point 3 of 4"});
    for (const char* f : {"aa_2_001.dat", "aa_2_002.dat", "aa_2_003.dat"})
        v.push_back({std::string(f) + " cut after line 1", cut_at_line_end(f, 1), 2,
                     std::string(f) + ":2: the file ends after 1 line while reading sample point 2 of 2"});

    // A trailing blank line counts as a line of the counted files.
    v.push_back({"nodes trailing blank line", appended("nodes_micro.dat", "\n"), 2,
                 "nodes_micro.dat:17: the file ends after 17 lines while reading node 17 of 17: 16 of the 17 counted "
                 "lines were read; the file ends with a blank line, which the line count includes: remove trailing blank lines"});
    // A line of blanks counts as blank too, not just an empty one, so the hint about trailing
    // blank lines has to appear here as well.
    v.push_back({"elements trailing blank line", appended("elements_micro.dat", "   \n"), 2,
                 "elements_micro.dat:10: the file ends after 10 lines while reading element 10 of 10: 9 of the 10 counted "
                 "lines were read; the file ends with a blank line"});
    v.push_back({"modes trailing blank line", appended("modes_micro.dat", "\n"), 2,
                 "modes_micro.dat:4: the file ends after 4 lines while reading mode 4 of 4 (32 values): 3 of the 4 counted "
                 "lines were read; the file ends with a blank line"});
    v.push_back({"WW_1 trailing blank line", appended("WW_1.dat", "\n"), 0, ""});  // lines after the values are ignored
    v.push_back({"aa_2_003 trailing blank line", appended("aa_2_003.dat", "\n"), 0, ""});

    // Values that are not numbers of the kind the field needs.
    v.push_back({"word in a real", line_set("nodes_micro.dat", 3, "3 0 0.66abc 0.0"), 2,
                 "nodes_micro.dat:3: expected a real number, found \"0.66abc\""});
    v.push_back({"word for a real", line_set("WW_2.dat", 2, "half"), 2, "WW_2.dat:2: expected a real number, found \"half\""});
    v.push_back({"word in an integer", line_set("elements_micro.dat", 2, "2 1 1 2 three 7 6"), 2,
                 "elements_micro.dat:2: expected an integer, found \"three\""});
    // An integer field takes no decimal point, even where the value is whole: "1.0" is refused,
    // not rounded to phase 1.
    v.push_back({"real for the phase number", line_set("elements_micro.dat", 4, "4 1 1.0 5 6 10 9"), 2,
                 "elements_micro.dat:4: expected an integer, found \"1.0\""});
    v.push_back({"real for a sample count", line_set("modeldata.dat", 4, "2e0 sample points"), 2,
                 "modeldata.dat:4: expected an integer, found \"2e0\""});
    // 4294967296 is 2 to the power 32 and would become 0 if it were cut to 32 bits, a count that
    // could pass as valid. The next case is one below the smallest 32-bit integer and would wrap
    // to the largest. Both must be caught while the text is converted.
    v.push_back({"integer above the 32-bit range", line_set("modeldata.dat", 2, "4294967296"), 2,
                 "modeldata.dat:2: integer outside the 32-bit range, found \"4294967296\""});
    v.push_back({"integer below the 32-bit range", line_set("elements_micro.dat", 7, "7 1 1 9 10 14 -2147483649"), 2,
                 "elements_micro.dat:7: integer outside the 32-bit range, found \"-2147483649\""});
    v.push_back({"empty value between commas", line_set("aa_1_002.dat", 3, "0.1,,0.2,0.3"), 2,
                 "aa_1_002.dat:3: empty value between separators, found \",\""});
    v.push_back({"comma starting a line", line_set("WW_2.dat", 1, ",0.5"), 2, "WW_2.dat:1: empty value between separators"});
    v.push_back({"slash before the values", line_set("WW_1.dat", 2, "/ 0.25"), 2,
                 "WW_1.dat:2: a slash ends the read before its values are complete, found \"/\""});
    // A slash stops the read wherever it stands, so it is an error only while values are still
    // missing. Here two of three have been read; in "0.1 0.2 0.3 / comment" two lines below all
    // three are there and the rest of the line is ignored.
    v.push_back({"slash inside a line", line_set("aa_1_003.dat", 1, "0.1 0.2 / 0.3"), 2,
                 "aa_1_003.dat:1: a slash ends the read before its values are complete"});
    v.push_back({"slash after the values", line_set("aa_1_003.dat", 1, "0.1 0.2 0.3 / comment"), 0, ""});

    // Bytes that are no text.
    v.push_back({"NUL inside a number", line_set("WW_1.dat", 3, std::string("0.2\0" "5", 5)), 2,
                 "WW_1.dat:3: expected a real number, found \"0.2\\x005\""});
    // The report spells bytes that cannot be printed as \x00 and so on, which keeps it one
    // readable line whatever the file contains.
    v.push_back({"a line of NUL bytes", line_set("nodes_micro.dat", 5, std::string(8, '\0')), 2,
                 "nodes_micro.dat:5: expected a real number, found \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\""});
    // The explicit length 7 keeps the two NUL bytes; built from the literal alone, the string
    // would end after "ti". The title is read as text and not as a value, so its bytes do not
    // matter and the run succeeds.
    v.push_back({"NUL bytes in the title line", line_set("modeldata.dat", 1, std::string("ti\0\0tle", 7)), 0, ""});
    // The second byte, 0x28, is an ordinary parenthesis. The report escapes the first byte and
    // prints the second as it is, so the quoted text mixes both forms.
    v.push_back({"invalid UTF-8", line_set("aa_2_001.dat", 1, "\xc3\x28 0.0 0.1"), 2,
                 "aa_2_001.dat:1: expected a real number, found \"\\xc3(\""});
    // The literal is split after \xbf because a hexadecimal escape takes in all the hexadecimal
    // digits that follow it, and the "1" would become part of the escape.
    v.push_back({"byte order mark", line_set("nodes_micro.dat", 1, "\xef\xbb\xbf" "1 0 0.0 0.0"), 2,
                 "nodes_micro.dat:1: expected a real number, found \"\\xef\\xbb\\xbf1\""});
    // A carriage return in front of a line feed is accepted, so files with such line ends load
    // normally. The cases further down refuse carriage returns that stand alone.
    v.push_back({"carriage returns", line_set("nodes_micro.dat", 2, "2 0 0.3333333333333333 0.0\r"), 0, ""});

    // Lines of 10 MB: a value that long is refused; blanks or ignored text that long are not.
    v.push_back({"10 MB value", line_set("aa_1_002.dat", 2, k10MB + " 0 0"), 2,
                 "aa_1_002.dat:2: value longer than 4096 characters, found \"7777777777"});
    v.push_back({"10 MB of blanks before the values", line_set("nodes_micro.dat", 6, std::string(10'000'000, ' ') + "6 0 0.3333333333333333 0.3333333333333333"), 0, ""});
    v.push_back({"10 MB after the values", line_set("aa_1_001.dat", 2, "0.0 -1.734723475976807e-18 0.09986855881630953 " + k10MB), 0, ""});

    // Sizes that cannot be had or named.
    v.push_back({"counts needing terabytes", terabytes, 2,
                 "modeldata.dat:2: the 2147483647 sample points of phase 1 need 5.15e+04 GB, more memory than can be had"});
    v.push_back({"phase 10", phase_ten, 2, "elements_micro.dat:5: phase 10: no file name can be formed for it"});
    // Found by fuzzing: a phase table of two billion entries was allocated first.
    v.push_back({"phase 2147483647", line_set("elements_micro.dat", 5, "5 1 2147483647 6 7 11 10"), 2,
                 "elements_micro.dat:5: phase 10: no file name can be formed for it (WW_<p>.dat and aa_<p>_<kkk>.dat "
                 "take one digit, so phases 1 to 9); this line has the largest phase number, 2147483647"});
    v.push_back({"mode 1000", mode_thousand, 2, "modes_micro.dat:1000: mode 1000: no file name can be formed for it"});

    // The mutation does nothing, since the fault lies outside the folder. The final "" replaces
    // the default line on standard input, so the program meets the end of input instead of its
    // start signal.
    v.push_back({"empty standard input", [](const fs::path&) {}, 2,
                 "standard input: end of input while waiting for the line that starts the run", ""});

    // Line ends of carriage returns alone would make each file one line.
    for (const char* f : {"modes_micro.dat", "elements_micro.dat", "WW_1.dat", "modeldata.dat"})
        v.push_back({std::string("carriage returns only in ") + f, cr_only(f), 2,
                     std::string(f) + ":1: the lines end in carriage returns without line feeds (the first at byte "});
    // Values a model cannot hold: refused like an integer outside its range.
    v.push_back({"1e999 in a node", line_set("nodes_micro.dat", 3, "3 0 1e999 0.0"), 2,
                 "nodes_micro.dat:3: a value beyond the range of a double, found \"1e999\""});
    v.push_back({"NaN weight", line_set("WW_2.dat", 1, "nan"), 2, "WW_2.dat:1: expected a finite real number, found \"nan\""});
    v.push_back({"infinite modal strain", line_set("aa_1_002.dat", 2, "0.1 -Infinity 0.3"), 2,
                 "aa_1_002.dat:2: expected a finite real number, found \"-Infinity\""});
    // The line also has too few values, four where a mode needs 32. A value is checked as soon as
    // it is read, so "inf" is reported before the read would run on into the next line.
    v.push_back({"infinite mode value", line_set("modes_micro.dat", 2, "1 2 3 inf"), 2,
                 "modes_micro.dat:2: expected a finite real number, found \"inf\""});
    v.push_back({"1e400 volume fraction", line_set("modeldata.dat", 3, "1e400"), 2,
                 "modeldata.dat:3: a value beyond the range of a double, found \"1e400\""});
    // Files that are no regular files would block (a FIFO) or never end (/dev/zero).
    v.push_back({"FIFO as a model file", [](const fs::path& d) { fs::remove(d / "WW_1.dat"); ::mkfifo((d / "WW_1.dat").c_str(), 0600); },
                 2, "WW_1.dat: cannot open for reading: it is a FIFO, not a regular file"});
    // The file in the folder is a symbolic link, so the type that counts is that of its target.
    // Judging the link itself would miss the endless device behind it.
    v.push_back({"/dev/zero as a model file", [](const fs::path& d) { fs::remove(d / "aa_2_001.dat"); fs::create_symlink("/dev/zero", d / "aa_2_001.dat"); },
                 2, "aa_2_001.dat: cannot open for reading: it is a character device, not a regular file"});
    // The lines of this file are counted as well as read, so the check of the file type has to
    // come before either, or the run would hang on the FIFO.
    v.push_back({"FIFO as a counted file", [](const fs::path& d) { fs::remove(d / "modes_micro.dat"); ::mkfifo((d / "modes_micro.dat").c_str(), 0600); },
                 2, "modes_micro.dat: cannot open for reading: it is a FIFO, not a regular file"});
    // 100000 lines of one value each on a cell of 20000 nodes: the modes are
    // held as they are read, so the short file is reported, not 32 GB allocated.
    v.push_back({"modes of one-value lines", short_modes, 2,
                 "modes_micro.dat:80001: the file ends after 100000 lines while reading mode 3 of 100000 (40000 values): 2 of the 100000 counted lines were read"});
    return v;
}

class RompointBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(RompointBadInput, StatusReportAndNoResultFiles) {
    const BadInput& c = GetParam();
    TempDir d;
    // A fresh copy for each case keeps the golden data untouched and stops the damage of one case
    // from reaching the next.
    romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d.path());
    c.spoil(d.path());
    const auto r = run("rompoint", d.path(), c.stdin_text);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
        // One line more than xi.dat, because the stress file starts with a line that belongs to no
        // load step and then has one for each of the 80. The whole length is checked so that an
        // accepted oddity cannot quietly shorten the run.
        EXPECT_EQ(lines_of(read_file(d / "sigeps.dat")).size(), 81u);
        EXPECT_EQ(lines_of(read_file(d / "xi.dat")).size(), 80u);
        return;
    }
    // One report line, naming the program, the file and the line.
    EXPECT_EQ(r.err.rfind("rompoint: ", 0), 0u) << r.err;
    // The complete report goes into the failure message, since the search alone would not show
    // what the program said instead.
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    // The first line feed must also be the last character: exactly one line, properly ended. The
    // check of the prefix above has to stay with this one, as an empty report would satisfy this
    // comparison (both sides wrap to the same value).
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out.find("istp="), std::string::npos);
    // The result files are opened after loading: a failed load leaves none.
    EXPECT_FALSE(fs::exists(d / "sigeps.dat"));
    EXPECT_FALSE(fs::exists(d / "xi.dat"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RompointBadInput, testing::ValuesIn(rompoint_cases()), test_name);

TEST(RompointBadOutput, ResultFileThatCannotBeOpenedIsNamed) {
    // Root may write anywhere, so a folder in the file's place is what cannot be opened.
    {
        TempDir d;
        romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d.path());
        made_folder("xi.dat")(d.path());
        const auto r = run("rompoint", d.path(), "\n");
        EXPECT_EQ(r.status, 2);
        // rfind with position 0 looks at the start of the text and nowhere else, so this is a test
        // for a prefix. The folder stands under the final name although the data go to a .part
        // file, so the final name has to be examined when the output is opened.
        EXPECT_EQ(r.err.rfind("rompoint: xi.dat: cannot open for writing", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(d / "sigeps.dat"));  // xi.dat is opened first
    }
    {
        TempDir d;
        romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d.path());
        made_folder("sigeps.dat")(d.path());
        const auto r = run("rompoint", d.path(), "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("rompoint: sigeps.dat: cannot open for writing", 0), 0u) << r.err;
        // An output error publishes nothing: xi.dat was opened, and stays its .part file.
        EXPECT_EQ(read_file(d / "xi.dat.part"), "");
        EXPECT_FALSE(fs::exists(d / "xi.dat"));
    }
}

// --------------------------------------------------------------- cloudreel

const fs::path kCloudInput = romtest::data_dir() / "golden" / "cloud" / "input";

// Fourteen inputs: one weight file, two files for each of six modes, and xi.dat. Each gives a row
// with the file missing and a row with it cut at a line end; the cases after the loop are written
// out singly.
std::vector<BadInput> cloudreel_cases() {
    std::vector<std::string> inputs{"WW_1.dat"};
    for (int j = 1; j <= 6; ++j) {
        inputs.push_back("afull_1_00" + std::to_string(j) + ".dat");
        inputs.push_back("aa_1_00" + std::to_string(j) + ".dat");
    }
    inputs.push_back("xi.dat");
    std::vector<BadInput> v;
    for (const auto& f : inputs) {
        v.push_back({"missing " + f, removed(f), 2, f + ": cannot open for reading"});
        // Every input is read to a fixed count, so any cut ends a read early.
        const int n = f.rfind("afull", 0) == 0 ? 5028 : 5;
        v.push_back({f + " cut after line " + std::to_string(n), cut_at_line_end(f, n), 2,
                     f + ": end of file after " + std::to_string(n) + " lines"});
    }
    v.push_back({"WW_1 cut in line 5", cut_in_line("WW_1.dat", 5), 2, "WW_1.dat: end of file after 4 lines"});
    v.push_back({"afull cut in line 5028", cut_in_line("afull_1_004.dat", 5028), 2,
                 "afull_1_004.dat: end of file after 5027 lines: the read from line 5028 needs 3 values"});
    v.push_back({"aa cut in line 5", cut_in_line("aa_1_006.dat", 5), 2, "aa_1_006.dat: end of file after 4 lines"});
    v.push_back({"xi cut in line 5", cut_in_line("xi.dat", 5), 2, "xi.dat: end of file after 4 lines"});
    v.push_back({"word in a number", line_set("afull_1_002.dat", 77, "0.1 0.2e-3x 0.3"), 2,
                 "afull_1_002.dat:77: expected a real number, found \"0.2e-3x\""});
    v.push_back({"empty value between commas", line_set("xi.dat", 3, "1,2,,3,4,5,6"), 2, "xi.dat:3: empty value between separators"});
    v.push_back({"slash", line_set("aa_1_003.dat", 2, "0.1 / 0.3"), 2, "aa_1_003.dat:2: a slash ends the read"});
    v.push_back({"NUL bytes", line_set("xi.dat", 6, std::string(40, '\0')), 2, "xi.dat:6: expected a real number, found \"\\x00"});
    v.push_back({"invalid UTF-8", line_set("WW_1.dat", 2, "\xff\xfe"), 2, "WW_1.dat:2: expected a real number, found \"\\xff\\xfe\""});
    // The two values in front are good, so the overlong one is met as the third value on the line
    // rather than at its start.
    v.push_back({"10 MB value", line_set("afull_1_006.dat", 10056, "1 2 " + k10MB), 2,
                 "afull_1_006.dat:10056: value longer than 4096 characters"});
    // Weights that would make marker sizes infinite or not a number.
    v.push_back({"infinite first weight", line_set("WW_1.dat", 1, "Infinity"), 2,
                 "WW_1.dat:1: expected a finite real number, found \"Infinity\""});
    v.push_back({"NaN weight", line_set("WW_1.dat", 4, "NaN"), 2, "WW_1.dat:4: expected a finite real number, found \"NaN\""});
    v.push_back({"1e999 modal strain", line_set("afull_1_003.dat", 9, "0 1e999 0"), 2,
                 "afull_1_003.dat:9: a value beyond the range of a double, found \"1e999\""});
    v.push_back({"carriage returns only", cr_only("xi.dat"), 2, "xi.dat:1: the lines end in carriage returns without line feeds"});
    v.push_back({"FIFO as an input", [](const fs::path& d) { fs::remove(d / "aa_1_005.dat"); ::mkfifo((d / "aa_1_005.dat").c_str(), 0600); },
                 2, "aa_1_005.dat: cannot open for reading: it is a FIFO, not a regular file"});
    return v;
}

class CloudreelBadInput : public testing::TestWithParam<BadInput> {};

// There is no branch for success, since every row of this table expects status 2. A row with
// status 0 would need checks of the output files like those in the rompoint test.
TEST_P(CloudreelBadInput, StatusReportAndNoOutputFile) {
    const BadInput& c = GetParam();
    TempDir d;
    romtest::copy_folder(kCloudInput, d.path());
    c.spoil(d.path());
    // The listing is taken after the damage and before the run. Files the case removed or replaced
    // are thus part of the starting state, and a difference afterwards, a leftover .part file
    // included, comes from the program.
    const auto before = files_in(d.path());
    const auto r = run("cloudreel", d.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("cloudreel: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
    // All input is read before the first output file is opened.
    EXPECT_EQ(files_in(d.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudreelBadInput, testing::ValuesIn(cloudreel_cases()), test_name);

TEST(CloudreelBadOutput, OutputFileThatCannotBeOpenedIsNamed) {
    TempDir d;
    romtest::copy_folder(kCloudInput, d.path());
    // Each frame writes its full cloud first and its reduced cloud second, so blocking the reduced
    // file of frame 1 stops the run between the two.
    made_folder("epsred_0000001.dat")(d.path());
    const auto r = run("cloudreel", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("cloudreel: epsred_0000001.dat: cannot open for writing", 0), 0u) << r.err;
    // The full cloud of frame 1 came first and is complete, left as its .part file.
    EXPECT_EQ(lines_of(read_file(d / "epsfull_0000001.dat.part")).size(), 10056u);
    EXPECT_FALSE(fs::exists(d / "epsfull_0000001.dat"));
    EXPECT_FALSE(fs::exists(d / "epsfull_0000002.dat"));
}

}  // namespace

namespace {

// ------------------------------------------------------------- microfields

void microfields_input(const fs::path& d) {
    const fs::path g = romtest::data_dir() / "golden" / "tiny3m";
    romtest::copy_folder(g / "input", d);
    // microfields works on the results of a rompoint run, so the stored results are placed beside
    // the model. copy_file refuses to replace an existing file, which means the input folder must
    // not contain these two names itself.
    fs::copy_file(g / "expected" / "xi.dat", d / "xi.dat");
    fs::copy_file(g / "expected" / "sigeps.dat", d / "sigeps.dat");
}

std::vector<BadInput> microfields_cases() {
    std::vector<BadInput> v;
    for (const std::string f : {"nodes_micro.dat", "elements_micro.dat", "modes_micro.dat", "modeldata.dat", "WW_1.dat",
                                "aa_2_003.dat", "xi.dat", "sigeps.dat"})
        v.push_back({"missing " + f, removed(f), 2, f + ": cannot open for reading"});
    v.push_back({"model file cut in line 2", cut_in_line("nodes_micro.dat", 2), 2,
                 "nodes_micro.dat:2: the file ends after 2 lines, the last without a line end, while reading node 2 of 2"});
    // The model has 16 nodes and the last of the four node numbers becomes 99. The expected text
    // gives the element, the position within it and the allowed range, since the line number alone
    // would not say which entry is wrong.
    v.push_back({"node number out of range", line_set("elements_micro.dat", 3, "3 1 1 3 4 8 99"), 2,
                 "elements_micro.dat:3: element 3 refers to node 99 (its node 4), outside 1..16"});
    // xi.dat sets the number of steps, so a cut at a line end is a shorter run.
    v.push_back({"xi cut in line 40", cut_in_line("xi.dat", 40), 2,
                 "xi.dat:40: the file ends while reading the 3 mode coefficients of load step 40 of 40 counted lines"});
    // The good file has 80 lines. The blank one is counted as well, so the run takes itself to
    // have 81 steps and finds no coefficients for the last.
    v.push_back({"xi trailing blank line", appended("xi.dat", "\n"), 2,
                 "xi.dat:81: the file ends while reading the 3 mode coefficients of load step 81 of 81 counted lines"});
    // This file does not decide the number of steps. With 80 lines in xi.dat it must have 81, so a
    // cut at a line end is an error here, where the same cut in xi.dat would just make a shorter
    // run.
    v.push_back({"sigeps cut after line 40", cut_at_line_end("sigeps.dat", 40), 2,
                 "sigeps.dat:41: the file ends before line 41 has its 6 values, but it needs 81 lines"});
    v.push_back({"sigeps cut in line 40", cut_in_line("sigeps.dat", 40), 2,
                 "sigeps.dat:40: the file ends before line 40 has its 6 values, but it needs 81 lines"});
    v.push_back({"word in a number", line_set("xi.dat", 12, " 1.0 2.0 x3"), 2, "xi.dat:12: expected a real number, found \"x3\""});
    v.push_back({"empty value between commas", line_set("sigeps.dat", 5, "1,,2,3,4,5,6"), 2, "sigeps.dat:5: empty value between separators"});
    v.push_back({"slash", line_set("xi.dat", 3, "1 / 2 3"), 2, "xi.dat:3: a slash ends the read"});
    v.push_back({"NUL bytes", line_set("sigeps.dat", 7, std::string(20, '\0')), 2, "sigeps.dat:7: expected a real number, found \"\\x00"});
    v.push_back({"invalid UTF-8", line_set("xi.dat", 1, "\x80 1 2"), 2, "xi.dat:1: expected a real number, found \"\\x80\""});
    v.push_back({"10 MB value", line_set("sigeps.dat", 80, k10MB), 2, "sigeps.dat:80: value longer than 4096 characters"});
    v.push_back({"carriage returns only", cr_only("sigeps.dat"), 2, "sigeps.dat:1: the lines end in carriage returns without line feeds"});
    v.push_back({"1e999 coefficient", line_set("xi.dat", 7, "1 1e999 3"), 2, "xi.dat:7: a value beyond the range of a double"});
    v.push_back({"/dev/zero as xi.dat", [](const fs::path& d) { fs::remove(d / "xi.dat"); fs::create_symlink("/dev/zero", d / "xi.dat"); },
                 2, "xi.dat: cannot open for reading: it is a character device, not a regular file"});
    return v;
}

class MicrofieldsBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(MicrofieldsBadInput, StatusReportAndNoStepFile) {
    const BadInput& c = GetParam();
    TempDir d;
    microfields_input(d.path());
    c.spoil(d.path());
    // The copy, the damage and this listing have to stay in this order, or the changes made by the
    // case itself would be taken for output of the program.
    const auto before = files_in(d.path());
    const auto r = run("microfields", d.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("microfields: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out.find("Wrote"), std::string::npos) << r.out;
    // Every input is read before the first step file is written.
    EXPECT_EQ(files_in(d.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrofieldsBadInput, testing::ValuesIn(microfields_cases()), test_name);

TEST(MicrofieldsBadOutput, StepFileThatCannotBeOpenedIsNamed) {
    TempDir d;
    microfields_input(d.path());
    made_folder("output_0000003.vtu")(d.path());
    const auto r = run("microfields", d.path());
    EXPECT_EQ(r.status, 2);
    // The whole text is compared, the system's reason included, so an additional line or a
    // different reason fails the test.
    EXPECT_EQ(r.err, "microfields: output_0000003.vtu: cannot open for writing: Is a directory\n");
    // Steps 1 and 2 are complete, left as .part files beside the previous set.
    const std::string step2 = read_file(d / "output_0000002.vtu.part");
    // The closing tag and its line feed are 11 characters. A file that ends this way was written
    // to its end, though it was not renamed.
    EXPECT_EQ(step2.substr(step2.size() - 11), "</VTKFile>\n");
    EXPECT_FALSE(fs::exists(d / "output_0000002.vtu"));
    EXPECT_FALSE(fs::exists(d / "output_0000004.vtu"));
    EXPECT_FALSE(fs::exists(d / "output.pvd"));
}

TEST(MicrofieldsStop, SingularElementKeepsCompleteLines) {
    // Nodes 6, 7, 10 and 11 at the origin collapse element 5 to a point: an
    // element Jacobian cannot be inverted while the strains of step 1 are
    // formed, after the displacements are written.
    TempDir d;
    microfields_input(d.path());
    // Line n of the file holds node n, so the number goes back in front of the new coordinates and
    // the numbering stays intact. All four corners of one element are moved, so its area becomes
    // zero.
    for (const int n : {6, 7, 10, 11}) line_set("nodes_micro.dat", n, std::to_string(n) + " 0 0.0 0.0")(d.path());
    const auto r = run("microfields", d.path());
    // Status 1 is a stop of the computation, status 2 a fault of input or output. A computation
    // stop is told on standard output as the last line, so standard error stays empty.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), " ERROR: Problems in computing inverse. STOP2!");
    // After a computation stop the unfinished step file is found under its final name, unlike
    // after an output error, where it keeps the .part name. It ends at a line boundary inside the
    // document, without its closing tags.
    const std::string vtu = read_file(d / "output_0000001.vtu");
    const auto lines = lines_of(vtu);
    ASSERT_EQ(lines.size(), 20u) << vtu;
    EXPECT_EQ(lines.back(), "</PointData>");
    EXPECT_EQ(vtu.back(), '\n');
    EXPECT_FALSE(fs::exists(d / "output_0000002.vtu"));
    EXPECT_FALSE(fs::exists(d / "output.pvd"));
}

}  // namespace

namespace {

// A stop of the computation (status 1) keeps what was written before it,
// each file ending with a complete line.
TEST(CloudreelStop, EigenFailureKeepsTheFramesComplete) {
    TempDir d;
    romtest::copy_folder(kCloudInput, d.path());
    // A NaN coefficient in the last frame makes its covariance NaN, which
    // the eigen-decomposition refuses.
    auto xi = lines_of(read_file(d / "xi.dat"));
    xi[9] = " nan" + xi[9].substr(xi[9].find(' ', 1));
    write_file(d / "xi.dat", joined(xi));
    const auto r = run("cloudreel", d.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 6u) << r.out;
    EXPECT_EQ(out[1], " vrnc=");
    EXPECT_EQ(out[5].rfind(" Smthn wrong in", 0), 0u) << out[5];
    for (int k = 1; k <= 10; ++k) {
        const std::string n = rom::zero_padded(k, 7);
        // Frame 10 is included although its covariance is the one that fails: its points are
        // written before the decomposition is tried. The full cloud has 10056 lines and the
        // reduced one 10.
        for (const auto& [file, count] : {std::pair{"epsfull_" + n + ".dat", 10056u}, std::pair{"epsred_" + n + ".dat", 10u}}) {
            const std::string text = read_file(d / file);
            EXPECT_EQ(lines_of(text).size(), count) << file;
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n') << file;
        }
    }
    for (const char* f : {"ellipse1.dat", "ellipse2.dat", "ellipse3.dat", "gnuscript.gnu"}) EXPECT_FALSE(fs::exists(d / f)) << f;
}

}  // namespace

// ------------------------------------------- console failures and signals

namespace {

// Descriptors are not negative, so -1 cannot be mistaken for one that is to be passed on.
constexpr int kClosed = -1;

// Starts `program` in `cwd` with standard input from `in`, standard output on
// descriptor `out` (kClosed: closed) and standard error into `err`.
pid_t spawn(const std::string& program, const fs::path& cwd, const std::vector<std::string>& args, const fs::path& in,
            int out, const fs::path& err) {
    // The child changes its folder before it starts the program and opens its files. A relative
    // program path would be looked up in the new folder, and relative names for in and err would
    // be taken from there too.
    const std::string exe = (romtest::bin_dir() / program).string();
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // execv wants a list of pointers to modifiable characters with a null pointer at its end.
        // The pointers refer to the strings in all, which stay alive until the program image is
        // replaced.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // _exit leaves without flushing the buffers and running the exit handlers the child
        // inherited from the test program, which would otherwise act twice. The codes 120, 121 and
        // 127 lie outside the statuses expected of the programs, so a failed start cannot pass for
        // an expected result.
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        const int i = ::open(in.c_str(), O_RDONLY), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || e < 0) ::_exit(121);
        ::dup2(i, 0);
        ::dup2(e, 2);
        // Standard output is closed only after both files have been opened. An open takes the
        // lowest free number, so with descriptor 1 already free one of them could have landed
        // there and the program would not find its output closed.
        if (out == kClosed)
            ::close(1);
        else
            ::dup2(out, 1);
        ::close(i);
        ::close(e);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Exit statuses go up to 255, so deaths by signal are moved to 1000 and above and cannot be
    // confused with them: SIGTERM, number 15, gives 1015. A child that ended in neither way gives
    // -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : -1;
}

// The name is kept apart from the program because one program can appear with a particular
// command, as rvereduce does with its mesh command. setup fills the working folder before the
// start.
struct ConsoleCase {
    std::string name, program;
    std::vector<std::string> args;
    std::function<void(const fs::path&)> setup;
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

void rompoint_folder(const fs::path& d) { romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d); }

// These names go into the test names without passing through case_name, so they may contain
// letters, digits and underscores and nothing else. rvereduce needs no input files here, since its
// mesh command makes the mesh itself.
std::vector<ConsoleCase> console_cases() {
    return {
        {"rompoint", "rompoint", {}, rompoint_folder},
        {"cloudreel", "cloudreel", {}, [](const fs::path& d) { romtest::copy_folder(kCloudInput, d); }},
        {"microfields", "microfields", {}, microfields_input},
        {"rvereduce_mesh", "rvereduce", {"mesh", "--cells", "4"}, [](const fs::path&) {}},
    };
}

enum class Out { Full, Closed, ClosedPipe };
struct ConsoleFault {
    Out out;
    // The system's text for the error that a write meets in this situation. It is compared
    // literally as the end of the report.
    std::string why;
};

class ConsoleFailure : public testing::TestWithParam<std::tuple<ConsoleCase, ConsoleFault>> {};

std::string console_case_name(const testing::TestParamInfo<std::tuple<ConsoleCase, ConsoleFault>>& info) {
    const Out o = std::get<1>(info.param).out;
    // The suffix tells the three faults apart, so the four programs give twelve different test
    // names. A new value of Out would need its own suffix, as anything that is neither Full nor
    // Closed is named "_pipe".
    return std::get<0>(info.param).name + (o == Out::Full ? "_full" : o == Out::Closed ? "_closed" : "_pipe");
}

// Standard output on a full device, closed, or a pipe whose reader is gone:
// the figures printed there are lost, so the run fails with status 2 and
// says so on standard error; no result file takes descriptor 1.
TEST_P(ConsoleFailure, IsAnOutputError) {
    const auto& [c, fault] = GetParam();
    // Two folders, because the test later goes through everything in the working folder: the
    // captured standard error and the prepared input must not be among the files it examines.
    TempDir d, io;
    c.setup(d.path());
    write_file(io / "in", "\n");
    int out = kClosed, keep = -1;
    // This device can be opened like a file but refuses the data with "no space left", so the
    // failure appears at the write and not at the open.
    if (fault.out == Out::Full) out = ::open("/dev/full", O_WRONLY);
    if (fault.out == Out::ClosedPipe) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::close(p[0]);
        // The reading end was closed before the child starts, so no process holds it and the first
        // write fails. By default such a write also raises SIGPIPE; the test expects an ordinary
        // exit with status 2, so the signal must not end the program.
        out = keep = p[1];
    }
    const pid_t pid = spawn(c.program, d.path(), c.args, io / "in", out, io / "err");
    if (out >= 0) ::close(out);
    (void)keep;
    EXPECT_EQ(wait_status(pid), 2);
    EXPECT_EQ(read_file(io / "err"), c.program + ": standard output: write failed: " + fault.why + "\n");
    for (const auto& e : fs::directory_iterator(d.path())) {
        const std::string text = read_file(e.path());
        EXPECT_EQ(text.find(" contains "), std::string::npos) << e.path();  // no console line in a result file
        // A .part name would mean a result that was begun and neither published nor removed.
        // Losing the console must not leave one behind.
        EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
}

// The product of four programs and three faults. A program added to console_cases is tested
// against all of the faults without further work here.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleFailure,
                         testing::Combine(testing::ValuesIn(console_cases()),
                                          testing::Values(ConsoleFault{Out::Full, "No space left on device"},
                                                          ConsoleFault{Out::Closed, "Bad file descriptor"},
                                                          ConsoleFault{Out::ClosedPipe, "Broken pipe"})),
                         console_case_name);

TEST(StandardInput, FolderIsReportedAsSuch) {
    TempDir d;
    rompoint_folder(d.path());
    // A folder can be opened for reading, so the start succeeds and the error comes with the first
    // read. The program must report that reason instead of treating the input as ended.
    const pid_t pid = spawn("rompoint", d.path(), {}, d.path(), ::open("/dev/null", O_WRONLY), d / "err");
    EXPECT_EQ(wait_status(pid), 2);
    EXPECT_EQ(read_file(d / "err"), "rompoint: standard input: cannot be read: Is a directory\n");
}

// Lines of a growing file, once it has stopped growing for a while (the
// program blocks on its console, which nobody reads).
std::size_t settled_lines(const fs::path& f) {
    // Looks every 50 ms, at most 400 times, which is 20 s. The file counts as settled after four
    // looks in a row with the same number of lines, and that number must not be zero, so a file
    // not yet created does not end the wait. When the time is up the last count is returned all
    // the same.
    std::size_t last = 0;
    int still = 0;
    for (int i = 0; i < 400 && still < 4; ++i) {
        ::usleep(50000);
        const std::size_t n = fs::exists(f) ? lines_of(read_file(f)).size() : 0;
        still = n == last && n > 0 ? still + 1 : 0;
        last = n;
    }
    return last;
}

// Lines of a growing file once the program writing it waits on its full
// console pipe (it cannot go on: the count is final however loaded the
// machine is); 0 if it never blocks within 30 s.
std::size_t blocked_lines(pid_t pid, const fs::path& f) {
    // On Linux /proc/<pid>/wchan names the kernel function a process sleeps in. Searching for part
    // of the name also accepts variants with a prefix. The file is opened anew for each look to
    // get the current state, and a process that has gone gives an empty text, which does not
    // match.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream w("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        std::getline(w, where);
        if (where.find("pipe_write") != std::string::npos) return fs::exists(f) ? lines_of(read_file(f)).size() : 0;
        ::usleep(10000);
    }
    return 0;
}

// A pipe that nobody reads, one page large: the program blocks on it.
int blocking_pipe(int& read_end) {
    // The writing end is returned and the reading end handed out through the parameter. The caller
    // has to keep the reading end open without reading until the child is dead: once it is closed,
    // a write would fail instead of waiting, and the program would not stop in the middle of its
    // work.
    int p[2];
    if (::pipe(p) != 0) return -1;
    ::fcntl(p[1], F_SETPIPE_SZ, 4096);
    read_end = p[0];
    return p[1];
}

class Killed : public testing::TestWithParam<int> {};

std::string signal_name(const testing::TestParamInfo<int>& info) {
    // Whatever is neither SIGTERM nor SIGINT is named SIGKILL, so a further signal in the list
    // below needs an entry here to avoid two tests of the same name.
    return info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGKILL";
}

// A run killed while it writes leaves the previous results whole and its
// own finished steps, complete lines, in the .part files.
TEST_P(Killed, RompointKeepsThePreviousResultsAndItsFinishedSteps) {
    TempDir d, io;
    rompoint_folder(d.path());
    // Texts that no run would produce, so a result file that was replaced, cut or added to is
    // recognised by a plain comparison.
    write_file(d / "xi.dat", "previous xi\n");
    write_file(d / "sigeps.dat", "previous sigeps\n");
    write_file(io / "in", "\n");
    int reader = -1;
    const int out = blocking_pipe(reader);
    const pid_t pid = spawn("rompoint", d.path(), {}, io / "in", out, io / "err");
    ::close(out);
    // The count has to be taken before the signal, while the program is stuck in its write. The
    // contents checked later must then match it exactly.
    const std::size_t steps = blocked_lines(pid, d / "xi.dat.part");
    ::kill(pid, GetParam());
    EXPECT_EQ(wait_status(pid), 1000 + GetParam());
    ::close(reader);
    // The limits show that the run was caught in its middle: some steps done, the 80 of a full run
    // not reached. A program that never blocked gives 0 here and fails as well.
    EXPECT_GE(steps, 10u);
    EXPECT_LT(steps, 80u);
    EXPECT_EQ(read_file(d / "xi.dat"), "previous xi\n");
    EXPECT_EQ(read_file(d / "sigeps.dat"), "previous sigeps\n");
    const std::string xi = read_file(d / "xi.dat.part"), sigeps = read_file(d / "sigeps.dat.part");
    const auto expected_xi = lines_of(read_file(romtest::data_dir() / "golden" / "tiny3m" / "expected" / "xi.dat"));
    const auto expected_sigeps = lines_of(read_file(romtest::data_dir() / "golden" / "tiny3m" / "expected" / "sigeps.dat"));
    const auto xil = lines_of(xi), sigepsl = lines_of(sigeps);
    ASSERT_EQ(xil.size(), steps);
    // The extra line is the one in front of the first load step. SIGKILL gives a program no chance
    // to empty its buffers, so equal progress in both files means that a step's lines had been
    // handed to the system before the kill.
    ASSERT_EQ(sigepsl.size(), steps + 1);
    EXPECT_EQ(xi.back(), '\n');
    EXPECT_EQ(sigeps.back(), '\n');
    for (std::size_t k = 0; k < steps; ++k) EXPECT_EQ(xil[k], expected_xi[k]) << k;
    for (std::size_t k = 0; k <= steps; ++k) EXPECT_EQ(sigepsl[k], expected_sigeps[k]) << k;
}

// The step files and output.pvd of microfields are replaced together: a
// killed rerun leaves the previous set as it was.
TEST_P(Killed, MicrofieldsKeepsThePreviousSet) {
    TempDir d, io;
    microfields_input(d.path());
    // 2000 steps: more console lines than the pipe and the stream's buffer hold.
    auto xi = lines_of(read_file(d / "xi.dat"));
    auto sigeps = lines_of(read_file(d / "sigeps.dat"));
    // The first line belongs to no step and goes in once; then the 80 steps are repeated 25 times.
    // With k % 80 the index runs from 0 to 79 in xi.dat and, shifted by one, from 1 to 80 in
    // sigeps.dat. This gives 2000 and 2001 lines, the relation microfields insists on.
    std::string x, s = sigeps[0] + "\n";
    for (int k = 0; k < 2000; ++k) {
        x += xi[static_cast<std::size_t>(k % 80)] + "\n";
        s += sigeps[static_cast<std::size_t>(1 + k % 80)] + "\n";
    }
    write_file(d / "xi.dat", x);
    write_file(d / "sigeps.dat", s);
    write_file(d / "output.pvd", "previous collection\n");
    write_file(d / "output_0000001.vtu", "previous step 1\n");
    write_file(io / "in", "");
    int reader = -1;
    const int out = blocking_pipe(reader);
    const pid_t pid = spawn("microfields", d.path(), {}, io / "in", out, io / "err");
    ::close(out);
    // The returned count is not needed; the call serves to wait. Once the file of step 2 exists
    // and has stopped growing, step 1 must be finished, which the last check relies on.
    settled_lines(d / "output_0000002.vtu.part");
    ::kill(pid, GetParam());
    EXPECT_EQ(wait_status(pid), 1000 + GetParam());
    ::close(reader);
    EXPECT_EQ(read_file(d / "output.pvd"), "previous collection\n");
    EXPECT_EQ(read_file(d / "output_0000001.vtu"), "previous step 1\n");
    // No earlier file of this name was placed, so its absence shows that step 2 was not published,
    // even though its .part file was under way.
    EXPECT_FALSE(fs::exists(d / "output_0000002.vtu"));
    const std::string step1 = read_file(d / "output_0000001.vtu.part");
    EXPECT_EQ(step1.substr(step1.size() - 11), "</VTKFile>\n");
}

// SIGKILL cannot be caught, so it proves that the protection of the old results does not depend on
// a signal handler. The other two must behave the same way.
INSTANTIATE_TEST_SUITE_P(Signals, Killed, testing::Values(SIGTERM, SIGINT, SIGKILL),
                         signal_name);

}  // namespace

// ---------------------------------------------------------------- rvereduce

namespace {

// Like BadInput, with a command line of its own for each row, because rvereduce has several
// commands and some faults lie in the options alone. Those rows use a mutation that does nothing.
struct RveBadInput {
    std::string name;
    Spoil spoil;
    std::string args;    ///< the command run on the spoiled folder
    int status;
    std::string report;  ///< must appear in the report on standard error
};
void PrintTo(const RveBadInput& b, std::ostream* os) { *os << b.name; }

std::string rve_name(const testing::TestParamInfo<RveBadInput>& info) { return case_name(info.param.name); }

// The phase of every element of phase `from` set to `to`.
Spoil phase_moved(int from, int to) {
    // Each line is taken apart into its seven integers and written again with single blanks. The
    // second field is written as 1 whatever was read. Moving phase 2 to 3 leaves the numbers 1 and
    // 3 in use, the gap the program must refuse.
    return [from, to](const fs::path& d) {
        std::string out;
        for (const auto& l : lines_of(read_file(d / "elements_micro.dat"))) {
            std::istringstream in(l);
            long e, one, p, a, b, c, q;
            in >> e >> one >> p >> a >> b >> c >> q;
            out += std::to_string(e) + " 1 " + std::to_string(p == from ? to : p) + " " + std::to_string(a) + " " +
                   std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(q) + "\n";
        }
        write_file(d / "elements_micro.dat", out);
    };
}

// Two steps keep the command short should a fault slip through. solve writes sigeps_full.dat,
// whose absence the test takes as the sign that nothing was solved.
const std::string kSolve = "solve --steps 2 --quiet --no-snapshots";

std::vector<RveBadInput> rvereduce_cases() {
    std::vector<RveBadInput> v;
    // The mesh of --cells 4 --radius 0.3: 25 nodes, 16 elements, 4 of phase 2.
    v.push_back({"node of no element", appended("nodes_micro.dat", "26 0 0.5 0.5\n"), kSolve, 2,
                 "nodes_micro.dat:26: node 26 at (0.5, 0.5) belongs to no element"});
    v.push_back({"element listed twice", appended("elements_micro.dat", "17 1 1 2 3 8 7\n"), kSolve, 2,
                 "elements_micro.dat:17: element 17 has the nodes of element 2 (line 2): an element listed twice"});
    // 8 7 2 3 is the same round trip as 2 3 8 7, started at the opposite corner. The comparison
    // must not depend on which corner comes first.
    v.push_back({"element listed twice, nodes turned", appended("elements_micro.dat", "17 1 1 8 7 2 3\n"), kSolve, 2,
                 "elements_micro.dat:17: element 17 has the nodes of element 2 (line 2)"});
    v.push_back({"empty phase between used ones", phase_moved(2, 3), kSolve, 2,
                 "elements_micro.dat: phase 2 has no element, but phase 3 has (line 11): number the phases from 1 without a gap"});
    v.push_back({"phase 0", line_set("elements_micro.dat", 3, "3 1 0 3 4 9 8"), kSolve, 2,
                 "elements_micro.dat:3: element 3 has phase 0: phases are numbered from 1"});
    v.push_back({"infinite coordinate", line_set("nodes_micro.dat", 7, "7 0 inf 0.25"), kSolve, 2,
                 "nodes_micro.dat:7: expected a finite real number, found \"inf\""});
    v.push_back({"NaN coordinate", line_set("nodes_micro.dat", 7, "7 0 0.25 NaN"), kSolve, 2,
                 "nodes_micro.dat:7: expected a finite real number, found \"NaN\""});
    v.push_back({"1e999 coordinate", line_set("nodes_micro.dat", 7, "7 0 1e999 0.25"), kSolve, 2,
                 "nodes_micro.dat:7: a value beyond the range of a double, found \"1e999\""});
    // A single stray node stretches the cell to 1e9 by 1. The tolerance grows with the size and
    // reaches 10, more than the whole height, so opposite edges could no longer be told apart. The
    // report names the node because it, not the mesh as a whole, is what the user has to correct.
    v.push_back({"huge coordinate", line_set("nodes_micro.dat", 7, "7 0 1e9 0.25"), kSolve, 2,
                 "nodes_micro.dat: the nodes span a cell of 1e+09 by 1, too slender to pair its edges (tolerance 10); "
                 "node 7 at (1e+09, 0.25) lies at its far end"});
    v.push_back({"huge coordinate in train", line_set("nodes_micro.dat", 9, "9 0 0.75 -1e12"), "train --steps 2 --quiet", 2,
                 "node 9 at (0.75, -1e+12) lies at its far end"});
    v.push_back({"carriage returns only", cr_only("nodes_micro.dat"), kSolve, 2,
                 "nodes_micro.dat:1: the lines end in carriage returns without line feeds"});
    v.push_back({"FIFO as the element file", [](const fs::path& d) { fs::remove(d / "elements_micro.dat"); ::mkfifo((d / "elements_micro.dat").c_str(), 0600); },
                 kSolve, 2, "elements_micro.dat: cannot open for reading: it is a FIFO, not a regular file"});
    // Sizes beyond 32 bits or beyond memory, refused before anything is allocated.
    v.push_back({"cells beyond 32 bits", [](const fs::path&) {}, "mesh --cells 65536 --radius 0.1", 2,
                 "--cells 65536: 4295098369 nodes, more than the 2147483647 a mesh file can count (at most --cells 46339)"});
    // A mesh of n by n cells has (n + 1) squared nodes. For 46339 that is 46340 squared,
    // 2147395600, just below the 32-bit limit, while one cell more per side would exceed it. This
    // case therefore passes the counting check that 65536 fails, and must be stopped by the check
    // on memory.
    v.push_back({"cells beyond memory", [](const fs::path&) {}, "mesh --cells 46339 --fraction 0.2", 2,
                 "--cells 46339: the mesh of 2147395600 nodes and 2147302921 elements need "});
    // Three strain components of 8 bytes for each of two billion steps make 48 GB. The refusal has
    // to come from this product, before an allocation is tried.
    v.push_back({"steps beyond memory", [](const fs::path&) {}, "solve --quiet --steps 2000000000", 2,
                 "--steps 2000000000: the strains of 2000000000 steps need 48 GB, more memory than can be had"});
    // Outputs that are inputs or each other, refused before anything is written.
    const Spoil path_file = [](const fs::path& d) { write_file(d / "p.dat", "0.001 0 0\n0.002 0 0\n"); };
    v.push_back({"train's outputs one file", [](const fs::path&) {}, "train --quiet --steps 2 --snapshots x.bin --stresses x.bin", 2,
                 "--stresses x.bin: the same file as --snapshots (x.bin): give each output a file of its own"});
    v.push_back({"train over the mesh", [](const fs::path&) {}, "train --quiet --steps 2 --snapshots nodes_micro.dat", 2,
                 "--snapshots nodes_micro.dat: the same file as the mesh's nodes (nodes_micro.dat), which is read: give "
                 "the output another name"});
    // The names differ, so the comparison must be made on the file they lead to. Otherwise the
    // output would be written through the link over the mesh being read.
    v.push_back({"train over the mesh through a link",
                 [](const fs::path& d) { fs::create_symlink("elements_micro.dat", d / "e.bin"); },
                 "train --quiet --steps 2 --stresses e.bin", 2,
                 "--stresses e.bin: the same file as the mesh's elements (elements_micro.dat), which is read"});
    v.push_back({"train over its path", path_file, "train --quiet --path p.dat --snapshots p.dat", 2,
                 "--snapshots p.dat: the same file as --path (p.dat), which is read"});
    // The same file under two spellings, "p.dat" and "./p.dat". Comparing the option texts would
    // let this pass.
    v.push_back({"solve over its path", path_file, "solve --quiet --path p.dat --snapshots ./p.dat", 2,
                 "--snapshots ./p.dat: the same file as --path (p.dat), which is read"});
    // sigeps_full.dat is not mentioned on the command line as an output; it is the name solve uses
    // by itself. Names built into the program must take part in the comparison just like those
    // given as options.
    v.push_back({"solve's snapshots over its stresses", [](const fs::path&) {}, "solve --quiet --steps 2 --snapshots sigeps_full.dat", 2,
                 "--snapshots sigeps_full.dat: the same file as the stress record (sigeps_full.dat): give each output a "
                 "file of its own"});
    v.push_back({"compare with a folder without a model", [](const fs::path& d) { fs::create_directory(d / "m"); },
                 "compare --quiet --steps 2 --model m", 2,
                 "--model m: modes_micro.dat: cannot open for reading: No such file or directory"});
    v.push_back({"centre not finite", [](const fs::path&) {}, "mesh --cells 4 --centre inf,0.5", 2,
                 "mesh: --centre: expected a number, found \"inf\""});
    return v;
}

class RvereduceBadInput : public testing::TestWithParam<RveBadInput> {};

TEST_P(RvereduceBadInput, StatusAndReportBeforeSolving) {
    const RveBadInput& c = GetParam();
    TempDir d;
    // The mesh is made by the program itself and then damaged. ASSERT stops the test if this step
    // fails, since the later checks would otherwise describe a folder without a mesh.
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 4 --radius 0.3").status, 0);
    c.spoil(d.path());
    const auto r = run("rvereduce", d.path(), "", c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("rvereduce: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // None of the refused commands may get as far as writing the stress record, including those
    // whose fault is an output name and not the mesh.
    EXPECT_FALSE(fs::exists(d / "sigeps_full.dat"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RvereduceBadInput, testing::ValuesIn(rvereduce_cases()), rve_name);

// A centre outside the cell is its periodic image inside: the same mesh.
TEST(RvereduceMesh, CentreIsWrappedIntoTheCell) {
    TempDir a, b, c, d;
    ASSERT_EQ(run("rvereduce", a.path(), "", "mesh --quiet --cells 8 --radius 0.3 --centre 0.25,0.75").status, 0);
    // 5.25 less 5 is 0.25 and -3.25 plus 4 is 0.75. These numbers are exact in binary, so wrapping
    // introduces no rounding and the element files can be compared byte for byte.
    ASSERT_EQ(run("rvereduce", b.path(), "", "mesh --quiet --cells 8 --radius 0.3 --centre 5.25,-3.25").status, 0);
    EXPECT_EQ(read_file(a / "elements_micro.dat"), read_file(b / "elements_micro.dat"));
    // Far away, both are whole multiples of the cell: the corner.
    const auto r = run("rvereduce", c.path(), "", "mesh --cells 8 --radius 0.2 --centre 1e300,-1e300");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Infinity"), std::string::npos) << r.out;
    // Eight by eight cells are 64 elements, and 12 of them are 18.75 %. The disc around a corner
    // is continued through the periodic edges, so its pieces lie at all four corners of the cell.
    EXPECT_NE(r.out.find("Phase 2 (inclusion): 12 elements, radius= 0.2, volume fraction= 18.75 %\n"), std::string::npos)
        << r.out;
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 8 --radius 0.2 --centre 0,0").status, 0);
    EXPECT_EQ(read_file(c / "elements_micro.dat"), read_file(d / "elements_micro.dat"));
}

}  // namespace

// ------------------------------------------------------- training files

namespace {

// A training of two short paths on the 4 x 4 cell: 8 records of 25 nodes
// (snapshots of 53 doubles) and 64 Gauss points (stresses of 192 doubles).
const std::string kTrain = "train --quiet --steps 4 --direction 1,0,0 --direction 0,0,1 --amplitude 0.1";
// Works on the two files left by a kTrain run in the same folder, with one sample-point count for
// each of the two phases. The training has to come first.
const std::string kReduce = "reduce --quiet --modes 2 --points 4,4";

// Double `index` of record `record` (1-based, 0-based) of a record file set to v.
Spoil record_value(std::string f, std::size_t doubles, int record, std::size_t index, double v) {
    return [=](const fs::path& d) {
        std::string b = read_file(d / f);
        // A record file has 16 bytes in front, then records of equal length. For record 3 of 192
        // doubles and index 4 the offset is 16 + (2 * 192 + 4) * 8 = 3120, the second component of
        // Gauss point 2. A snapshot record has 3 strains followed by 2 values for each of 25
        // nodes, 53 in all. memcpy is used because the bytes of a string have no alignment for a
        // double.
        std::memcpy(b.data() + 16 + ((record - 1) * doubles + index) * sizeof(double), &v, sizeof v);
        write_file(d / f, b);
    };
}
// The last `n` bytes cut off.
Spoil cut_end(std::string f, std::size_t n) {
    return [=](const fs::path& d) {
        const std::string b = read_file(d / f);
        // n must not exceed the file's size: the subtraction would wrap to a huge count and the
        // file would stay whole. Cutting 16 bytes takes away the completion mark; the case with
        // 1536 more removes the size of one stress record, 192 doubles of 8 bytes.
        write_file(d / f, b.substr(0, b.size() - n));
    };
}

// There is no status field, because a training file that cannot be used gives status 2 in every
// row.
struct TrainingCase {
    std::string name;
    Spoil spoil;
    std::string report;
};
void PrintTo(const TrainingCase& c, std::ostream* os) { *os << c.name; }

std::vector<TrainingCase> training_cases() {
    // Values written straight into the binary records. A training that completes is not expected
    // to contain them, so they have to be planted.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    return {
        {"NaN stress", record_value("stresses_train.bin", 192, 3, 4, nan),
         "stresses_train.bin: record 3 (path 1 \"direction 1,0,0\", step 3): stress component 2 of Gauss point 2 is "
         "nan, not a finite number"},
        {"infinite fluctuation", record_value("snapshots_train.bin", 53, 6, 3 + 9, -inf),
         "snapshots_train.bin: record 6 (path 2 \"direction 0,0,1\", step 2): fluctuation 2 of node 5 is -inf, not a "
         "finite number"},
        {"NaN strain", record_value("snapshots_train.bin", 53, 1, 0, nan),
         "snapshots_train.bin: record 1 (path 1 \"direction 1,0,0\", step 1): strain component 1 is nan"},
        {"no completion mark", cut_end("snapshots_train.bin", 16),
         "snapshots_train.bin: the snapshot file has no completion mark: the run that wrote it did not finish"},
        {"a record short", cut_end("stresses_train.bin", 16 + 1536),
         "stresses_train.bin: the stress file has no completion mark"},
        {"damaged trailer", [](const fs::path& d) {
             std::string b = read_file(d / "stresses_train.bin");
             b[b.size() - 16] = 'x';  // the trailer's size
             write_file(d / "stresses_train.bin", b);
         },
         "stresses_train.bin: the stress file's trailer is damaged"},
        {"files of two trainings", [](const fs::path& d) {
             // The second training differs in its amplitude and has the same paths, steps and
             // mesh. Both pairs of files thus have the same sizes, and only the trailers reveal
             // that they do not belong together.
             ASSERT_EQ(run("rvereduce", d, "", "train --quiet --steps 4 --direction 1,0,0 --direction 0,0,1 "
                                               "--amplitude 0.2 --snapshots other.bin --stresses other_s.bin").status, 0);
             // The rename replaces the first training's snapshots and leaves its stresses in
             // place, which makes the mixed pair.
             fs::rename(d / "other.bin", d / "snapshots_train.bin");
         },
         "stresses_train.bin: made by another training than snapshots_train.bin (its trailer differs)"},
        {"folder as the snapshot file", [](const fs::path& d) {
             fs::remove(d / "snapshots_train.bin");
             fs::create_directory(d / "snapshots_train.bin");
         },
         "snapshots_train.bin: cannot open for reading: Is a directory"},
        {"FIFO as the stress file", [](const fs::path& d) {
             fs::remove(d / "stresses_train.bin");
             ::mkfifo((d / "stresses_train.bin").c_str(), 0600);
         },
         "stresses_train.bin: cannot open for reading: it is a FIFO, not a regular file"},
        {"a training that stopped", [](const fs::path& d) {
             // One iteration is not enough to converge, so this training ends with status 1. It
             // writes to the default names and replaces the good files of the run before it.
             // Without a --direction option the path is called "driver" in the report.
             ASSERT_EQ(run("rvereduce", d, "", "train --quiet --steps 4 --max-iter 1").status, 1);
         },
         "snapshots_train.bin: path 1 (driver) stopped after 0 converged steps: the training did not complete"},
    };
}

class TrainingFile : public testing::TestWithParam<TrainingCase> {};

TEST_P(TrainingFile, ReduceRefusesItAndWritesNoModel) {
    TempDir d;
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 4 --radius 0.3").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", kTrain).status, 0);
    // The order matters: mesh, complete training, then the damage. Up to this point the folder
    // would give a valid model, so the refusal below is due to the damage alone.
    GetParam().spoil(d.path());
    const auto r = run("rvereduce", d.path(), "", kReduce);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("rvereduce: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().report), std::string::npos) << r.err;
    // model.part is in the list too: not even a model under construction may remain, so a later
    // program cannot pick up half a model.
    for (const char* f : {"modes_micro.dat", "modeldata.dat", "WW_1.dat", "model.part"}) EXPECT_FALSE(fs::exists(d / f)) << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, TrainingFile, testing::ValuesIn(training_cases()),
                         [](const testing::TestParamInfo<TrainingCase>& i) { return case_name(i.param.name); });

// The stop names the path; the files say which path stopped.
TEST(TrainingFile, AStopNamesThePath) {
    TempDir d;
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 4 --radius 0.3").status, 0);
    // The first path has zero strain and converges even with one iteration, so the stop comes on
    // the second. A message that always named the first path would fail here.
    const auto r = run("rvereduce", d.path(), "", "train --quiet --steps 4 --max-iter 1 --direction 0,0,0 --direction 1,0,0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("STOP the full-field Newton iteration did not converge in step 1", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" on path direction 1,0,0"), std::string::npos) << r.err;
    // The reduction learns of the stop from the files alone, since it is a separate run. It must
    // refuse them and give the same path, by number and by name.
    const auto red = run("rvereduce", d.path(), "", kReduce);
    EXPECT_EQ(red.status, 2);
    EXPECT_NE(red.err.find("path 2 (direction 1,0,0) stopped after 0 converged steps"), std::string::npos) << red.err;
}

// Files of format 1 (no trailer) are read as before: the records alone.
TEST(TrainingFile, FormatOneIsReadAsBefore) {
    TempDir d;
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 4 --radius 0.3").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", kTrain).status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", kReduce).status, 0);
    // The model made from the complete files is kept as the reference for the comparison at the
    // end.
    const std::string model = read_file(d / "modes_micro.dat");
    // Bytes in one record of each file: 424 for 53 doubles and 1536 for 192. Both files are
    // converted, so the pair stays consistent.
    for (const auto& [f, record] : {std::pair{"snapshots_train.bin", 53u * 8}, std::pair{"stresses_train.bin", 192u * 8}}) {
        std::string b = read_file(d / f);
        // The eighth byte of the header holds the digit of the format. It has to change together
        // with the cut that follows: a file still marked with the newer format would be refused
        // for its missing completion mark.
        b[7] = '1';
        // Keeps the 16 bytes in front and the eight records, 3408 bytes for the snapshots and
        // 12304 for the stresses, and drops everything behind them.
        write_file(d / f, b.substr(0, 16 + 8 * record));
    }
    // Without this the comparison at the end could succeed on the file left by the first
    // reduction.
    fs::remove(d / "modes_micro.dat");
    const auto r = run("rvereduce", d.path(), "", "reduce --modes 2 --points 4,4");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Found 8 snapshots of 25 nodes and 64 Gauss points.\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(d / "modes_micro.dat"), model);
}

}  // namespace
