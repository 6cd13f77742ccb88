// Line counting of the model files and the console line that reports it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/filhndlngroutns.h"
#include "testutil.h"

namespace {

// Both ways of counting, which report alike.
using Counter = void (*)(std::string_view, std::int32_t&, const rom::Console&, const std::filesystem::path&);
// Captureless lambdas convert to plain function pointers, which lets two functions with different
// signatures share one table. The error tests loop over it, so both ways of counting must fail
// with the same kind and message.
const Counter kCounters[] = {
    [](std::string_view name, std::int32_t& n, const rom::Console& out, const std::filesystem::path& dir) {
        rom::countlines(name, n, out, dir);
    },
    [](std::string_view name, std::int32_t& n, const rom::Console& out, const std::filesystem::path& dir) {
        // The returned text is dropped and no vector for the line starts is passed, since the
        // loops over this table look only at the count and the error.
        rom::counted_text(name, n, out, dir);
    },
};

// One file content with its expected result; starts holds byte offsets from the beginning of the
// text, one per line, so its size equals lines.
struct Case {
    const char* text;
    std::int32_t lines;
    std::vector<std::size_t> starts;  // where every line begins
};

TEST(Countlines, EveryLineCounts) {
    // In the whitespace case the lines take 4, 2 and 2 bytes with their ends, hence starts at 0,
    // 4, 6 and 8: a carriage return is an ordinary byte of its line, and blank or non-numeric
    // lines count like the rest.
    const Case cases[] = {
        {"", 0, {}},
        {"\n", 1, {0}},
        {"1 2 3\n4 5 6\n7 8 9\n\n", 4, {0, 6, 12, 18}},  // a trailing empty line counts
        {"1 2 3\n4 5 6\n7 8 9", 3, {0, 6, 12}},        // no final line end: the same count
        {"1 2 3\n4 5 6\n7 8 9\n", 3, {0, 6, 12}},
        {"   \n\t\n\r\nnot numbers\n", 4, {0, 4, 6, 8}},
        {"x", 1, {0}},
    };
    romtest::TempDir dir;
    for (const auto& c : cases) {
        romtest::write_file(dir / "m.dat", c.text);
        // Starting from -1 tells a count of 0 for the empty file from a count that was never
        // written.
        std::int32_t n = -1;
        rom::countlines("m.dat", n, rom::Console(), dir.path());
        EXPECT_EQ(n, c.lines) << '"' << c.text << '"';
        // Counting the text that is kept: the same count, the same bytes.
        std::int32_t kept = -1;
        // The stale entry 99 must be gone afterwards, even for the empty file: the call replaces
        // what the vector held instead of appending to it.
        std::vector<std::size_t> starts{99};
        const rom::FileText t = rom::counted_text("m.dat", kept, rom::Console(), dir.path(), &starts);
        EXPECT_EQ(kept, c.lines) << '"' << c.text << '"';
        EXPECT_EQ(t.text(), c.text);
        EXPECT_EQ(starts, c.starts) << '"' << c.text << '"';
    }
}

TEST(Countlines, LargeFileAcrossReads) {
    romtest::TempDir dir;
    std::string text;
    for (int i = 0; i < 800000; ++i) text += "0.1 0.2 0.3\n";  // 9.6 MB, over the counting windows
    text += "last";
    romtest::write_file(dir / "big.dat", text);
    std::int32_t n = 0;
    rom::countlines("big.dat", n, rom::Console(), dir.path());
    EXPECT_EQ(n, 800001);
    std::vector<std::size_t> starts;
    const rom::FileText t = rom::counted_text("big.dat", n, rom::Console(), dir.path(), &starts);
    EXPECT_EQ(n, 800001);
    ASSERT_EQ(starts.size(), 800001u);
    // A stride of 999 samples 801 offsets, up to line index 799200, instead of making 800001
    // assertions.
    for (std::size_t k = 0; k < starts.size(); k += 999) EXPECT_EQ(starts[k], 12 * k);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 9.6 MB strings.
    EXPECT_TRUE(t.text() == text) << "the counted pages are let go, the text stays readable";
}

TEST(Countlines, ConsoleLineShowsTheNamePaddedTo60) {
    romtest::TempDir dir;
    romtest::write_file(dir / "nodes_micro.dat", "1\n2\n3\n4\n5\n");
    std::ostringstream os;
    std::int32_t n = 0;
    const std::string name = rom::pad60("nodes_micro.dat");
    ASSERT_EQ(name.size(), 60u);
    rom::countlines(name, n, rom::Console(os), dir.path());
    EXPECT_EQ(n, 5);
    // The name has 15 characters, so 45 blanks fill it to 60.
    EXPECT_EQ(os.str(), " File nodes_micro.dat" + std::string(45, ' ') + " contains            5  lines.\n");
    // An unpadded name is shown padded all the same.
    std::ostringstream os2;
    rom::countlines("nodes_micro.dat", n, rom::Console(os2), dir.path());
    EXPECT_EQ(os2.str(), os.str());
}

TEST(Countlines, MissingFileIsAnInputErrorNamingIt) {
    romtest::TempDir dir;
    for (const Counter count : kCounters) {
        std::int32_t n = 7;
        std::ostringstream os;
        // The name goes in padded, yet the expected message has it without the trailing blanks;
        // the console stays empty because the count is reported only on success.
        const rom::Error e = romtest::thrown([&] { count(rom::pad60("modes_micro.dat"), n, rom::Console(os), dir.path()); });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()), "modes_micro.dat: cannot open for reading: No such file or directory");
        EXPECT_EQ(os.str(), "");
    }
}

// On Linux a read-only open of a folder succeeds and only reading it fails, yet the expected
// message is that of a failed open, not of a failed read.
TEST(Countlines, FolderIsNoFile) {
    romtest::TempDir dir;
    std::filesystem::create_directory(dir / "sub.dat");
    for (const Counter count : kCounters) {
        std::int32_t n = 7;
        const rom::Error e = romtest::thrown([&] { count("sub.dat", n, rom::Console(), dir.path()); });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()), "sub.dat: cannot open for reading: Is a directory");
    }
}

}  // namespace

// Files under /proc report size 0, so a counter relying on the size would take this one for empty
// and return 0 lines instead of failing.
TEST(Countlines, ReadErrorIsAnInputErrorNotAShortCount) {
    // Reading the process's own memory at offset 0 opens fine and fails with EIO.
    for (const Counter count : kCounters) {
        std::int32_t n = -1;
        const rom::Error e = romtest::thrown([&] { count(rom::pad60("mem"), n, rom::Console(), "/proc/self"); });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        // Only the start of the message is compared, which leaves the system's error text after it
        // free.
        EXPECT_EQ(std::string(e.what()).rfind("mem: read failed after 0 lines: ", 0), 0u) << e.what();
        // A failed count leaves the caller's number untouched, so no partial result can pass for a
        // real one.
        EXPECT_EQ(n, -1);
    }
}
