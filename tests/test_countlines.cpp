// Line counting of the model files and the console line that reports it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "aux/error.h"
#include "aux/filhndlngroutns.h"
#include "testutil.h"

namespace {

struct Case {
    const char* text;
    std::int32_t lines;
};

TEST(Countlines, EveryLineCounts) {
    const Case cases[] = {
        {"", 0},
        {"\n", 1},
        {"1 2 3\n4 5 6\n7 8 9\n\n", 4},  // a trailing empty line counts
        {"1 2 3\n4 5 6\n7 8 9", 3},      // no final line end: the same count
        {"1 2 3\n4 5 6\n7 8 9\n", 3},
        {"   \n\t\n\r\nnot numbers\n", 4},
        {"x", 1},
    };
    romtest::TempDir dir;
    for (const auto& c : cases) {
        romtest::write_file(dir / "m.dat", c.text);
        std::int32_t n = -1;
        rom::countlines("m.dat", n, rom::Console(), dir.path());
        EXPECT_EQ(n, c.lines) << '"' << c.text << '"';
    }
}

TEST(Countlines, LargeFileAcrossReads) {
    romtest::TempDir dir;
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "0.1 0.2 0.3\n";  // 3.6 MB
    text += "last";
    romtest::write_file(dir / "big.dat", text);
    std::int32_t n = 0;
    rom::countlines("big.dat", n, rom::Console(), dir.path());
    EXPECT_EQ(n, 300001);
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
    EXPECT_EQ(os.str(), " File nodes_micro.dat" + std::string(45, ' ') + " contains            5  lines.\n");
    // An unpadded name is shown padded all the same.
    std::ostringstream os2;
    rom::countlines("nodes_micro.dat", n, rom::Console(os2), dir.path());
    EXPECT_EQ(os2.str(), os.str());
}

TEST(Countlines, MissingFileIsAnInputErrorNamingIt) {
    romtest::TempDir dir;
    std::int32_t n = 7;
    std::ostringstream os;
    try {
        rom::countlines(rom::pad60("modes_micro.dat"), n, rom::Console(os), dir.path());
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()), "modes_micro.dat: cannot open for reading: No such file or directory");
    }
    EXPECT_EQ(os.str(), "");
}

TEST(Countlines, FolderIsNoFile) {
    romtest::TempDir dir;
    std::filesystem::create_directory(dir / "sub.dat");
    std::int32_t n = 7;
    try {
        rom::countlines("sub.dat", n, rom::Console(), dir.path());
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()), "sub.dat: cannot open for reading: Is a directory");
    }
}

}  // namespace

TEST(Countlines, ReadErrorIsAnInputErrorNotAShortCount) {
    // Reading the process's own memory at offset 0 opens fine and fails with EIO.
    std::int32_t n = -1;
    try {
        rom::countlines(rom::pad60("mem"), n, rom::Console(), "/proc/self");
        FAIL() << "counted " << n << " lines";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()).rfind("mem: read failed after 0 lines: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(n, -1);
}
