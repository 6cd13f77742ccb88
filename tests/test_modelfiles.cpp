// One-file models: rvereduce pack holds the model's own files and nothing
// else, tar reads it, unpack restores the bytes, and rompoint, the library
// and romfe2 load it as they load the folder; archives that are not a
// model's (paths, links, other names, damage) are refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "reduced/driver.h"
#include "reduced/modelfiles.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using romtest::files_in;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;

const fs::path kModel = romtest::data_dir() / "golden" / "g5" / "input";

std::set<std::string> model_names() { return files_in(kModel); }

// A model folder with a user's other files beside it.
void lay_out(const fs::path& dir) {
    romtest::copy_folder(kModel, dir);
    romtest::write_file(dir / "snapshots.dat", "training records\n");
    romtest::write_file(dir / "output_0000001.vtu", "<VTKFile/>\n");
    romtest::write_file(dir / "notes.txt", "mine\n");
}

TEST(PackedModel, HoldsTheModelsFilesAndUnpacksToTheSameBytes) {
    TempDir d;
    lay_out(d.path());
    const auto p = run("rvereduce", d.path(), "", "pack --output g5.tar.gz");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out.rfind(" Packed", 0), 0u) << p.out;
    EXPECT_NE(p.out.find("16 files of the model in . into g5.tar.gz ("), std::string::npos) << p.out;
    // tar itself reads it: the model's own files, nothing else.
    const auto t = run("/usr/bin/env", d.path(), "", "tar tzf g5.tar.gz");
    ASSERT_EQ(t.status, 0) << t.err;
    const auto listed = romtest::lines_of(t.out);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), model_names());
    // Two packs of one model are the same bytes (no times inside).
    ASSERT_EQ(run("rvereduce", d.path(), "", "pack --quiet --output again.tar.gz").status, 0);
    EXPECT_TRUE(read_file(d / "g5.tar.gz") == read_file(d / "again.tar.gz"));

    TempDir to;
    const auto u = run("rvereduce", to.path(), "", "unpack --from '" + (d / "g5.tar.gz").string() + "' --to model");
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(files_in(to / "model"), model_names());
    for (const auto& n : model_names()) EXPECT_TRUE(read_file(to / "model" / n) == read_file(kModel / n)) << n;

    const auto none = run("rvereduce", to.path(), "", "pack");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "rvereduce: .: no model here (modeldata.dat is missing)\n");
}

TEST(PackedModel, LoadsAsTheFolderDoes) {
    TempDir d;
    ASSERT_EQ(run("rvereduce", d.path(), "", "pack --quiet --model '" + kModel.string() + "' --output m.tar.gz").status, 0);
    const fs::path pack = d / "m.tar.gz";

    // rompoint: the same console and results as in the model's folder.
    TempDir here, packed;
    romtest::copy_folder(kModel, here.path());
    const auto a = run("rompoint", here.path(), "\n");
    const auto b = run("rompoint", packed.path(), "\n", "--model '" + pack.string() + "'");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const auto no_time = [](const std::string& out) { return out.substr(0, out.rfind("CPU")); };
    EXPECT_EQ(no_time(b.out), no_time(a.out));
    for (const char* f : {"sigeps.dat", "xi.dat"}) EXPECT_TRUE(read_file(packed / f) == read_file(here / f)) << f;
    EXPECT_EQ(files_in(packed.path()), (std::set<std::string>{"sigeps.dat", "xi.dat"}));  // nothing else left here

    // The library: bit for bit the folder's stresses; its temporary files gone.
    const rompoint::Model folder = rompoint::Model::load(kModel.string());
    const rompoint::Model file = rompoint::Model::load(pack.string());
    ASSERT_EQ(file.state_size(), folder.state_size());
    std::vector<double> s1(folder.state_size()), s2(file.state_size());
    folder.initial_state(s1);
    file.initial_state(s2);
    rompoint::Workspace w1(folder), w2(file);
    for (const auto& e : rom::driver_strain_path()) {
        double sig1[3], sig2[3], t1[9], t2[9];
        ASSERT_EQ(folder.integrate(e, s1, s1, sig1, t1, w1), rompoint::Status::converged);
        ASSERT_EQ(file.integrate(e, s2, s2, sig2, t2, w2), rompoint::Status::converged);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sig1[i], sig2[i]);
    }
}

// Archives a model never is: each refused, naming the file and the entry,
// with nothing written.
TEST(PackedModel, ArchivesThatAreNotAModelsAreRefused) {
    TempDir d;
    fs::create_directory(d / "m");
    romtest::copy_folder(kModel, d / "m");
    romtest::write_file(d / "m" / "evil.sh", "rm -rf /\n");
    fs::create_symlink("/etc/passwd", d / "m" / "materials.toml");
    const std::string make =
        "cd m && tar czPf ../path.tar.gz ../m/modeldata.dat && tar czf ../other.tar.gz modeldata.dat evil.sh && "
        "tar czf ../link.tar.gz modeldata.dat materials.toml && tar czf ../nodata.tar.gz WW_1.dat && cd .. && "
        "head -c 60 other.tar.gz > cut.tar.gz && printf \"not gzip\" > plain.tar.gz";
    ASSERT_EQ(run("/usr/bin/env", d.path(), "", "sh -c '" + make + "'").status, 0);
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"path.tar.gz", "path.tar.gz: entry \"../m/modeldata.dat\": not a plain file of the model's folder (a folder, a link or a path); refused"},
        {"other.tar.gz", "other.tar.gz: entry \"evil.sh\" is not a file of a model; nothing was unpacked"},
        {"link.tar.gz", "link.tar.gz: entry \"materials.toml\": not a plain file of the model's folder (a folder, a link or a path); refused"},
        {"nodata.tar.gz", "nodata.tar.gz: not a packed model (it holds no modeldata.dat); nothing was unpacked"},
        {"cut.tar.gz", "cut.tar.gz: not a complete gzip-compressed archive"},
        {"plain.tar.gz", "plain.tar.gz: not a complete gzip-compressed archive (incorrect header check)"},
    };
    for (const auto& c : cases) {
        TempDir to;
        const auto r = run("rvereduce", to.path(), "", "unpack --from '" + (d / c.file).string() + "'");
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
        EXPECT_TRUE(files_in(to.path()).empty()) << c.file;
        // The library says the same through its error.
        try {
            (void)rompoint::Model::load((d / c.file).string());
            ADD_FAILURE() << c.file << " loaded";
        } catch (const rompoint::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists("/evil.sh"));
}

}  // namespace
