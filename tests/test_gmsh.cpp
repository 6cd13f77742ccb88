// The gmsh 4.1 reader on what gmsh writes: ASCII and binary, with and
// without parametric node coordinates, give the same values in both dialects
// (the coordinates to the 16 digits of the ASCII file), and a handler's
// refusal names its place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/gmsh.h"
#include "testutil.h"

using romtest::read_file;
using romtest::TempDir;
namespace gmsh = rom::gmsh;

namespace {

/// Every value a handler is given: the coordinates, and the rest as text.
class Record : public gmsh::Handler {
public:
    std::string text;
    std::vector<double> xyz;
    std::size_t elements_seen = 0;

    void physical_name(int dim, int tag, std::string_view name) override {
        text += "name " + std::to_string(dim) + " " + std::to_string(tag) + " " + std::string(name) + "\n";
    }
    void entity(int dim, int tag, const std::vector<int>& physical) override {
        text += "entity " + std::to_string(dim) + " " + std::to_string(tag);
        for (const int p : physical) text += " " + std::to_string(p);
        text += "\n";
    }
    void node_tag(std::size_t, std::size_t tag, gmsh::Offset) override { text += "node " + std::to_string(tag) + "\n"; }
    void node(std::size_t, double x, double y, double z) override { xyz.insert(xyz.end(), {x, y, z}); }
    int element_block(int dim, int entity, int type, std::size_t n, gmsh::Offset) override {
        text += "block " + std::to_string(dim) + " " + std::to_string(entity) + " " + std::to_string(type) + " " +
                std::to_string(n) + "\n";
        elements_seen += n;
        switch (type) {
            case 15: return 1;
            case 1: return 2;
            case 2: return 3;
            case 3: return 4;
        }
        ADD_FAILURE() << "element type " << type;
        return 0;
    }
    void element(std::size_t tag) override { text += "element " + std::to_string(tag) + ":"; }
    void element_node(int, std::size_t tag, gmsh::Offset) override { text += " " + std::to_string(tag); }
    void element_end() override { text += "\n"; }
};

}  // namespace

TEST(Gmsh, BothDialectsReadWhatGmshWritesAlike) {
    TempDir dir;
    const std::string geo = (romtest::data_dir() / "fe2" / "patch.geo").string();
    struct File {
        std::string name, args;
        bool binary;
    };
    const File files[] = {{"a.msh", "", false},
                          {"b.msh", "-bin", true},
                          {"ap.msh", "-save_parametric 1", false},
                          {"bp.msh", "-save_parametric 1 -bin", true}};
    Record first;
    std::vector<double> xyz[2];  // ASCII, binary
    for (const File& f : files) {
        const std::string cmd = "cd '" + dir.path().string() + "' && '" ROM_GMSH "' -2 '" + geo + "' " + f.args + " -o " +
                                f.name + " >gmsh.log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "gmsh.log");
        for (const gmsh::Dialect d : {gmsh::Dialect::Lines, gmsh::Dialect::Words}) {
            gmsh::Reader r = gmsh::Reader::from_file(dir / f.name, "mesh file", d);
            Record rec;
            r.read(rec);
            const std::string as = f.name + (d == gmsh::Dialect::Lines ? " as lines" : " as words");
            EXPECT_EQ(r.binary(), f.binary) << as;
            EXPECT_GT(rec.xyz.size(), 30u) << as;
            EXPECT_GT(rec.elements_seen, 10u) << as;
            if (first.text.empty()) first = rec;
            EXPECT_EQ(rec.text, first.text) << as;
            std::vector<double>& same = xyz[f.binary];
            if (same.empty()) same = rec.xyz;
            EXPECT_EQ(rec.xyz, same) << as;
            ASSERT_EQ(rec.xyz.size(), first.xyz.size()) << as;
            for (std::size_t i = 0; i < rec.xyz.size(); ++i) EXPECT_NEAR(rec.xyz[i], first.xyz[i], 1e-15) << as << " " << i;
        }
    }
    // The patch's quadrilaterals, triangles, lines and its point, and its groups' names.
    for (const char* part : {" 2 1 3 ", " 2 2 2 ", " 1 1 1 ", " 0 1 15 ", "name 2 1 part", "name 0 7 origin"})
        EXPECT_NE(first.text.find(part), std::string::npos) << part;
}

// A handler refuses at the place it is given: where the reading stood before a
// value, or where the value read last begins.
TEST(Gmsh, RefusalsNameTheLineOfTheirPlace) {
    TempDir dir;
    const std::string text =
        "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
        "$Nodes\n1 1 1 1\n2 1 0 1\n7\n0 0 0\n$EndNodes\n";
    romtest::write_file(dir / "m.msh", text);
    struct Refuse : gmsh::Handler {
        const gmsh::Reader* r = nullptr;
        bool at_value = false;
        void node_tag(std::size_t, std::size_t, gmsh::Offset at) override {
            if (at_value) r->fail("no");
            r->fail_at(at, "no");
        }
        int element_block(int, int, int, std::size_t, gmsh::Offset) override { return 0; }
    };
    for (const gmsh::Dialect d : {gmsh::Dialect::Lines, gmsh::Dialect::Words})
        for (const bool at_value : {false, true}) {
            gmsh::Reader r = gmsh::Reader::from_file(dir / "m.msh", "mesh file", d);
            Refuse h;
            h.r = &r;
            h.at_value = at_value;
            const rom::Error e = romtest::thrown([&] { r.read(h); });
            // Before the tag the reading stands at the end of line 6; the tag is on line 7.
            EXPECT_EQ(std::string(e.what()), (dir / "m.msh").string() + (at_value ? ":7: no" : ":6: no"));
        }
}
