// The free-format reader: the forms it accepts and rejects, the rule by which
// one read takes its values from the lines of a file, and its buffering.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
// Writes short texts to files in a temporary directory, reads them through rom::FreeReader and
// compares the values, the line numbers and the exact error reports. Tables of accepted and
// rejected texts go through the fixture's helpers, which open a new reader for each text. Tests
// about successive reads hold one reader instead: its position carries over from call to call, so
// the order of the reads decides which line each one sees. The later tests make files larger than
// 1 MiB, so that values and lines are cut at the edges of the reader's chunks.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Equal as values, NaN equal to NaN, -0.0 different from 0.0.
bool same(double a, double b) {
    // NaN is settled before the bits are compared, because two NaNs may differ in sign or payload
    // and still count as equal here.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // The bits are compared because -0.0 == 0.0 is true: with == a reader that lost the sign in "1
    // 2*-0.0" would pass.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

class FreeRead : public ::testing::Test {
protected:
    // The default name is shared with reals() and error(), so a later call writes x.dat again. A
    // test that holds a reader on x.dat must be done with it before it calls one of them.
    fs::path file(const std::string& text, const std::string& name = "x.dat") {
        const fs::path p = dir / name;
        romtest::write_file(p, text);
        return p;
    }
    std::vector<double> reals(const std::string& text, std::size_t n) {
        rom::FreeReader r(file(text));
        // No table expects -999, so an element that the read left unset shows up as a wrong value.
        std::vector<double> v(n, -999.0);
        r.reals(v);
        return v;
    }
    /// The report of a read that must fail with an input error.
    std::string error(const std::string& text, std::size_t n, bool ints = false, bool one_line = false) {
        // The same text can be good for one kind of read and bad for the other: "3.0" is a real
        // but no integer. Hence the flag, and a vector of the matching type in each branch.
        rom::FreeReader r(file(text));
        try {
            if (ints) {
                std::vector<std::int32_t> v(n);
                r.ints(v, one_line);
            } else {
                std::vector<double> v(n);
                r.reals(v, one_line);
            }
        } catch (const rom::EndOfFileError&) {
            // Handlers are tried in order: an end of file comes back as this fixed text, any other
            // rom::Error as its own message.
            return "end of file";
        } catch (const rom::Error& e) {
            // EXPECT and not ASSERT: a failing ASSERT does a plain return, which does not compile
            // in a function that returns a string.
            EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
            return e.what();
        }
        // Success is a text as well, so a caller can compare against it; OneLineMode does so for
        // "1 2 3".
        return "no error";
    }
    // Reports go on with the line number, so an expected message is prefix() + "2: ...".
    std::string prefix() const { return (dir / "x.dat").string() + ":"; }
    romtest::TempDir dir;
};

// The number of values is also the number the read asks for. "1 2 3 4 5 garbage" lists three, so
// the read stops before the rest.
struct Accepted {
    const char* text;
    std::vector<double> values;
};

TEST_F(FreeRead, AcceptedForms) {
    // The exponent may follow e, d or q in either case, or a bare sign: "1.0+5" is 1e5 and "-1-5"
    // is -1e-5. A count and a star repeat a value: "2*1.5 7" gives 1.5, 1.5, 7. Overflow gives an
    // infinity and underflow a zero that keeps its sign, so "-1d-400" is -0.0.
    const Accepted cases[] = {
        {"1d5 2 3", {1e5, 2, 3}},
        {"1.0q5 1 1", {1e5, 1, 1}},
        {"1.0+5 2 3", {1e5, 2, 3}},
        {"-1-5 1D-3 1E+0005", {-1e-5, 1e-3, 1e5}},
        {"1.0D+05 1.0Q-2 2.5d0", {1e5, 1e-2, 2.5}},
        {".5 5. +.5e-3", {0.5, 5, 5e-4}},
        {"1.e5 -.5 +1", {1e5, -0.5, 1}},
        {"3*2.0", {2, 2, 2}},
        {"2*1.5 7", {1.5, 1.5, 7}},
        {"1 2*-0.0", {1, -0.0, -0.0}},
        {"5*3", {3, 3, 3}},  // the rest of a repeat beyond the read is dropped
        {"1\t2\t3", {1, 2, 3}},
        {"1;2;3", {1, 2, 3}},
        {"1 ; 2 ;3", {1, 2, 3}},
        {"1,2,3", {1, 2, 3}},
        {"1 , 2 ,3", {1, 2, 3}},
        {"1,\n2,\n3", {1, 2, 3}},  // a comma before a line end is no null value
        {"1 2 3\r\n", {1, 2, 3}},
        {"nan inf -Infinity", {nan, inf, -inf}},
        {"NAN INF -INFINITY", {nan, inf, -inf}},
        {"NaN(0x1) +inf -inf", {nan, inf, -inf}},
        {"1e400 -2e308 1e-400", {inf, -inf, 0.0}},  // the runtime reads these too
        {"4.9e-324 1e-310 -1d-400", {4.9e-324, 1e-310, -0.0}},
        {"00001 -0 0.1", {1, -0.0, 0.1}},
        {"1 2 3 4 5 garbage", {1, 2, 3}},
        {"   \n\n  1\n\n2 3\n", {1, 2, 3}},
        {"0.10000000000000001 9.9999999999999992E-002 1.7976931348623157E+308",
         {0.1, 0.09999999999999999, 1.7976931348623157e308}},
        // Digits beyond what the fast path's buffer would need.
        {"+0.100000000000000000000000000000000000000000000000000000000000000000000000000000000001 1 1",
         {0.1, 1, 1}},
        {"1.00000000000000000000000000000000000000000000000000000000000000000000000000000000000d0 1 1",
         {1, 1, 1}},
    };
    for (const auto& c : cases) {
        const auto got = reals(c.text, c.values.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(same(got[i], c.values[i])) << '"' << c.text << "\" value " << i + 1 << ": " << got[i];
    }
}

struct Rejected {
    const char* text;
    std::size_t n;
    bool ints;
    const char* report;  // after "<file>:"
};

TEST_F(FreeRead, RejectedFormsNameFileAndLine) {
    // The line in a report is that of the offending text, not the one where the read began. After
    // a valid repeat count only the value is quoted, so "2*3.0" read as integers reports "3.0",
    // while the bad count in "0*5" brings the whole text. Between two separators the second is
    // quoted: "1,;3" reports ";".
    const Rejected cases[] = {
        {"1 2\n1e5x 3", 4, false, "2: expected a real number, found \"1e5x\""},
        {"0x1p3", 1, false, "1: expected a real number, found \"0x1p3\""},
        {"1.e", 1, false, "1: expected a real number, found \"1.e\""},
        {"1.0d", 1, false, "1: expected a real number, found \"1.0d\""},
        {"+-1", 1, false, "1: expected a real number, found \"+-1\""},
        {"--1", 1, false, "1: expected a real number, found \"--1\""},
        {"++1", 1, false, "1: expected a real number, found \"++1\""},
        {"e5", 1, false, "1: expected a real number, found \"e5\""},
        {".", 1, false, "1: expected a real number, found \".\""},
        {"infinit", 1, false, "1: expected a real number, found \"infinit\""},
        {"Inf1", 1, false, "1: expected a real number, found \"Inf1\""},
        {"1.0E5.0", 1, false, "1: expected a real number, found \"1.0E5.0\""},
        {"1.0e+5+3", 1, false, "1: expected a real number, found \"1.0e+5+3\""},
        {"1\n\n\n1.2.3", 2, false, "4: expected a real number, found \"1.2.3\""},
        {"0*5", 1, false, "1: expected a real number, found \"0*5\""},
        {"2*", 1, false, "1: empty value after a repeat count, found \"2*\""},
        {"1 2* 3", 3, false, "1: empty value after a repeat count, found \"2*\""},
        {"x\x01y", 1, false, "1: expected a real number, found \"x\\x01y\""},
        {"3.0", 1, true, "1: expected an integer, found \"3.0\""},
        {"1 3e2", 2, true, "1: expected an integer, found \"3e2\""},
        {"1d0", 1, true, "1: expected an integer, found \"1d0\""},
        {"+-5", 1, true, "1: expected an integer, found \"+-5\""},
        {"2*3.0", 2, true, "1: expected an integer, found \"3.0\""},
        {"2147483648", 1, true, "1: integer outside the 32-bit range, found \"2147483648\""},
        {"\n-2147483649", 1, true, "2: integer outside the 32-bit range, found \"-2147483649\""},
        {"99999999999999999999", 1, true, "1: integer outside the 32-bit range, found \"99999999999999999999\""},
        // Null values and a slash would leave values unset.
        {"1,,3", 3, false, "1: empty value between separators, found \",\""},
        {"1, ,3", 3, false, "1: empty value between separators, found \",\""},
        {",1 2 3", 3, false, "1: empty value between separators, found \",\""},
        {"1\n,2 3", 3, false, "2: empty value between separators, found \",\""},
        {"1;;3", 3, false, "1: empty value between separators, found \";\""},
        {"1\n;2 3", 3, false, "2: empty value between separators, found \";\""},
        {"1,;3", 3, false, "1: empty value between separators, found \";\""},
        {"1,,3", 3, true, "1: empty value between separators, found \",\""},
        {"1 / 3", 2, false, "1: a slash ends the read before its values are complete, found \"/\""},
        {"1/", 2, true, "1: a slash ends the read before its values are complete, found \"/\""},
    };
    // A text that was accepted would give "no error" and one that ran out "end of file"; neither
    // matches a report, so both fail here.
    for (const auto& c : cases)
        EXPECT_EQ(error(c.text, c.n, c.ints), prefix() + c.report) << '"' << c.text << '"';
}

TEST_F(FreeRead, ValuesAfterTheReadAreNotChecked) {
    // A read stops at its last value: what follows on the line is skipped unread.
    EXPECT_EQ(reals("1 2 / 1e5x,,", 2), (std::vector<double>{1, 2}));
    rom::FreeReader r(file("1 2 3x\n7\n"));
    std::vector<std::int32_t> k(2);
    r.ints(k);
    EXPECT_EQ(k, (std::vector<std::int32_t>{1, 2}));
    // The length of the span is the number of values to read, so this asks for one.
    r.ints(std::span(k).first(1));
    EXPECT_EQ(k[0], 7);
}

TEST_F(FreeRead, Integers) {
    // Covers a plus sign, both ends of the 32-bit range, leading zeros (007 is 7, not octal) and a
    // repeat with a negative value.
    rom::FreeReader r(file("1 -2 +3\n2147483647 -2147483648 007\n2*-4\n"));
    std::vector<std::int32_t> a(3), b(3), c(2);
    r.ints(a);
    r.ints(b);
    r.ints(c);
    EXPECT_EQ(a, (std::vector<std::int32_t>{1, -2, 3}));
    // 2147483648 does not fit an int, so the literal -2147483648 would have a wider type; the
    // subtraction stays within int.
    EXPECT_EQ(b, (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 7}));
    EXPECT_EQ(c, (std::vector<std::int32_t>{-4, -4}));
}

TEST_F(FreeRead, EachReadStartsOnTheNextLine) {
    rom::FreeReader r(file("1 2 3\n4 5 6\n\n  \n7\n8 9\n10\n"));
    std::vector<double> two(2), three(3);
    r.reals(two);
    EXPECT_EQ(two, (std::vector<double>{1, 2}));  // 3 is skipped
    EXPECT_EQ(r.line(), 1);
    r.reals(three);
    EXPECT_EQ(three, (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(r.line(), 2);
    r.reals(two);  // over two blank lines, on to a second line
    EXPECT_EQ(two, (std::vector<double>{7, 8}));
    EXPECT_EQ(r.line(), 6);
    r.reals(std::span(two).first(1));
    EXPECT_EQ(two[0], 10);
    EXPECT_EQ(r.line(), 7);
    try {
        r.reals(two);
        FAIL() << "no error at the end of the file";
    } catch (const rom::EndOfFileError& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(e.status(), 2);
        EXPECT_EQ(e.file(), (dir / "x.dat").string());
        // All seven lines count as read, the blank ones too.
        EXPECT_EQ(e.lines_read(), 7);
        EXPECT_NE(std::string(e.what()).find((dir / "x.dat").string()), std::string::npos) << e.what();
    }
}

TEST_F(FreeRead, EndOfFileInsideARead) {
    rom::FreeReader r(file("1 2\n\n"));
    std::vector<double> v(3);
    try {
        r.reals(v);
        FAIL() << "no error";
    } catch (const rom::EndOfFileError& e) {
        EXPECT_EQ(e.lines_read(), 2);
        EXPECT_EQ(std::string(e.what()),
                  (dir / "x.dat").string() + ": end of file after 2 lines: the read from line 1 needs 3 values, found 2");
    }
    // An empty file and one of blank lines alone both report the end of the file, for reals and
    // for integers.
    EXPECT_EQ(error("", 1), "end of file");
    EXPECT_EQ(error("\n\n   \n", 1, true), "end of file");
}

TEST_F(FreeRead, ZeroValuesConsumeOneLine) {
    rom::FreeReader r(file("not numbers at all\n\n5\n"));
    r.reals({});
    EXPECT_EQ(r.line(), 1);
    r.ints({});  // the blank line
    EXPECT_EQ(r.line(), 2);
    double v = 0;
    r.reals(std::span(&v, 1));
    EXPECT_EQ(v, 5);
    // With no line left, even a read of no values fails.
    EXPECT_THROW(r.reals({}), rom::EndOfFileError);

    rom::FreeReader blank(file("   ", "b.dat"));  // a last line without a line end
    blank.reals({});
    EXPECT_EQ(blank.line(), 1);
    EXPECT_THROW(blank.reals({}), rom::EndOfFileError);
}

TEST_F(FreeRead, CrLfAndNoFinalLineEnd) {
    rom::FreeReader r(file("1 2\r\n\r\n3 4\r\n5\r\n6"));
    std::vector<double> v(2);
    r.reals(v);
    EXPECT_EQ(v, (std::vector<double>{1, 2}));
    r.reals(v);
    EXPECT_EQ(v, (std::vector<double>{3, 4}));
    r.reals(v);
    EXPECT_EQ(v, (std::vector<double>{5, 6}));
    EXPECT_EQ(r.line(), 5);
    EXPECT_THROW(r.reals(v), rom::EndOfFileError);
    // The carriage return belongs to the line end, so it must not show up in the quoted text.
    EXPECT_EQ(error("1 2\r\n3x\r\n", 3), prefix() + "2: expected a real number, found \"3x\"");
}

TEST_F(FreeRead, OneLineMode) {
    rom::FreeReader r(file("1 2 3\n4 5\n6\n"));
    std::vector<double> v(3);
    r.reals(v, true);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(error("1 2\n3\n", 3, false, true), prefix() + "1: expected 3 values on this line, found 2");
    EXPECT_EQ(error("\n1 2 3\n", 3, true, true), prefix() + "1: expected 3 values on this line, found 0");
    EXPECT_EQ(error("1 2 3", 3, true, true), "no error");
}

TEST_F(FreeRead, MissingFileNamesIt) {
    const fs::path p = dir / "nodes_micro.dat";
    try {
        // The constructor opens the file, so a missing one is reported before any read.
        rom::FreeReader r(p);
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()), p.string() + ": cannot open for reading: No such file or directory");
    }
}

// The chunk size that the offsets below assume. If the reader's chunks had another size, these
// tests could still pass but would no longer cut values where they mean to.
constexpr std::size_t kMiB = std::size_t(1) << 20;

// A value that starts k bytes before the end of the first 1 MiB chunk.
TEST_F(FreeRead, ValueStraddlingTheBufferBoundary) {
    const std::string value = "-1.2345678901234567e-89";
    // The value has 23 characters, so k runs from 1 to 24. At 1 only its sign lies in the first
    // chunk, at 23 it ends exactly on the edge, and at 24 the blank after it is the chunk's last
    // byte.
    for (std::size_t k = 1; k <= value.size() + 1; ++k) {
        // A first line of blanks brings the value to offset 1 MiB - k.
        const std::string text = std::string(kMiB - k - 1, ' ') + '\n' + value + " 42.5\n7\n";
        rom::FreeReader r(file(text));
        std::vector<double> v(2);
        r.reals(v);
        EXPECT_EQ(v[0], -1.2345678901234567e-89) << "k=" << k;
        EXPECT_EQ(v[1], 42.5) << "k=" << k;
        EXPECT_EQ(r.line(), 2);
        // One more read shows that skipping to the next line still works after the chunk change.
        r.reals(std::span(v).first(1));
        EXPECT_EQ(v[0], 7) << "k=" << k;
    }
}

TEST_F(FreeRead, StraddlingValueAtTheEndOfTheFile) {
    for (const std::size_t k : {1u, 2u, 3u}) {
        // The blanks and the line end fill 1 MiB - 1 bytes, so the first 9 is the chunk's last
        // byte. With k = 1 the file ends exactly on the edge; with 2 or 3 the other digits come
        // from a second chunk, and only the end of the file closes the value.
        rom::FreeReader r(file(std::string(kMiB - 2, ' ') + "\n" + std::string(k, '9')));
        std::int32_t v = 0;
        r.ints(std::span(&v, 1));
        EXPECT_EQ(v, k == 1 ? 9 : k == 2 ? 99 : 999);
        EXPECT_EQ(r.line(), 2);
    }
}

// The part before the edge, 1e5, would be a valid number by itself. The reader must join it to xyz
// before it judges or quotes the value.
TEST_F(FreeRead, StraddlingBadValueIsShownWhole) {
    // The bad value starts 3 bytes before the end of the first chunk.
    EXPECT_EQ(error(std::string(kMiB - 4, ' ') + "\n1e5xyz\n", 1), prefix() + "2: expected a real number, found \"1e5xyz\"");
}

TEST_F(FreeRead, ManyChunksRoundTrip) {
    // About 5 MiB of values of every length, read back in one read and in
    // reads of one line each; every chunk edge cuts somewhere new.
    std::mt19937_64 rng(12345);
    std::vector<double> values;
    std::string text;
    // The number of values on each line, needed by the second pass to ask for exactly one line at
    // a time.
    std::vector<std::size_t> per_line;
    while (text.size() < 5 * kMiB) {
        const std::size_t n = 1 + rng() % 9;
        per_line.push_back(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The shift leaves 53 bits, which a double holds exactly, and ldexp scales them by
            // 2^-90 to 2^-11 without rounding. No NaN can arise, so the vectors can be compared
            // with ==.
            const double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 90) *
                             (rng() % 2 ? 1 : -1);
            values.push_back(x);
            char buf[40];
            // Both forms give the same double when read back: the shortest one by definition, the
            // other because 16 digits after the point make 17 significant ones.
            const auto res = rng() % 3 ? std::to_chars(buf, buf + sizeof buf, x)
                                       : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 16);
            text.append(1 + rng() % 3, ' ');
            text.append(buf, res.ptr);
        }
        text += rng() % 5 ? "\n" : "\r\n";
    }
    const fs::path p = file(text);
    {
        rom::FreeReader r(p);
        std::vector<double> got(values.size());
        r.reals(got);
        EXPECT_EQ(got, values);
        EXPECT_EQ(r.line(), static_cast<long>(per_line.size()));
    }
    {
        rom::FreeReader r(p);
        std::size_t at = 0;
        for (const std::size_t n : per_line) {
            std::vector<double> got(n);
            // In one-line mode a line that yields too few values fails at once instead of
            // borrowing from the next.
            r.reals(got, true);
            // ASSERT ends the test here, since after one wrong line the later comparisons would
            // say nothing new.
            ASSERT_TRUE(std::equal(got.begin(), got.end(), values.begin() + static_cast<std::ptrdiff_t>(at)))
                << "line " << r.line();
            at += n;
        }
        // The final line end does not open another, empty line.
        EXPECT_THROW(r.reals({}), rom::EndOfFileError);
    }
}

TEST_F(FreeRead, VeryLongLine) {
    // 300 000 values (over 3 MiB) on one line; a read of one value skips the rest.
    std::string line;
    for (int i = 0; i < 300000; ++i) line += " " + std::to_string(i) + ".5";
    rom::FreeReader r(file(line + "\n" + line + "\n-1\n"));
    std::vector<double> all(300000);
    r.reals(all);
    EXPECT_EQ(all.front(), 0.5);
    EXPECT_EQ(all[123456], 123456.5);
    EXPECT_EQ(all.back(), 299999.5);
    double one = 0;
    r.reals(std::span(&one, 1));
    EXPECT_EQ(one, 0.5);
    r.reals(std::span(&one, 1));
    EXPECT_EQ(one, -1);
    EXPECT_EQ(r.line(), 3);
}

TEST_F(FreeRead, OverlongValueIsRejectedWherever) {
    const std::string digits(5000, '1');
    // The report quotes the first 40 characters and then three dots, not all 5000.
    const std::string found = "found \"" + std::string(40, '1') + "...\"";
    // Within a chunk, across its end with a short and with a long head.
    for (const std::size_t head : {0u, 100u, 4500u}) {
        const std::string filler = head ? std::string(kMiB - head - 1, ' ') + "\n" : "\n";
        EXPECT_EQ(error(filler + digits + "\n", 1), prefix() + "2: value longer than 4096 characters, " + found)
            << "head " << head;
    }
    // Exactly 4096 characters are still accepted. That number is far beyond the range of a double,
    // so the test looks at the 2 after it.
    EXPECT_EQ(reals(std::string(4096, '1') + " 2", 2)[1], 2);
}

TEST_F(FreeRead, ReadersSideBySideAndOneAfterAnother) {
    const fs::path a = file("1\n2\n3\n", "a.dat");
    const fs::path b = file("10\n20\n30\n", "b.dat");
    double x = 0, y = 0;
    {
        rom::FreeReader ra(a), rb(b);
        // The reads alternate, so each reader must keep its own place in its own data.
        for (int i = 1; i <= 3; ++i) {
            ra.reals(std::span(&x, 1));
            rb.reals(std::span(&y, 1));
            EXPECT_EQ(x, i);
            EXPECT_EQ(y, 10 * i);
        }
    }
    // A reader that reuses an earlier reader's buffer sees only its own file.
    { rom::FreeReader big(file(std::string(1000, '7') + "\n", "c.dat")); }
    // This file has no line end, so the buffer's length alone marks where the 5 stops. Sevens left
    // over from the earlier file would otherwise turn it into a longer number.
    rom::FreeReader small(file("5", "d.dat"));
    std::int32_t k = 0;
    small.ints(std::span(&k, 1));
    EXPECT_EQ(k, 5);
    EXPECT_THROW(small.ints(std::span(&k, 1)), rom::EndOfFileError);
    EXPECT_EQ(small.name(), (dir / "d.dat").string());
}

}  // namespace
