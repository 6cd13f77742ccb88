/*
 * Writes small model folders to temporary directories, loads them with setmicrostrctrvs and checks
 * the filled tables, the console text or the text of the error raised. write_model gives a valid
 * starting point, and most tests then overwrite or remove a few of its files before loading. load
 * hands back what was printed, while load_error turns a raised input error into text that can be
 * searched for file, line and cause. Golden folders supply comparisons with stored console output,
 * and the last tests cover how the marker line of modeldata.dat selects or refuses a model's
 * kinematics. Table indices start at 1.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/error.h"
#include "reduced/loader.h"
#include "testutil.h"

using namespace rom;
using romtest::TempDir;
using romtest::write_file;

namespace {

// A minimal valid model: 4 nodes, 2 elements, 1 mode, 2 phases, 2 + 1 points.
void write_model(const TempDir& d) {
    write_file(d / "nodes_micro.dat", "1 0 0.0 0.0\n2 0 1.0 0.0\n3 0 1.0 1.0\n4 0 0.0 1.0\n");
    // The third column is the phase and the last four are the nodes, so element 2 belongs to phase
    // 2. The largest phase number here decides how many phases the other files must describe.
    write_file(d / "elements_micro.dat", "1 1 1 1 2 3 4\n2 1 2 1 2 3 4\n");
    // One line is one mode: 4 nodes times 2 components make 8 values. A test that adds lines here
    // must also add the matching aa files.
    write_file(d / "modes_micro.dat", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8\n");
    // After the title come two lines per phase, the number of sample points and then the volume
    // fraction: 2 points at 0.75, 1 point at 0.25.
    write_file(d / "modeldata.dat", "title\n2\n0.75\n1\n0.25\n");
    write_file(d / "WW_1.dat", "0.5\n0.5\n");
    write_file(d / "WW_2.dat", "1.0\n");
    // The name holds the phase and the three-digit mode; the rows are sample points and the
    // columns strain components, so the 6 is read back as aa(2, 3, 1).
    write_file(d / "aa_1_001.dat", "1 2 3\n4 5 6\n");
    write_file(d / "aa_2_001.dat", "7 8 9\n");
}

// The model belongs to the caller, so a test can inspect it after the load or pass it in a second
// time.
std::string load(const TempDir& d, microstrctrvs& m) {
    std::ostringstream os;
    setmicrostrctrvs(m, 2, 4, Console(os), d.path());
    return os.str();
}

// The input error a load raises, or "" if it loads.
std::string load_error(const TempDir& d) {
    microstrctrvs m;
    try {
        load(d, m);
    } catch (const Error& e) {
        // These checks do not end the function, so the message is still returned and the caller's
        // comparison runs too. An exception of another type is not caught here and fails the test.
        EXPECT_EQ(e.kind(), ErrorKind::Input) << e.what();
        EXPECT_EQ(e.status(), 2);
        return e.what();
    }
    return "";
}

}  // namespace

// The parameter is a folder name under golden; its input folder is loaded and its
// expected/rompoint.stdout is the reference.
class GoldenLoad : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenLoad, ConsoleReportMatchesExpectedText) {
    const auto dir = romtest::data_dir() / "golden" / GetParam();
    microstrctrvs m;
    std::ostringstream os;
    setmicrostrctrvs(m, 2, 4, Console(os), dir / "input");
    // The expected output holds the banner (8 lines) first, then the loader's lines up to "istp=".
    std::istringstream exp(romtest::read_file(dir / "expected" / "rompoint.stdout"));
    std::string line, expected;
    // The stop is tested before the line is appended, so the " istp=" line itself stays out.
    // getline drops the line end, which is put back to match the console text.
    for (int i = 0; std::getline(exp, line); ++i) {
        if (line.rfind(" istp=", 0) == 0) break;
        if (i >= 8) expected += line + "\n";
    }
    EXPECT_EQ(os.str(), expected);
    EXPECT_EQ(m.nph, 2);
    EXPECT_TRUE(m.loaded);
}

INSTANTIATE_TEST_SUITE_P(Models, GoldenLoad, ::testing::Values("tiny3m", "g5"));

TEST(Loader, FillsEveryTableAsRead) {
    TempDir d;
    write_model(d);
    microstrctrvs m;
    load(d, m);
    EXPECT_EQ(m.nn, 1);
    EXPECT_EQ(m.numnpmic, 4);
    EXPECT_EQ(m.numelmic, 2);
    EXPECT_EQ(m.nph, 2);
    EXPECT_EQ(m.nenmic, 4);
    // Coordinates are stored as (component, node): the x of node 3 here and the y of node 4 below,
    // which would show a swapped order.
    EXPECT_EQ(m.xx(1, 3), 1.0);
    EXPECT_EQ(m.xx(2, 4), 1.0);
    EXPECT_EQ(m.els(2, 1), 2);
    EXPECT_EQ(m.mat(2), 2);
    EXPECT_EQ(m.psi(7, 1), 0.7);
    EXPECT_EQ(m.vf(2), 0.25);
    EXPECT_EQ(m.phase(1).M, 2);
    EXPECT_EQ((*m.phase(1).aa)(2, 3, 1), 6.0);
    EXPECT_EQ((*m.phase(2).aa)(1, 1, 1), 7.0);
    EXPECT_EQ((*m.phase(1).WW)(2), 0.5);
}

TEST(Loader, PhaseCountIsTheLargestPhaseNumberAndAtLeastOne) {
    const struct {
        const char* phases;
        // Negative and zero phase numbers do not lower the count below 1: "-4 0 -1" still gives
        // one phase.
        int nph;
    } cases[] = {{"1 3 2", 3}, {"0 0 0", 1}, {"-4 0 -1", 1}};
    for (const auto& c : cases) {
        TempDir d;
        write_model(d);
        std::istringstream ph(c.phases);
        std::string elements, mdata = "title\n";
        for (int e = 1; e <= 3; ++e) {
            int p;
            ph >> p;
            elements += std::to_string(e) + " 1 " + std::to_string(p) + " 1 2 3 4\n";
        }
        // Files are written for the expected number of phases, not for the numbers named by the
        // elements; "0 0 0" therefore still needs the files of phase 1. The fractions of three
        // phases add up to 1.5 here, and the load is expected to accept that.
        for (int p = 1; p <= c.nph; ++p) {
            mdata += "1\n0.5\n";
            write_file(d / ("WW_" + std::to_string(p) + ".dat"), "1\n");
            write_file(d / ("aa_" + std::to_string(p) + "_001.dat"), "1 2 3\n");
        }
        write_file(d / "elements_micro.dat", elements);
        write_file(d / "modeldata.dat", mdata);
        microstrctrvs m;
        load(d, m);
        EXPECT_EQ(m.nph, c.nph) << c.phases;
        // Two characters are enough for the first number of each case: "1 " gives 1, "0 " gives 0
        // and "-4" gives -4.
        EXPECT_EQ(m.mat(1), std::stoi(std::string(c.phases).substr(0, 2))) << "phase numbers are stored as read";
    }
}

TEST(Loader, LayoutFreedomAndExtraValuesAreIgnored) {
    TempDir a, b;
    write_model(a);
    write_model(b);
    // All weights on one line, extra values at line ends, extra lines after the needed ones.
    write_file(b / "WW_1.dat", "0.5 0.5 99\n17\n");
    // Once a line has given its needed values the rest is not parsed, so even a word such as "x"
    // does no harm. No line is added to this file, because its lines are counted as nodes and a
    // fifth would be read as one.
    write_file(b / "nodes_micro.dat", "1 0 0.0 0.0 9 9\n2 0 1.0 0.0 x\n3 0 1.0 1.0\n4 0 0.0 1.0\n");
    write_file(b / "elements_micro.dat", "1 1 1 1 2 3 4 5 6\n2 1 2 1 2 3 4 junk\n");
    write_file(b / "modes_micro.dat", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9\n");
    write_file(b / "modeldata.dat", "title\n2 sample points\n0.75 vf\n1\n0.25\nmore\nlines\n");
    write_file(b / "aa_1_001.dat", "1 2 3 4\n4 5 6\n7 7 7\n");
    microstrctrvs ma, mb;
    const std::string outa = load(a, ma), outb = load(b, mb);
    // The report prints the line counts of the mode, node and element files, so equal text also
    // shows that the variants left those counts unchanged.
    EXPECT_EQ(outa, outb);
    EXPECT_EQ(std::vector<double>(ma.psi.span().begin(), ma.psi.span().end()),
              std::vector<double>(mb.psi.span().begin(), mb.psi.span().end()));
    EXPECT_EQ(std::vector<double>(ma.phase(1).aa->span().begin(), ma.phase(1).aa->span().end()),
              std::vector<double>(mb.phase(1).aa->span().begin(), mb.phase(1).aa->span().end()));
    EXPECT_EQ((*mb.phase(1).WW)(2), 0.5);
}

TEST(Loader, ModesAreTheSameOnAnyNumberOfThreads) {
    // Lines that each hold a whole mode are parsed side by side; anything
    // else goes back to the reads one after the other. Either way the values
    // (or the report) are those of the reads in turn.
    const struct {
        const char* name;
        const char* modes;
        std::vector<double> psi;  // every mode's 8 values, or empty where the load fails
        const char* error;
    } cases[] = {
        {"a mode a line", "1 2 3 4 5 6 7 8\n2*9 3*1.5 0 0 -1 extra\n.1 .2 .3 .4 .5 .6 .7 .8",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 1.5, 1.5, 1.5, 0, 0, -1, .1, .2, .3, .4, .5, .6, .7, .8}, ""},
        {"a mode over two lines", "1 2 3 4 5 6 7 8\n1 2 3 4\n5 6 7 8\n",
         {}, "modes_micro.dat:4: the file ends after 3 lines while reading mode 3 of 3 (8 values): 2 of the 3 counted lines were read"},
        {"a blank line", "1 2 3 4 5 6 7 8\n\n1 2 3 4 5 6 7 8\n",
         {}, "modes_micro.dat:4: the file ends after 3 lines while reading mode 3 of 3 (8 values): 2 of the 3 counted lines were read"},
        {"a bad value", "1 2 3 4 5 6 7 8\n1 2 3 4 5 6 7 8\n1 2 3 x 5 6 7 8\n", {},
         "modes_micro.dat:3: expected a real number, found \"x\""},
    };
    for (const auto& c : cases) {
        // One thread gives the reads in turn and three share the modes; both must match the same
        // expected values or error text, including the line number.
        for (const int threads : {1, 3}) {
            TempDir d;
            write_model(d);
            write_file(d / "modes_micro.dat", c.modes);
            // Three modes need sample files 002 and 003 for both phases; write_model only supplies
            // 001. Without them the case that should load would stop on a missing file.
            for (int k = 2; k <= 3; ++k) {
                write_file(d / ("aa_1_00" + std::to_string(k) + ".dat"), "1 2 3\n4 5 6\n");
                write_file(d / ("aa_2_00" + std::to_string(k) + ".dat"), "7 8 9\n");
            }
            microstrctrvs m;
            std::ostringstream os;
            std::string error;
            try {
                setmicrostrctrvs(m, 2, 4, Console(os), d.path(), 0, threads);
            } catch (const Error& e) {
                error = e.what();
            }
            const std::string at = std::string(c.name) + ", " + std::to_string(threads) + " threads";
            if (c.psi.empty()) {
                // The expected text starts with the file name, so joining it to the folder gives
                // the full message with its path.
                EXPECT_EQ(error, (d.path() / c.error).string()) << at;
            } else {
                EXPECT_EQ(error, "") << at;
                EXPECT_EQ(std::vector<double>(m.psi.span().begin(), m.psi.span().end()), c.psi) << at;
            }
        }
    }
}

TEST(Loader, EmptyNodeFileGivesModesOfNoValues) {
    // Zero nodes make every mode a read of no values, which still takes one
    // line (found by fuzzing: the empty column of psi was out of bounds).
    TempDir d;
    write_model(d);
    write_file(d / "nodes_micro.dat", "");
    // Two lines make two modes, and the words in them are never parsed because no values are
    // wanted. The second mode is why the 002 sample files follow.
    write_file(d / "modes_micro.dat", "anything\nat all\n");
    write_file(d / "aa_1_002.dat", "1 2 3\n4 5 6\n");
    write_file(d / "aa_2_002.dat", "7 8 9\n");
    microstrctrvs m;
    load(d, m);
    EXPECT_EQ(m.numnpmic, 0);
    EXPECT_EQ(m.nn, 2);
    EXPECT_EQ(m.psi.size(), 0u);
    EXPECT_EQ(m.psi.column(2).size(), 0u);
}

TEST(Loader, ZeroAndNegativeSampleCounts) {
    TempDir d;
    write_model(d);
    write_file(d / "modeldata.dat", "title\n0\n0.75\n-3\n0.25\n");
    write_file(d / "WW_1.dat", "\n");  // a read of no values still needs a line
    write_file(d / "WW_2.dat", "\n");
    // Samples are read point by point, so with no points there is no read and an empty file is
    // enough, unlike the weights, which are one read per phase.
    write_file(d / "aa_1_001.dat", "");
    write_file(d / "aa_2_001.dat", "");
    microstrctrvs m;
    load(d, m);
    // The negative count is kept as read, while the table sized from it is empty; code that uses M
    // as a loop bound or a size must allow for this.
    EXPECT_EQ(m.phase(2).M, -3);
    EXPECT_EQ(m.phase(2).aa->size(), 0u);
}

TEST(Loader, InputErrorsNameTheFileAndLine) {
    // Each case changes the minimal model and names the texts the report holds.
    using Files = std::vector<std::pair<std::string, const char*>>;  // text nullptr: remove the file
    // The returned function captures its own copy of the list, since the argument is gone by the
    // time a case is run. The texts are kept as pointers, which holds because they are string
    // literals.
    const auto files = [](Files fs) {
        return [fs](const TempDir& d) {
            for (const auto& [file, text] : fs)
                if (text)
                    write_file(d / file, text);
                else
                    std::filesystem::remove(d / file);
        };
    };
    const struct {
        const char* name;
        std::function<void(const TempDir&)> change;
        // Fragments that must all occur in the message, in whatever order.
        std::vector<std::string> expect;
    } cases[] = {
        {"missing modes", files({{"modes_micro.dat", nullptr}}), {"modes_micro.dat: cannot open"}},
        {"missing weights", files({{"WW_2.dat", nullptr}}), {"WW_2.dat: cannot open"}},
        {"missing samples", files({{"aa_2_001.dat", nullptr}}), {"aa_2_001.dat: cannot open"}},
        {"bad real", files({{"nodes_micro.dat", "1 0 0.0 0.0\n2 0 1.0.0 0.0\n3 0 1 1\n4 0 0 1\n"}}),
         {"nodes_micro.dat:2: expected a real number, found \"1.0.0\""}},
        {"bad integer", files({{"elements_micro.dat", "1 1 1 1 2 3 4\n2 1 2.0 1 2 3 4\n"}}),
         {"elements_micro.dat:2: expected an integer, found \"2.0\""}},
        {"real count", files({{"modeldata.dat", "title\n2.5\n0.75\n1\n0.25\n"}}),
         {"modeldata.dat:2: expected an integer, found \"2.5\""}},
        {"short model data", files({{"modeldata.dat", "title\n2\n0.75\n"}}), {"modeldata.dat"}},
        {"short samples", files({{"aa_1_001.dat", "1 2 3\n4 5\n"}}), {"sample point 2 of 2"}},
        {"short weights", files({{"WW_1.dat", "0.5\n"}}), {"the 2 weights of phase 1"}},
        {"node outside 32 bits", files({{"elements_micro.dat", "1 1 1 1 2 3 4\n2 1 2 1 2 3 99999999999\n"}}),
         {"elements_micro.dat:2: integer outside the 32-bit range"}},
        {"empty value", files({{"aa_1_001.dat", "1,,3\n4 5 6\n"}}), {"aa_1_001.dat:1: empty value"}},
        {"trailing blank line", files({{"nodes_micro.dat", "1 0 0.0 0.0\n2 0 1.0 0.0\n3 0 1.0 1.0\n4 0 0.0 1.0\n\n"}}),
         {"nodes_micro.dat", "node 5 of 5", "4 of the 5 counted lines", "trailing blank line"}},
        {"no weight line for zero points",
         files({{"modeldata.dat", "title\n0\n0.75\n-3\n0.25\n"},
                {"WW_1.dat", ""},
                {"WW_2.dat", "\n"},
                {"aa_1_001.dat", ""},
                {"aa_2_001.dat", ""}}),
         {"WW_1.dat"}},
        {"counts needing terabytes", files({{"modeldata.dat", "title\n2000000000\n0.75\n1\n0.25\n"}}),
         {"modeldata.dat", "more memory than can be had"}},
        {"phase ten",
         [](const TempDir& d) {
             // Ten complete phases in the model data, so that the name of phase 10 is the only
             // obstacle meant. Sample files for phases 3 to 9 are not written, so the expected
             // report has to come before the load asks for them.
             std::string mdata = "title\n";
             for (int p = 1; p <= 10; ++p) {
                 mdata += "1\n0.1\n";
                 write_file(d / ("WW_" + std::to_string(p) + ".dat"), "1\n");
             }
             write_file(d / "modeldata.dat", mdata);
             write_file(d / "elements_micro.dat", "1 1 1 1 2 3 4\n2 1 10 1 2 3 4\n");
         },
         {"phase 10: no file name can be formed"}},
        {"mode thousand",
         [](const TempDir& d) {
             std::string modes;
             // A thousand lines make a thousand modes, one more than three digits can number.
             // Phase 1 gets all files up to 999, so the load gets as far as the name for mode
             // 1000.
             for (int k = 1; k <= 1000; ++k) modes += "0 0 0 0 0 0 0 0\n";
             write_file(d / "modes_micro.dat", modes);
             for (int k = 1; k <= 999; ++k)
                 write_file(d / ("aa_1_" + zero_padded(k, 3) + ".dat"), "1 2 3\n4 5 6\n");
         },
         {"mode 1000: no file name can be formed"}},
    };
    for (const auto& c : cases) {
        TempDir d;
        write_model(d);
        c.change(d);
        const std::string e = load_error(d);
        // A model that loads after all gives "", in which no fragment is found, so that case fails
        // too.
        for (const std::string& part : c.expect) EXPECT_NE(e.find(part), std::string::npos) << c.name << ": " << e;
    }
}

TEST(Loader, SecondLoadIntoTheSameModelIsRefused) {
    TempDir d;
    write_model(d);
    microstrctrvs m;
    load(d, m);
    try {
        load(d, m);
        // FAIL returns from the test, so the handler below sees only an error raised by the load.
        FAIL() << "second load accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.status(), 2);
        EXPECT_NE(std::string(e.what()).find("loaded already"), std::string::npos);
    }
}

TEST(Loader, CountsNeedingTerabytesAreRefusedBeforeAllocation) {
    TempDir d;
    write_model(d);
    // WW_1.dat still holds two weights, so a load that went on reading would report that file.
    // Expecting modeldata.dat in the message ties the refusal to the count itself; a failed
    // allocation would escape load_error, which catches only Error.
    write_file(d / "modeldata.dat", "title\n2000000000\n0.75\n1\n0.25\n");
    const std::string e = load_error(d);
    EXPECT_NE(e.find("modeldata.dat"), std::string::npos) << e;
    EXPECT_NE(e.find("more memory than can be had"), std::string::npos) << e;
}

TEST(Phsvrstpe, CopiesAreIndependentAndAbsentTablesStayAbsent) {
    Phsvrstpe empty;
    empty.M = 3;
    // Copied while both tables are absent: the copy must carry M over without creating empty
    // tables.
    const Phsvrstpe c1 = empty;
    EXPECT_EQ(c1.M, 3);
    EXPECT_FALSE(c1.aa.has_value());
    EXPECT_FALSE(c1.WW.has_value());

    Phsvrstpe src;
    src.M = 2;
    // Extents 2, 3 and 1, followed by the fill value; the 1.0 and 0.5 must survive in src when the
    // copy is overwritten.
    src.aa.emplace(2, 3, 1, 1.0);
    src.WW.emplace(2, 1, 1, 0.5);
    Phsvrstpe copy = src;
    (*copy.aa)(1, 1, 1) = 42.0;
    (*copy.WW)(2) = 7.0;
    EXPECT_EQ((*src.aa)(1, 1, 1), 1.0);
    EXPECT_EQ((*src.WW)(2), 0.5);
    copy = copy;  // self-assignment changes nothing
    EXPECT_EQ((*copy.aa)(1, 1, 1), 42.0);
}

// 3-D models: the marker line of modeldata.dat gives the kinematics, which
// only a caller that asks for them (model_kinematics) reads.
TEST(Loader, ReadsAThreeDimensionalModelWhereItsMarkerIsAsked) {
    TempDir d;
    romtest::write_model3d(d.path(), false);
    EXPECT_EQ(model_kinematics(d.path()), Kinematics::solid_hex8());
    microstrctrvs m;
    std::ostringstream os;
    // The kinematics come from the folder's own marker and are passed in place of the 2 and 4 used
    // for plane models.
    setmicrostrctrvs(m, model_kinematics(d.path()), Console(os), d.path());
    // Compared character by character, so column widths and the 17 digits of the fractions count:
    // 0.6 appears as 0.59999999999999998, its nearest double.
    EXPECT_EQ(os.str(),
              " File modes_micro.dat                                              contains            2  lines.\n"
              " File nodes_micro.dat                                              contains            8  lines.\n"
              " File elements_micro.dat                                           contains            2  lines.\n"
              " Found            2 modes,            8  nodes,            2  elements and            2  phases.\n"
              " For phase            1 :\n M=           2\n vf=  0.59999999999999998     \n"
              " For phase            2 :\n M=           1\n vf=  0.40000000000000002     \n"
              " sum(vf)=   1.0000000000000000     \n sumW=   1.0000000000000000     \n"
              " sumW=   1.0000000000000000     \n");
    EXPECT_EQ(m.kin, Kinematics::solid_hex8());
    EXPECT_EQ(m.nenmic, 8);
    EXPECT_EQ(m.xx.extent(1), 3);
    EXPECT_EQ(m.xx(3, 8), 1.0);
    EXPECT_EQ(m.els(3, 2), 4);
    // 8 nodes times 3 components, against 8 values per mode in the plane model.
    EXPECT_EQ(m.psi.extent(1), 24);
    EXPECT_EQ(m.phase(1).aa->extent(2), 6);
    EXPECT_EQ(m.phase(1).ak.ntens, 6);
    // aa_2_002.dat's one line, component by component.
    std::istringstream row(romtest::read_file(d / "aa_2_002.dat"));
    for (int j = 1; j <= 6; ++j) {
        double v = 0;
        row >> v;
        EXPECT_EQ((*m.phase(2).aa)(1, j, 2), v) << j;
    }
}

TEST(Loader, RefusesModelsOfOtherKinematicsByTheirMarker) {
    TempDir d3, d2;
    romtest::write_model3d(d3.path(), true);
    write_model(d2);
    const std::string f3 = (d3 / "modeldata.dat").string(), f2 = (d2 / "modeldata.dat").string();
    const auto refused = [](const TempDir& d, const Kinematics& kin) {
        microstrctrvs m;
        const Error e = romtest::thrown([&] { setmicrostrctrvs(m, kin, Console(), d.path()); });
        EXPECT_EQ(e.status(), 2);
        return std::string(e.what());
    };
    EXPECT_EQ(refused(d3, Kinematics::plane_strain_quad4()),
              f3 + ":2: \"ndim=3 nen=8\" marks a model of 3-D cells of 8-node hexahedra; this program reads "
                   "plane-strain models");
    EXPECT_EQ(refused(d2, Kinematics::solid_hex8()),
              f2 + ":2: no \"ndim=... nen=...\" line: a model of plane-strain cells of 4-node quadrilaterals; this "
                   "program reads models of 3-D cells of 8-node hexahedra");
    EXPECT_EQ(model_kinematics(d2.path()), Kinematics::plane_strain_quad4());
    EXPECT_EQ(model_kinematics(d2 / "none"), Kinematics::plane_strain_quad4());  // the load reports the missing file
    for (const auto& [line, why] : std::vector<std::pair<std::string, std::string>>{
             {"ndim=3 nen=5", "\"ndim=3 nen=5\": no element of 5 nodes in 3 dimensions: the models have 4-node "
                              "quadrilaterals (plane strain) or 8-node hexahedra, 4-node or 10-node tetrahedra (3-D)"},
             {"ndim=three", "\"ndim=three\": expected \"ndim=D nen=N\" (e.g. \"ndim=3 nen=8\")"},
             {"ndim=3 nen=8 x", "\"ndim=3 nen=8 x\": expected \"ndim=D nen=N\" (e.g. \"ndim=3 nen=8\")"}}) {
        // Only modeldata.dat changes, and model_kinematics raises the error by itself without a
        // load. Text after a complete marker is refused, as in "ndim=3 nen=8 x", although extra
        // text after the values of a data line is ignored.
        write_file(d3 / "modeldata.dat", "title\n" + line + "\n1\n1.0\n");
        const Error e = romtest::thrown([&] { model_kinematics(d3.path()); });
        EXPECT_EQ(std::string(e.what()), f3 + ":2: " + why);
    }
}
