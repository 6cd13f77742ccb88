// The free-format line, the 15-column real field and the integer fields,
// checked against text that the GNU Fortran runtime wrote.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "testutil.h"

namespace {

// Compares the text built by Line, Say and the number formatters with exact expected strings,
// blanks included, and then checks Console and OutFile, which pass finished lines on. Line and Say
// collect items through <<; the kinds of two neighbouring items decide the blanks between them,
// and str() returns the result. put() adds the line end, to a stream for Console and to a file for
// OutFile. Most formatters are checked by tables of a value and its text, one of them read from a
// reference file.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct RealCase {
    double value;
    // The trailing blanks belong to the expected text: 0.5 has 2 blanks, 19 characters and 5
    // blanks, 26 columns in all.
    const char* line;
};

// One real alone on a line.
const RealCase kRealLines[] = {
    {1.0, "   1.0000000000000000     "},
    {0.5, "  0.50000000000000000     "},
    {0.1, "  0.10000000000000001     "},
    {0.09999999999999999, "   9.9999999999999992E-002"},
    {123.456, "   123.45600000000000     "},
    {1e-3, "   1.0000000000000000E-003"},
    {-1e-3, "  -1.0000000000000000E-003"},
    {99999999999999984.0, "   99999999999999984.     "},
    {1e17, "   1.0000000000000000E+017"},
    {1e100, "   1.0000000000000000E+100"},
    {1e-300, "   1.0000000000000000E-300"},
    {-0.0, "  -0.0000000000000000     "},
    {0.0, "   0.0000000000000000     "},
    {inf, "                  Infinity"},
    {-inf, "                 -Infinity"},
    {nan, "                       NaN"},
};

// The table holds both sides of each change of notation: 0.1 and 99999999999999984 are written
// without an exponent, 0.09999999999999999 and 1e17 with one. Zero has none either.
TEST(FreeFormatLine, OneReal) {
    for (const auto& c : kRealLines) {
        EXPECT_EQ((rom::Line() << c.value).str(), c.line) << "value " << c.value;
    }
}

TEST(FreeFormatLine, MixedItems) {
    // An integer takes 12 columns, so 1 comes after 11 blanks. The blank before istp opens the
    // line.
    EXPECT_EQ((rom::Line() << "istp=" << 1).str(), " istp=           1");
    // Texts join without a blank and keep their own, so "abc      " keeps its tail. After a number
    // a text gets one blank, which makes two before "lines." with the blank it brings along.
    EXPECT_EQ((rom::Line() << "File " << "abc      " << " contains " << 5 << " lines.").str(),
              " File abc       contains            5  lines.");
    EXPECT_EQ((rom::Line() << "norm2(RR)=" << 1.5e-12).str(), " norm2(RR)=   1.5000000000000001E-012");
    EXPECT_EQ((rom::Line() << " ").str(), "  ");
    EXPECT_EQ((rom::Line() << 1.0 << 2.0 << -0.0).str(),
              "   1.0000000000000000        2.0000000000000000       -0.0000000000000000     ");
    // Six blanks stand before x: five end the real's field and one separates a number from a text.
    // Between x and y there is none.
    EXPECT_EQ((rom::Line() << "epschkbr=" << 1.0 << "x" << "y" << 3).str(),
              " epschkbr=   1.0000000000000000      xy           3");
    // The opening blank comes with the first item, so a line without items is empty.
    EXPECT_EQ(rom::Line().str(), "");
    EXPECT_EQ((rom::Line() << std::int32_t{-2147483647}).str(), " -2147483647");
    // The longest 32-bit integer has 11 characters, which leaves one blank of its 12 columns.
    EXPECT_EQ((rom::Line() << std::numeric_limits<std::int32_t>::min()).str(), " -2147483648");
    EXPECT_EQ((rom::Line() << 0).str(), "           0");
    // An integer after a text and a real after an integer are separated too.
    EXPECT_EQ((rom::Line() << 7 << 0.5).str(), "           7  0.50000000000000000     ");
}

TEST(FreeFormatLine, RealsSpanAndClear) {
    const std::vector<double> v{1.0, 2.0, -0.0};
    rom::Line line;
    line << "gone";
    // After clear() the line must behave like a new one; a trace of "gone" would show in the
    // comparison below.
    line.clear();
    // A span gives the same text as the three values chained with << in MixedItems.
    EXPECT_EQ(line.reals(v).str(),
              "   1.0000000000000000        2.0000000000000000       -0.0000000000000000     ");
    line.clear();
    EXPECT_EQ(line.reals({}).str(), "");
}

TEST(FreeFormatLine, LinesNeverWrap) {
    rom::Line line;
    for (int i = 0; i < 200; ++i) line << 1.0;
    // 200 reals of 26 columns make 5200 characters on one line.
    EXPECT_EQ(line.str().size(), 200u * 26u);
    EXPECT_EQ(line.str().find('\n'), std::string::npos);
}

struct E15Case {
    double value;
    const char* field;
};

// The mantissa starts with 0. and has five decimals, so 1234.5 is 0.12345E+04. A three-digit
// exponent pushes out the E: 1.2345e-101 is 0.12345-100, while -1e-100 becomes -0.1E-99 and keeps
// it. Rounding can carry into the exponent, as in 9.999995, which gives 0.10000E+02.
const E15Case kE15[] = {
    {1234.5, "    0.12345E+04"},   {-0.001, "   -0.10000E-02"},   {0.0, "    0.00000E+00"},
    {-0.0, "   -0.00000E+00"},   {1.23455, "    0.12346E+01"},   {9.999995, "    0.10000E+02"},
    {1.2345e-101, "    0.12345-100"}, {1e100, "    0.10000+101"}, {-1e-100, "   -0.10000E-99"},
    {inf, "       Infinity"},    {nan, "            NaN"},
};

TEST(E15Field, Table) {
    for (const auto& c : kE15) {
        // The string starts with an x to show that the field is appended and does not replace what
        // is there.
        std::string s = "x";
        rom::append_e15_5(s, c.value);
        EXPECT_EQ(s, std::string("x") + c.field) << "value " << c.value;
    }
}

struct IntCase {
    long long value;
    int width;
    const char* field;
};

// A value that does not fit fills its field with stars, and the sign counts as a column: -5 fits
// in 2, -10 needs 3 and becomes "**". Likewise -2147483647 needs 11 columns and fails in 10.
const IntCase kInts[] = {
    {100, 2, "**"},
    {-5, 2, "-5"},
    {5, 2, " 5"},
    {-10, 2, "**"},
    {99, 2, "99"},
    {0, 7, "      0"},
    {1234567, 7, "1234567"},
    {12345678, 7, "*******"},
    {-123456, 7, "-123456"},
    {-1234567, 7, "*******"},
    {42, 10, "        42"},
    {2147483647, 10, "2147483647"},
    {-2147483647, 10, "**********"},
    {-2147483647, 11, "-2147483647"},
};

TEST(IntField, Table) {
    for (const auto& c : kInts) {
        std::string s;
        rom::append_int_field(s, c.value, c.width);
        EXPECT_EQ(s, c.field) << c.value << " in " << c.width;
    }
}

TEST(IntField, ZeroPadded) {
    // Zeros fill up to the given width; 1234567 below already has seven digits and gets none.
    EXPECT_EQ(rom::zero_padded(12, 7), "0000012");
    EXPECT_EQ(rom::zero_padded(0, 7), "0000000");
    EXPECT_EQ(rom::zero_padded(1234567, 7), "1234567");
}

// Table written by scripts/gen_ffwrite_ref.py with gfortran:
// bits|write(*,*) x|write(*,'(E15.5)') x.
TEST(FortranReference, EveryValueOfTheTable) {
    std::ifstream in(romtest::data_dir() / "ffwrite_ref.txt");
    ASSERT_TRUE(in) << "missing ffwrite_ref.txt";
    std::string row;
    int rows = 0;
    while (std::getline(in, row)) {
        // If the first bar is missing, a + 1 wraps around to 0 and the second search finds nothing
        // either, so the check of b covers both.
        const auto a = row.find('|'), b = row.find('|', a + 1);
        ASSERT_NE(b, std::string::npos) << row;
        // The value is stored as its 64 bits in hexadecimal, so NaN, -0.0 and the last digit
        // arrive without any decimal conversion.
        const double x = std::bit_cast<double>(std::stoull(row.substr(0, a), nullptr, 16));
        EXPECT_EQ((rom::Line() << x).str(), row.substr(a + 1, b - a - 1)) << "bits " << row.substr(0, a);
        std::string e15;
        rom::append_e15_5(e15, x);
        EXPECT_EQ(e15, row.substr(b + 1)) << "bits " << row.substr(0, a);
        ++rows;
    }
    // An empty or cut-off table would otherwise pass, since the loop would have little or nothing
    // to compare.
    EXPECT_GT(rows, 1000);
}

// The shorter spelling wins: 0.0025 has 6 characters against 7 for 2.5e-03, while 1e-05 has 5
// against 7 for 0.00001.
struct ShortestCase {
    double value;
    const char* text;
};

// std::to_chars' shortest form: fixed or exponent, whichever is shorter.
const ShortestCase kShortest[] = {
    {0.0, "0"},
    {-0.0, "-0"},
    {1.0, "1"},
    {-1.0, "-1"},
    {0.1, "0.1"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1.0 / 3.0, "0.3333333333333333"},
    {0.0025, "0.0025"},
    {123456.0, "123456"},
    {1e15, "1e+15"},
    {1e-5, "1e-05"},
    {1e-7, "1e-07"},
    {1e21, "1e+21"},
    {1e100, "1e+100"},
    {123456789012345678.0, "123456789012345680"},
    {9007199254740993.0, "9007199254740992"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
    {inf, "inf"},
    {-inf, "-inf"},
    {nan, "nan"},
    {-nan, "-nan"},
};

TEST(Shortest, Table) {
    for (const auto& c : kShortest) {
        // A failure shows the value's bits, which also tell apart NaNs of different sign.
        EXPECT_EQ(rom::shortest(c.value), c.text) << "bits " << std::hex << std::bit_cast<std::uint64_t>(c.value);
    }
}

// The readable figures of the consoles: %g's digits, whatever the locale.
TEST(Readable, AsPercentGWrites) {
    const std::pair<double, const char*> table[] = {
        {0.88467801263079404, "0.884678"}, {8.0363434270000003, "8.03634"}, {1.2e-05, "1.2e-05"},
        {0.0, "0"},         {-0.0, "-0"},          {1.0, "1"},           {100000.0, "100000"},
        {1234567.0, "1.23457e+06"}, {-0.5, "-0.5"},  {0.0001, "0.0001"}, {0.00001234567, "1.23457e-05"},
        {1e300, "1e+300"},  {inf, "Infinity"},     {-inf, "-Infinity"}, {nan, "NaN"},
    };
    for (const auto& [v, text] : table) EXPECT_EQ(rom::readable(v), text) << v;
    // The second argument is the number of significant digits; without it there are six.
    EXPECT_EQ(rom::readable(0.88467801263079404, 3), "0.885");
    EXPECT_EQ(rom::readable(0.1, 17), "0.10000000000000001");
    // Every finite value of a spread as snprintf writes it in the C locale.
    char buf[64];
    // The steps run from 1e-9 to 1e12 and so pass the points where %g changes between fixed and
    // exponent form: below 1e-4, and from 1e6 with six digits or 1e4 with four.
    for (double v = 1e-9; v < 1e12; v *= 1.7373) {
        for (const double x : {v, -v}) {
            std::snprintf(buf, sizeof buf, "%.6g", x);
            EXPECT_EQ(rom::readable(x), buf);
            std::snprintf(buf, sizeof buf, "%.4g", x);
            EXPECT_EQ(rom::readable(x, 4), buf);
        }
    }
}

TEST(Readable, TimesPercentsAndStresses) {
    // Times get three significant digits, but whole seconds are never cut: 8036.34 gives 8036, not
    // 8.04e+03. Trailing zeros go, so 59.96 rounds to 60.
    const std::pair<double, const char*> times[] = {
        {8.0363434270000003, "8.04"}, {0.0012345, "0.00123"}, {2.1e-05, "2.1e-05"}, {0.0, "0"},
        {999.4, "999"},   {999.5, "1000"},   {8036.34, "8036"},   {123456.7, "123457"}, {59.96, "60"},
    };
    for (const auto& [v, text] : times) EXPECT_EQ(rom::timed(v).text, text) << v;
    // The argument is a fraction, written as a percentage with four significant digits: 0.19921875
    // is 19.921875 %, shown as 19.92 %.
    const std::pair<double, const char*> percents[] = {
        {0.88467801263079404, "88.47 %"}, {1.0, "100 %"}, {0.0, "0 %"}, {0.0625, "6.25 %"},
        {0.19921875, "19.92 %"},          {1.2e-05, "0.0012 %"}, {3.519e-17, "3.519e-15 %"},
    };
    for (const auto& [v, text] : percents) EXPECT_EQ(rom::percent(v).text, text) << v;
    EXPECT_EQ(rom::mpa(617.89139904720889).text, "617.891 MPa");
    EXPECT_EQ(rom::mpa(-1.5e-7).text, "-1.5e-07 MPa");
}

// A Say line: numbers unpadded, the same blanks as a free-format line, and
// no blank between a number and the punctuation after it.
TEST(Readable, SayLines) {
    EXPECT_EQ((rom::Say() << "Found" << 289 << "nodes," << 256 << "elements and" << 2 << "phases;").str(),
              " Found 289 nodes, 256 elements and 2 phases;");
    EXPECT_EQ((rom::Say() << "radius=" << 0.23995459671975805 << ", volume fraction=" << rom::percent(0.19921875)).str(),
              " radius= 0.239955, volume fraction= 19.92 %");
    EXPECT_EQ((rom::Say() << "step" << 2 << ":" << 249 << "integration points").str(), " step 2: 249 integration points");
    // An opening bracket keeps the blank after a number, a closing one follows the number
    // directly.
    EXPECT_EQ((rom::Say() << "fill" << 0.9375 << "(porosity=" << rom::percent(0.0625) << "): averaged.").str(),
              " fill 0.9375 (porosity= 6.25 %): averaged.");
    EXPECT_EQ((rom::Say() << "error:" << rom::percent(0.01) << "; wrote it." << 3 << ".").str(),
              " error: 1 %; wrote it. 3.");
    EXPECT_EQ((rom::Say() << "time (s): total" << rom::timed(8.0363) << "assembly" << rom::timed(0.5)).str(),
              " time (s): total 8.04 assembly 0.5");
    EXPECT_EQ((rom::Say() << "File " << "a" << " contains" << -7).str(), " File a contains -7");
    EXPECT_EQ((rom::Say() << 1.0 << 2.5).str(), " 1 2.5");
    EXPECT_EQ(rom::Say().str(), "");
    // The free format keeps its blank before punctuation, and its fields.
    EXPECT_EQ((rom::Line() << 1 << ",").str(), "           1 ,");
    // A finished text such as that of percent() gets one blank in a Line and is not padded to a
    // number's field.
    EXPECT_EQ((rom::Line() << "x=" << rom::percent(0.5)).str(), " x= 50 %");
}

TEST(Console, PutsLinesOrNothing) {
    std::ostringstream os;
    const rom::Console loud(os);
    loud.put(rom::Line() << "istp=" << 1);
    // A line without items still puts its line end, which gives the empty second line below.
    loud.put(rom::Line());
    EXPECT_EQ(os.str(), " istp=           1\n\n");
    EXPECT_FALSE(loud.quiet());
    // A console made without a stream is quiet, and what is put to it is dropped.
    const rom::Console quiet;
    EXPECT_TRUE(quiet.quiet());
    quiet.put(rom::Line() << "dropped");  // must not crash
}

TEST(OutFile, WritesLinesAndRawBytes) {
    romtest::TempDir dir;
    {
        rom::OutFile f(dir / "a.dat");
        f.put(rom::Line() << 1.0);
        // write() adds no line end, so the empty put() after it is what completes this line.
        f.write("raw");
        f.put("");
        f.close();
        f.close();  // a second close does nothing
    }
    EXPECT_EQ(romtest::read_file(dir / "a.dat"), "   1.0000000000000000     \nraw\n");
}

TEST(OutFile, LargeOutputIsComplete) {
    romtest::TempDir dir;
    const std::string line(1000, 'x');
    {
        rom::OutFile f(dir / "big.dat");
        // There is no close() here: the destructor must bring out whatever is still held back.
        // Each line is 1000 characters and a line end, hence 1001 bytes.
        for (int i = 0; i < 3000; ++i) f.put(line);
    }
    EXPECT_EQ(romtest::read_file(dir / "big.dat").size(), 3000u * 1001u);
}

TEST(OutFile, KeepsLinesWhenAnExceptionPassesThrough) {
    romtest::TempDir dir;
    try {
        rom::OutFile f(dir / "partial.dat");
        f.put("first");
        // This throws while f is open. Unwinding destroys f, and its destructor must still leave
        // the first line in the file.
        rom::fail_stop("boom");
    } catch (const rom::Error&) {
    }
    EXPECT_EQ(romtest::read_file(dir / "partial.dat"), "first\n");
}

TEST(OutFile, TruncatesAnExistingFile) {
    romtest::TempDir dir;
    // The old text is longer than the new one, so a file opened without truncation would keep a
    // visible tail.
    romtest::write_file(dir / "t.dat", "old old old\n");
    { rom::OutFile f(dir / "t.dat"); f.put("new"); }
    EXPECT_EQ(romtest::read_file(dir / "t.dat"), "new\n");
}

TEST(OutFile, UnwritablePathIsAnInputErrorNamingTheFile) {
    romtest::TempDir dir;
    const auto path = dir / "no" / "such" / "out.dat";
    try {
        // The directories no/such do not exist and are not created, so the constructor itself
        // throws.
        rom::OutFile f(path);
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        // rfind with position 0 matches at the start alone, so the message must begin with this
        // text; whatever follows it is left open.
        EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": cannot open for writing", 0), 0u) << e.what();
    }
}

TEST(OutFile, WriteFailureIsReported) {
    // /dev/full accepts the open and fails every write.
    if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full";
    try {
        rom::OutFile f("/dev/full");
        f.put("x");
        // A put() may only fill a buffer, so the failure can surface as late as here; the handler
        // accepts it from either call.
        f.close();
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_NE(std::string(e.what()).find("/dev/full: write failed"), std::string::npos) << e.what();
    }
}

}  // namespace
