// rvereduce report: the page of a validated model (its sections, every
// picture embedded, nothing fetched, texts from files escaped, the stiffness
// of stiffness --model), of a model without records, without gnuplot, and
// the page as a headless browser draws it.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "testutil.h"
#include "cell/mesh.h"
#include "offline/report.h"

namespace {

using romtest::copy_folder;
using romtest::data_dir;
using romtest::lines_of;
using romtest::numbers;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

// An 8-bit PNG (grey, grey-alpha, RGB or RGBA, not interlaced) as RGB pixels.
struct Image {
    // Pixels are stored row by row from the top, width times height of them after a successful
    // decode. The vector is empty when decode_png has reported a failure.
    int width = 0, height = 0;
    std::vector<std::array<std::uint8_t, 3>> rgb;
};

// Reads four bytes, the highest first, as PNG stores its numbers: 00 00 04 B0 is 1200. Each goes
// through unsigned char because a signed char of 0x80 or more would spread its sign over the
// higher bits. The caller makes sure that four bytes are there.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Gathers the header and the compressed data from the chunks, inflates them, undoes each row's
// filter and lays the pixels over white. Input it cannot read adds a test failure and gives an
// image without pixels, so the caller's own checks still run.
Image decode_png(const std::string& png) {
    Image img;
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        ADD_FAILURE() << "not a PNG";
        return img;
    }
    std::string idat;
    int depth = 0, type = 0, interlace = 0;
    // A chunk is a 4-byte length, a 4-byte name, the data and a 4-byte checksum, hence the step of
    // 12 plus the length. The checksums are not compared.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t len = be32(png, at);
        const std::string kind = png.substr(at + 4, 4);
        if (kind == "IHDR") {
            // The header's data start 8 bytes into the chunk: width at 0, height at 4, depth at 8,
            // colour type at 9 and interlace at 12, which gives the offsets 8, 12, 16, 17 and 20
            // here.
            img.width = static_cast<int>(be32(png, at + 8));
            img.height = static_cast<int>(be32(png, at + 12));
            depth = static_cast<unsigned char>(png[at + 16]);
            type = static_cast<unsigned char>(png[at + 17]);
            interlace = static_cast<unsigned char>(png[at + 20]);
        } else if (kind == "IDAT") {
            // The data chunks are pieces of one zlib stream, cut at arbitrary places, so they are
            // joined before inflating.
            idat += png.substr(at + 8, len);
        }
        at += 12 + len;
    }
    // Bytes per pixel at depth 8. Any other colour type, such as a palette (3), gives 0 and is
    // turned down below.
    const int channels = type == 0 ? 1 : type == 4 ? 2 : type == 2 ? 3 : type == 6 ? 4 : 0;
    if (depth != 8 || channels == 0 || interlace != 0) {
        ADD_FAILURE() << "PNG of depth " << depth << ", colour type " << type << ", interlace " << interlace << " not read";
        return {};
    }
    // Bytes of pixels in a row. In the inflated data each row has one more in front, its filter
    // number: an RGB row of 1200 pixels is 3600 bytes and takes 3601.
    const std::size_t stride = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(channels);
    std::string raw((stride + 1) * static_cast<std::size_t>(img.height), '\0');
    // Holds the buffer's capacity going in and the bytes written coming out. Comparing it
    // afterwards catches data that inflate without error but are too short for the image.
    uLongf size = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        size != raw.size()) {
        ADD_FAILURE() << "the PNG's data do not inflate to its size";
        return {};
    }
    // The row above the first counts as all zeros, so the filters need no special case for it.
    std::vector<std::uint8_t> prev(stride, 0), cur(stride);
    img.rgb.reserve(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        const unsigned char* line = reinterpret_cast<const unsigned char*>(raw.data()) + static_cast<std::size_t>(y) * (stride + 1);
        const int filter = line[0];
        for (std::size_t i = 0; i < stride; ++i) {
            // The neighbours a filter predicts from: a is the same channel one pixel to the left,
            // b the byte above, c the one above a. Left of the first pixel they count as 0.
            const int a = i >= static_cast<std::size_t>(channels) ? cur[i - channels] : 0, b = prev[i],
                      c = i >= static_cast<std::size_t>(channels) ? prev[i - channels] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            else if (filter == 2) pred = b;
            else if (filter == 3) pred = (a + b) / 2;
            else if (filter == 4) {
                // The Paeth filter picks the neighbour closest to a + b - c, and ties go to a,
                // then b. For a=10, b=20, c=15 the estimate is 15, the distances are 5, 5 and 0,
                // and c is taken.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The sum wraps at 256, as the format requires: 200 + 100 gives 44.
            cur[i] = static_cast<std::uint8_t>(line[1 + i] + pred);
        }
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* px = &cur[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels)];
            // Alpha over white, as a page shows it.
            const int alpha = channels == 2 ? px[1] : channels == 4 ? px[3] : 255;
            // Alpha 255 keeps the value and alpha 0 gives white; black at alpha 128 becomes 127.
            auto over = [&](int v) { return static_cast<std::uint8_t>((v * alpha + 255 * (255 - alpha)) / 255); };
            img.rgb.push_back(channels <= 2 ? std::array<std::uint8_t, 3>{over(px[0]), over(px[0]), over(px[0])}
                                            : std::array<std::uint8_t, 3>{over(px[0]), over(px[1]), over(px[2])});
        }
        // The next row's filters work on these unfiltered bytes, not on the colours laid over
        // white.
        prev = cur;
    }
    return img;
}

// Two measures of whether anything was drawn: a blank white picture has one distinct colour and a
// share of 0.
struct Colours {
    std::size_t distinct = 0;
    double non_white = 0;  // share of the pixels
};
// A pixel counts as non-white once any channel is below 250, so faint shades next to white are
// left out. An image without pixels gives 0 and 0, which fails the callers' lower limits and
// avoids a division by zero.
Colours colours_of(const Image& img) {
    std::set<std::uint32_t> seen;
    std::size_t dark = 0;
    for (const auto& p : img.rgb) {
        seen.insert(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
        if (p[0] < 250 || p[1] < 250 || p[2] < 250) ++dark;
    }
    return {seen.size(), img.rgb.empty() ? 0.0 : static_cast<double>(dark) / static_cast<double>(img.rgb.size())};
}

// Each character adds 6 bits, and a byte is taken off the top as soon as 8 are waiting. "TWFu"
// gives "Man": 12 bits after two characters, one byte out, 4 bits kept. Characters outside the
// alphabet, line breaks among them, are a failure.
std::string base64_decode(const std::string& s) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0, acc = 0;
    for (const char c : s) {
        if (c == '=') break;
        const auto v = abc.find(c);
        if (v == std::string::npos) {
            ADD_FAILURE() << "not base64: " << c;
            return out;
        }
        acc = acc << 6 | static_cast<int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The mask drops the bits of bytes already written, which stay in the accumulator
            // above the new ones.
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The src of every <img> of a page.
std::vector<std::string> image_sources(const std::string& html) {
    // A tag without a double-quoted src adds an empty string, so the result has one entry per tag
    // and its size can serve as the number of pictures.
    std::vector<std::string> out;
    for (std::size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) {
        const std::size_t end = html.find('>', at);
        const std::string tag = html.substr(at, end - at);
        const std::size_t src = tag.find(" src=\"");
        out.push_back(src == std::string::npos ? std::string() : tag.substr(src + 6, tag.find('"', src + 6) - src - 6));
    }
    return out;
}

// Lets the page be searched for markup in any mix of cases. The cast is needed because tolower is
// undefined for negative values other than EOF.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A small validated model: a training path from a file whose name is markup,
// and a validation path renamed to markup in its accuracy.toml.
void make_validated_model(const std::filesystem::path& dir) {
    // The 8 x 8 mesh with 12 inclusion elements is the source of the numbers that
    // PageOfAValidatedModel looks for. An ASSERT here leaves only this function, so callers check
    // HasFatalFailure before going on.
    ASSERT_EQ(run("rvereduce", dir, "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    std::string path;
    // Eight lines, one per step, with the third strain component rising evenly from 0.00125 to
    // 0.01.
    for (int k = 1; k <= 8; ++k) path += "0 0 " + std::to_string(0.01 * k / 8) + "\n";
    write_file(dir / "p<i>&q.txt", path);
    // The path is quoted because the shell would otherwise act on the <, > and & in the file's
    // name.
    ASSERT_EQ(run("rvereduce", dir, "", "train --quiet --steps 8 --direction 0.01,0,0 --path 'p<i>&q.txt'").status, 0);
    // Validation over one path is what leaves an accuracy.toml with the entry "random 1", replaced
    // below.
    const auto r = run("rvereduce", dir, "",
                       "reduce --quiet --modes 4 --points 6,6 --cubature exact --validate --paths 1 --steps 8 --cycles 1 --threads 1");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string acc = read_file(dir / "accuracy.toml");
    const std::string from = "name = \"random 1\"";
    ASSERT_NE(acc.find(from), std::string::npos) << acc;
    // The new name contains no double quote, so the record stays valid TOML and the markup reaches
    // the page as the path's name.
    acc.replace(acc.find(from), from.size(), "name = \"<script>alert(1)</script><img src=x onerror=alert(1)>\"");
    write_file(dir / "accuracy.toml", acc);
}

const char* const sections[] = {"cell", "materials", "training", "sizes", "accuracy", "stiffness", "version"};

// Each section is searched from the start of the page, so one that is missing and one that is out
// of place fail differently. As void with ASSERT inside, it stops at the first missing section
// without ending the calling test.
void expect_sections_in_order(const std::string& html) {
    std::size_t last = 0;
    for (const char* id : sections) {
        const std::size_t at = html.find(std::string("<section id=\"") + id + "\">");
        ASSERT_NE(at, std::string::npos) << id;
        EXPECT_GT(at, last) << id;
        last = at;
    }
}

TEST(Report, HtmlEscapeReplacesEveryMarkupCharacter) {
    // The ampersands of the replacements must not be escaped in turn, or "<" would end up as
    // "&amp;lt;".
    EXPECT_EQ(rom::rve::html_escape("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
    EXPECT_EQ(rom::rve::html_escape("plain 1,0,0"), "plain 1,0,0");
}

// 2-D: every element a closed quadrilateral; 3-D: the faces on the top face.
TEST(Report, MeshPictureDrawsEveryElementOrTheTopFace) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    const rom::rve::MeshPicture flat = rom::rve::mesh_picture(rom::rve::read_mesh(dir.path()));
    EXPECT_FALSE(flat.top_face);
    ASSERT_EQ(flat.phases, (std::vector<int>{1, 2}));
    // Polygons are grouped by phase in the order of the phases list: 64 elements, of which 12 are
    // inclusion and 52 matrix.
    EXPECT_EQ(flat.polygons[0].size(), 52u);
    EXPECT_EQ(flat.polygons[1].size(), 12u);
    for (const auto& phase : flat.polygons)
        for (const auto& poly : phase) {
            // Five points of x and y, the last repeating the first, so that the outline closes
            // when drawn.
            ASSERT_EQ(poly.size(), 10u);
            EXPECT_EQ(poly[0], poly[8]);
            EXPECT_EQ(poly[1], poly[9]);
            // A square of side 1/8, its corners in turn: the area by the shoelace formula.
            double area = 0;
            // For k = 3 the next corner is the repeated first one at 8 and 9, so no wrap-around is
            // needed. The sum is signed, so corners running clockwise would fail too.
            for (int k = 0; k < 4; ++k) area += poly[2 * k] * poly[2 * k + 3] - poly[2 * k + 2] * poly[2 * k + 1];
            EXPECT_NEAR(area / 2, 1.0 / 64, 1e-15);
        }
    EXPECT_EQ(flat.xmin, 0.0);
    EXPECT_EQ(flat.xmax, 1.0);

    TempDir solid;
    ASSERT_EQ(run("rvereduce", solid.path(), "", "mesh --quiet --dim 3 --cells 4 --radius 0.3").status, 0);
    const rom::rve::Mesh mesh = rom::rve::read_mesh(solid.path());
    const rom::rve::MeshPicture top = rom::rve::mesh_picture(mesh);
    EXPECT_TRUE(top.top_face);
    std::size_t faces = 0;
    for (const auto& phase : top.polygons) faces += phase.size();
    EXPECT_EQ(faces, 16u);  // the 4 x 4 faces of the top layer, the sphere's reach below them
    // Only phases seen on the top face are listed, so the sphere's phase 2 does not appear
    // although the solid has it.
    EXPECT_EQ(top.phases, (std::vector<int>{1}));
}

// The page of a validated model: its sections in order, two pictures, both
// data: URIs, nothing that a browser would fetch, every text of a file
// escaped, the training's paths from its record, the sizes and the
// stiffness of stiffness --model.
TEST(Report, PageOfAValidatedModel) {
    TempDir dir;
    make_validated_model(dir.path());
    // A fatal failure inside the helper does not end this test, and without the model the checks
    // below would only add misleading failures.
    if (HasFatalFailure()) return;
    const auto r = run("rvereduce", dir.path(), "", "report --output page.html");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " Wrote page.html (2 pictures).\n");
    EXPECT_EQ(r.err, "");
    const std::string html = read_file(dir / "page.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    expect_sections_in_order(html);
    const std::vector<std::string> srcs = image_sources(html);
    // The mesh and the accuracy record give one picture each; the tests below see the count drop
    // to 1 when the record is absent or damaged.
    ASSERT_EQ(srcs.size(), 2u);
    for (const std::string& s : srcs) {
        const std::string prefix = "data:image/png;base64,";
        ASSERT_EQ(s.rfind(prefix, 0), 0u) << s.substr(0, 40);
        const Colours c = colours_of(decode_png(base64_decode(s.substr(prefix.size()))));
        // More than two colours and over 5 percent of non-white pixels rule out a blank picture or
        // a bare frame in one colour.
        EXPECT_GT(c.distinct, 2u);
        EXPECT_GT(c.non_white, 0.05);
    }
    const std::string low = lower(html);
    // The bare word is searched for, so an address in the page's text or in a namespace fails as
    // well as one in a link.
    EXPECT_EQ(low.find("http"), std::string::npos);
    EXPECT_EQ(low.find("<script"), std::string::npos);
    EXPECT_EQ(low.find("<link"), std::string::npos);
    EXPECT_EQ(low.find("url("), std::string::npos);
    // The escaped name must be there too; the absence of a script tag alone would also hold if the
    // page had dropped the name.
    EXPECT_NE(html.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>p&lt;i&gt;&amp;q.txt</td><td>8</td><td>yes</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>direction 0.01,0,0</td><td>8</td><td>yes</td></tr>"), std::string::npos);
    // The sizes follow from the mesh: 9 x 9 nodes and 8 x 8 elements. In the next row 12 of 64
    // elements is the area share 0.1875, and 6 is the number given to --points.
    EXPECT_NE(html.find("<p>4 modes; 81 nodes, 64 elements.</p>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>2</td><td>0.1875</td><td>6</td>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>1</td><td>vonmises</td><td>exponent</td><td>0.4</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<p>rvereduce " ROM_TEST_VERSION "</p>"), std::string::npos);
    // The stiffness is that of stiffness --model, entry by entry.
    ASSERT_EQ(run("rvereduce", dir.path(), "", "stiffness --quiet --model .").status, 0);
    const std::vector<std::string> rows = lines_of(read_file(dir / "stiffness.dat"));
    ASSERT_EQ(rows.size(), 4u);
    // Cut from the section's start, so that a matching row earlier in the page cannot satisfy the
    // check.
    const std::string stiff = html.substr(html.find("<section id=\"stiffness\">"));
    const char* const label[] = {"11", "22", "12"};
    for (int i = 0; i < 3; ++i) {
        std::string expected = "<tr><td><b>" + std::string(label[i]) + "</b></td>";
        for (const double v : numbers(rows[static_cast<std::size_t>(i + 1)])) {
            char buf[40];
            // The file's numbers are brought to the page's six significant digits before
            // comparing; 12.3456789 becomes 12.3457.
            std::snprintf(buf, sizeof buf, "%.6g", v);
            expected += std::string("<td>") + buf + "</td>";
        }
        EXPECT_NE(stiff.find(expected + "</tr>"), std::string::npos) << expected;
    }
}

// A model of the golden folders: no training file, no accuracy record.
TEST(Report, ModelWithoutRecordsSaysSo) {
    TempDir dir;
    // Works on a copy, because report writes its page into the folder it runs in and the golden
    // folder must stay as it is.
    copy_folder(data_dir() / "golden" / "g5" / "input", dir.path());
    const auto r = run("rvereduce", dir.path(), "", "report --quiet --model .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string html = read_file(dir / "report.html");
    expect_sections_in_order(html);
    EXPECT_NE(html.find("<p>The training paths: not recorded.</p>"), std::string::npos);
    EXPECT_NE(html.find("No accuracy record (accuracy.toml): run rvereduce validate, or reduce --validate."), std::string::npos);
    EXPECT_NE(html.find("<p>The built-in laws (no materials file).</p>"), std::string::npos);
    EXPECT_EQ(image_sources(html).size(), 1u);  // the mesh alone
}

// Without gnuplot the page is written and says that its pictures are
// missing; a damaged accuracy record is said in the page and the summary.
TEST(Report, WithoutGnuplotAndWithADamagedRecord) {
    TempDir dir;
    make_validated_model(dir.path());
    if (HasFatalFailure()) return;
    const std::string exe = (romtest::bin_dir() / "rvereduce").string();
    // The program is called by its full path, since with this PATH the shell could find neither
    // gnuplot nor rvereduce by name.
    const auto r = run("/usr/bin/env", dir.path(), "", "PATH=/nonexistent '" + exe + "' report");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " Wrote report.html (0 pictures; gnuplot was not found, the pictures are missing).\n");
    const std::string html = read_file(dir / "report.html");
    expect_sections_in_order(html);
    EXPECT_TRUE(image_sources(html).empty());
    // The page says it twice: once for the page as a whole and once in the place of a picture.
    EXPECT_NE(html.find("<p class=\"missing\">The pictures are missing: gnuplot was not found on the PATH.</p>"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"missing\">Picture missing: gnuplot was not found on the PATH.</p>"), std::string::npos);

    write_file(dir / "accuracy.toml", "[model\nmodes = 4\n");
    const auto d = run("rvereduce", dir.path(), "", "report --output damaged.html");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out.rfind(" Warning: the accuracy record could not be read: accuracy.toml:1:", 0), 0u) << d.out;
    EXPECT_NE(d.out.find("\n Wrote damaged.html (1 picture).\n"), std::string::npos) << d.out;
    const std::string page = read_file(dir / "damaged.html");
    EXPECT_NE(page.find("<p class=\"warning\">The accuracy record could not be read: accuracy.toml:1:"), std::string::npos);
}

// A model that does not load writes no page.
TEST(Report, AModelThatDoesNotLoadWritesNoPage) {
    TempDir dir;
    copy_folder(data_dir() / "golden" / "g5" / "input", dir.path());
    // One of the model's files is taken away. The error must name it, and the page must not be
    // started before the model has loaded.
    std::filesystem::remove(dir / "WW_2.dat");
    const auto r = run("rvereduce", dir.path(), "", "report");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("WW_2.dat"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "report.html"));
    const auto bad = run("rvereduce", dir.path(), "", "report --model nowhere");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "rvereduce: report: --model: no folder \"nowhere\"; see \"rvereduce report --help\"\n");
}

// The page as a real browser draws it: not blank.
TEST(Report, HeadlessBrowserDrawsThePage) {
    const std::filesystem::path chromium = "/usr/bin/chromium";
    if (!std::filesystem::exists(chromium))
        GTEST_SKIP() << "chromium is not installed (/usr/bin/chromium; scripts/bootstrap installs it): the page is not drawn";
    TempDir dir;
    make_validated_model(dir.path());
    if (HasFatalFailure()) return;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "report --quiet").status, 0);
    // A browser that hangs is ended after 60 seconds and timeout then returns a non-zero status,
    // which fails the assertion below. The profile lies in the temporary folder, so no user's
    // profile is touched.
    const auto r = run("/usr/bin/timeout", dir.path(), "",
                       "60 " + chromium.string() + " --headless --no-sandbox --disable-gpu --user-data-dir='" +
                           (dir / "profile").string() + "' --screenshot='" + (dir / "shot.png").string() +
                           "' --window-size=1200,2000 'file://" + (dir / "report.html").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Image img = decode_png(read_file(dir / "shot.png"));
    // The screenshot must have the window's size, 2.4 million pixels, which gives the limits below
    // their scale: a share of 0.10 is 240000 pixels.
    EXPECT_EQ(img.width, 1200);
    EXPECT_EQ(img.height, 2000);
    const Colours c = colours_of(img);
    EXPECT_GT(c.distinct, 16u);
    EXPECT_GT(c.non_white, 0.10) << "share of non-white pixels";
    // The mesh's two phase colours are drawn (gnuplot's fills, seen through the browser).
    auto has = [&](std::array<std::uint8_t, 3> rgb) {
        // Only exact matches count, so blended pixels at the edges are left out. More than 10000
        // of them, about 0.4 percent of the shot, asks for filled areas and not just a few thin
        // lines.
        return std::count(img.rgb.begin(), img.rgb.end(), rgb) > 10000;
    };
    EXPECT_TRUE(has({0x44, 0x77, 0xaa}));
    EXPECT_TRUE(has({0xee, 0x66, 0x77}));
}

}  // namespace
