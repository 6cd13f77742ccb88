/*
 * Builds one self-contained HTML page about a reduced-model folder, with the pictures embedded as
 * base64 and the style sheet inline. write_report loads the mesh, the model, its materials and its
 * stiffness, then joins the sections in page order, each built as a string by its own function.
 * The sections that draw share one Painter, which writes data and script into a scratch folder,
 * runs gnuplot there and embeds the PNG. A ReportSummary is passed along by reference and gathers
 * warnings, the picture count and whether gnuplot still works. The page head is put together last
 * because it depends on that flag, and the output file is opened only once the whole text exists.
 */
#include "offline/report.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "laws/materials.h"
#include "offline/output.h"
#include "offline/stiffness.h"
#include "reduced/loader.h"
#include "reduced/range.h"
#include "toolkit/encode.h"
#include "toolkit/error.h"
#include "toolkit/gnuplot.h"
#include "toolkit/tomlread.h"
#include "toolkit/version.h"

namespace rom::rve {

// Works character by character into a new string, so the ampersands it inserts are not escaped
// again: a<b & c becomes a&lt;b &amp; c. Both quote signs are covered, so the result also fits
// inside an attribute such as the alt text in Painter::picture. Apply it once only; a second pass
// would turn &lt; into &amp;lt;.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Six significant digits for table cells: 0.123456789 gives 0.123457. The longest results, such as
// -1.23457e-308, stay far below the 40 characters of the buffer. Data for gnuplot and the sums of
// the weights go through shortest instead.
std::string g6(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The corners of a 3-D element among its nodes: a hexahedron's eight, a
// tetrahedron's first four.
int corners_3d(int nen) { return nen == 8 ? 8 : 4; }

// Corners (x, y) of one face in order around its centre, closed.
std::vector<double> ordered_polygon(std::vector<std::pair<double, double>> pts) {
    // The mean of the corners serves as the centre. It lies inside a convex face, so sorting by
    // the angle around it gives the outline without crossing edges. The list must not be empty,
    // because front() is read below; mesh_picture passes at least three points.
    double cx = 0, cy = 0;
    for (const auto& [x, y] : pts) cx += x, cy += y;
    cx /= static_cast<double>(pts.size());
    cy /= static_cast<double>(pts.size());
    std::sort(pts.begin(), pts.end(), [&](const auto& a, const auto& b) {
        return std::atan2(a.second - cy, a.first - cx) < std::atan2(b.second - cy, b.first - cx);
    });
    std::vector<double> out;
    for (const auto& [x, y] : pts) out.insert(out.end(), {x, y});
    // The first corner is repeated to close the outline: a quadrilateral gives 5 points, 10
    // numbers.
    out.insert(out.end(), {pts.front().first, pts.front().second});
    return out;
}

// A temporary folder for gnuplot's files, removed with them.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the six X in place with characters that make the name unique, hence the
        // writable string and the copy into path_ only after the call. Two reports running at once
        // therefore get different folders.
        std::string tmpl = (std::filesystem::temp_directory_path() / "rvereduce-report-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) fail_input("report: cannot make a temporary folder in " + std::filesystem::temp_directory_path().string());
        path_ = tmpl;
    }
    ~ScratchDir() {
        // The error_code overload keeps remove_all from reporting a failure by exception, which
        // must not leave a destructor. A folder that cannot be removed is left behind silently.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable: the folder has one owner, and a copy going out of scope would delete it under
    // the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream f(file, std::ios::binary);
    f << text;
    // Closing before the test flushes the buffer, so a full disk is noticed here and not lost in
    // the destructor.
    f.close();
    if (!f) fail_input(file.string() + ": cannot write the file");
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    // Tests the file stream, which is in a failed state when the picture could not be opened.
    if (!f) fail_input(file.string() + ": cannot read the picture");
    return s.str();
}

const char* const phase_colours[] = {"#4477aa", "#ee6677", "#228833", "#ccbb44", "#66ccee", "#aa3377", "#bbbbbb"};

// Phases count from 1 and the seven colours repeat: phase 8 gives (8 - 1) % 7 = 0, the colour of
// phase 1 again. The table of the cell section and the mesh picture both take their colour here,
// so the swatches match the drawing.
const char* colour_of(int phase) {
    return phase_colours[static_cast<std::size_t>(phase - 1) % (sizeof phase_colours / sizeof *phase_colours)];
}

// A name as a quoted gnuplot data column: no quotes or control characters inside.
std::string gnuplot_label(const std::string& s) {
    std::string out = "\"";
    // The cast to unsigned char matters where char is signed: the bytes of a UTF-8 letter would be
    // negative, count as below 32 and turn into spaces.
    for (const char c : s) out += c == '"' ? '\'' : (static_cast<unsigned char>(c) < 32 ? ' ' : c);
    return out + "\"";
}

// Draws the pictures of one report in a scratch folder.
class Painter {
public:
    explicit Painter(ReportSummary& summary) : summary_(summary) {}

    // The <img> of a picture drawn by `script` (which writes `png`) from the
    // data files given, or the paragraph saying why it is missing.
    std::string picture(const std::string& png, const std::string& script,
                        const std::vector<std::pair<std::string, std::string>>& data, const std::string& alt) {
        // Once the flag is down, later pictures return the paragraph at once without trying
        // gnuplot again. write_report reads the same flag for the notice at the top of the page.
        if (!summary_.gnuplot) return missing();
        // Data and script go into the one folder that all pictures of the report share, under the
        // relative names the script uses. Names of different pictures should therefore differ.
        for (const auto& [name, text] : data) write_text(dir_.path() / name, text);
        // Takes the last four characters as the extension, so `png` must end in .png: mesh.png
        // gives mesh.gnu.
        const std::string gnu = png.substr(0, png.size() - 4) + ".gnu";
        write_text(dir_.path() / gnu, script);
        if (!run_gnuplot(dir_.path(), gnu, png)) {
            summary_.gnuplot = false;
            return missing();
        }
        std::string img = "<img alt=\"" + html_escape(alt) + "\" src=\"data:image/png;base64,";
        append_base64(img, read_bytes(dir_.path() / png));
        // Counted only after the PNG has been read and encoded, so the number is that of pictures
        // really in the page.
        ++summary_.pictures;
        return img + "\">\n";
    }

private:
    static std::string missing() {
        return "<p class=\"missing\">Picture missing: gnuplot was not found on the PATH.</p>\n";
    }
    ReportSummary& summary_;
    ScratchDir dir_;
};

// Leaves the section element open; every caller has to append the closing tag on each of its
// return paths. Id and title go in unescaped, so they have to be HTML already.
std::string section(const std::string& id, const std::string& title) {
    return "<section id=\"" + id + "\">\n<h2>" + title + "</h2>\n";
}

// A row of cells, each already HTML.
std::string row(const std::vector<std::string>& cells, bool head = false) {
    std::string r = "<tr>";
    for (const std::string& c : cells) r += (head ? "<th>" : "<td>") + c + (head ? "</th>" : "</td>");
    return r + "</tr>\n";
}

// The text of a TOML value as it reads (strings without quotes, numbers shortest).
std::string toml_text(const toml::node& n) {
    if (const auto* s = n.as_string()) return s->get();
    if (const auto* f = n.as_floating_point()) return shortest(f->get());
    if (const auto* i = n.as_integer()) return std::to_string(i->get());
    if (const auto* b = n.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* a = n.as_array()) {
        std::string out = "[";
        for (std::size_t k = 0; k < a->size(); ++k) out += (k ? ", " : "") + toml_text(*a->get(k));
        return out + "]";
    }
    if (const auto* t = n.as_table()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, v] : *t) {
            out += (first ? "" : ", ") + std::string(k.str()) + " = " + toml_text(v);
            first = false;
        }
        return out + "}";
    }
    if (n.is_date() || n.is_time() || n.is_date_time()) {
        std::ostringstream s;
        // visit instantiates the lambda for every node type, so the test has to be made at compile
        // time; only the three date and time types are streamed.
        n.visit([&](const auto& v) {
            if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> || toml::is_date_time<decltype(v)>) s << v;
        });
        return s.str();
    }
    return "";
}

// ---- the sections -----------------------------------------------------------

std::string cell_section(const Mesh& mesh, Painter& painter) {
    std::string h = section("cell", "The cell and its phases");
    std::vector<std::int32_t> count(static_cast<std::size_t>(mesh.nph), 0);
    // Phase numbers of the mesh start at 1, the counters at 0. A phase without elements keeps its
    // 0 and still gets a table row.
    for (int e = 1; e <= mesh.numel; ++e) ++count[static_cast<std::size_t>(mesh.mat(e) - 1)];
    h += "<p>" + std::string(mesh.kin.dim == 2 ? "Plane strain" : "3-D") + ", " + std::to_string(mesh.numnp) + " nodes, " +
         std::to_string(mesh.numel) + " elements of " + std::to_string(mesh.kin.nen) + " nodes, " +
         std::to_string(mesh.nph) + " phases.</p>\n";
    h += "<table>\n" + row({"phase", "elements", "colour"}, true);
    for (int p = 1; p <= mesh.nph; ++p)
        h += row({std::to_string(p), std::to_string(count[static_cast<std::size_t>(p - 1)]),
                  std::string("<span class=\"swatch\" style=\"background:") + colour_of(p) + "\"></span>"});
    h += "</table>\n";

    const MeshPicture pic = mesh_picture(mesh);
    std::string data;
    std::string plot;
    // One gnuplot data set per phase. A single blank line ends each polygon, and the extra blank
    // lines before the next phase start a new `index`. The index is the position in pic.phases,
    // not the phase number: with faces only in phases 1 and 3, phase 3 is index 1.
    for (std::size_t i = 0; i < pic.phases.size(); ++i) {
        if (i) data += "\n\n";
        for (const auto& poly : pic.polygons[i]) {
            for (std::size_t k = 0; k + 1 < poly.size(); k += 2) data += shortest(poly[k]) + " " + shortest(poly[k + 1]) + "\n";
            data += "\n";
        }
        // The first phase opens the plot command with the file name; the following ones use '',
        // which gnuplot takes as the same file again. Colour and title come from the phase number,
        // not from the index.
        plot += std::string(i ? ", ''" : "plot 'mesh.dat'") + " index " + std::to_string(i) +
                " with filledcurves closed fs solid 1.0 border lc rgb '#333333' lw 0.5 fc rgb '" + colour_of(pic.phases[i]) +
                "' title 'phase " + std::to_string(pic.phases[i]) + "'";
    }
    std::string script =
        "set terminal pngcairo size 760,640 noenhanced font ',11'\n"
        "set output 'mesh.png'\n"
        "set size ratio -1\n"
        "set key outside right top\n"
        "set xlabel 'x'\nset ylabel 'y'\n";
    script += "set title '" + std::string(pic.top_face ? "the top face of the cell (z at its largest)" : "the mesh of the cell") + "'\n";
    script += "set xrange [" + shortest(pic.xmin) + ":" + shortest(pic.xmax) + "]\n";
    script += "set yrange [" + shortest(pic.ymin) + ":" + shortest(pic.ymax) + "]\n";
    script += plot + "\n";
    // Without faces there would be no plot command and no ranges to set, so gnuplot is not run at
    // all.
    if (pic.phases.empty()) h += "<p>The mesh has no face to draw.</p>\n";
    else h += painter.picture("mesh.png", script, {{"mesh.dat", data}}, "the mesh coloured by phase");
    if (pic.top_face) h += "<p>The picture shows the cell's top face (z at its largest).</p>\n";
    return h + "</section>\n";
}

std::string materials_section(const FolderMaterials& fm) {
    std::string h = section("materials", "The materials");
    h += "<p>" + (fm.read ? "From " + html_escape(fm.file.filename().string()) + "." : std::string("The built-in laws (no materials file).")) +
         "</p>\n";
    // The laws are written out as TOML and parsed back, so one loop over keys and values lists the
    // parameters of any law, whether built in or read from a file.
    const toml::table t = toml::parse(materials_text(fm.laws));
    h += "<table>\n" + row({"phase", "law", "parameter", "value"}, true);
    const toml::table* phases = t["phase"].as_table();
    for (std::size_t p = 1; p <= fm.laws.size(); ++p) {
        const toml::table* ph = phases ? (*phases)[std::to_string(p)].as_table() : nullptr;
        if (!ph) continue;
        const std::string law = ph->contains("law") ? toml_text(*ph->get("law")) : "";
        // Phase number and law appear only in the first row of a phase; the rows of its further
        // parameters leave both cells empty.
        bool first = true;
        for (const auto& [k, v] : *ph) {
            if (k.str() == "law") continue;
            h += row({first ? std::to_string(p) : "", first ? html_escape(law) : "", html_escape(std::string(k.str())),
                      html_escape(toml_text(v))});
            first = false;
        }
        // Still true when the phase has no key besides its law, which would otherwise be absent
        // from the table.
        if (first) h += row({std::to_string(p), html_escape(law), "", ""});
    }
    return h + "</table>\n</section>\n";
}

// Tries two sources in order: the trailer of the snapshot file, then the [training] table of the
// accuracy record. A snapshot file that lists no paths or cannot be read adds its own paragraph
// and falls through to the second source; if that has no paths either, the section says they are
// not recorded.
std::string training_section(const std::filesystem::path& dir, const toml::table* accuracy, int dim, ReportSummary& summary) {
    std::string h = section("training", "The training paths");
    const std::filesystem::path snap = dir / "snapshots_train.bin";
    std::error_code ec;
    if (std::filesystem::exists(snap, ec)) {
        try {
            std::ifstream in;
            // The last argument gives the bytes of one record for a count n: 3 + 2 n doubles in
            // plane strain, 6 + 3 n in 3-D. For n = 100 that is 203 doubles, 1624 bytes, or 306
            // doubles, 2448 bytes. The unary plus turns each lambda into a plain function pointer;
            // without it the two branches would have unrelated types.
            const RecordFileHead head = read_record_head(
                in, snap, "RVESNAP", dim, "snapshot",
                dim == 2 ? +[](std::int32_t n) { return (3 + 2 * static_cast<std::size_t>(n)) * sizeof(double); }
                         : +[](std::int32_t n) { return (6 + 3 * static_cast<std::size_t>(n)) * sizeof(double); });
            if (head.format >= 2) {
                h += "<p>From the record of snapshots_train.bin: " + std::to_string(head.records) + " steps.</p>\n";
                h += "<table>\n" + row({"path", "steps", "complete"}, true);
                for (const PathMark& p : head.paths)
                    h += row({html_escape(p.name), std::to_string(p.records), p.complete ? "yes" : "no (stopped)"});
                h += "</table>\n<p>Options: <code>" + html_escape(head.options.empty() ? "(none)" : head.options) + "</code></p>\n";
                return h + "</section>\n";
            }
            h += "<p>snapshots_train.bin (" + std::to_string(head.records) + " steps) is of format 1, which records no paths.</p>\n";
        } catch (const Error& e) {
            summary.warnings.push_back(std::string("the training file could not be read: ") + e.what());
            h += "<p class=\"warning\">The training file could not be read: " + html_escape(e.what()) + "</p>\n";
        }
    }
    const toml::table* tr = accuracy ? (*accuracy)["training"].as_table() : nullptr;
    const toml::array* names = tr ? (*tr)["paths"].as_array() : nullptr;
    if (names) {
        // The amplitudes are optional and may be fewer than the names; a path without one shows a
        // dash.
        const toml::array* amp = (*tr)["amplitude"].as_array();
        h += "<p>From the record of accuracy.toml (the training files are not in the folder).</p>\n";
        h += "<table>\n" + row({"path", "largest strain norm"}, true);
        for (std::size_t k = 0; k < names->size(); ++k)
            h += row({html_escape(toml_text(*names->get(k))),
                      amp && k < amp->size() ? html_escape(toml_text(*amp->get(k))) : std::string("&ndash;")});
        h += "</table>\n";
        if (const toml::node* o = tr->get("options"))
            h += "<p>Options: <code>" + html_escape(toml_text(*o)) + "</code></p>\n";
        return h + "</section>\n";
    }
    return h + "<p>The training paths: not recorded.</p>\n</section>\n";
}

std::string sizes_section(const microstrctrvs& m) {
    std::string h = section("sizes", "The sizes");
    h += "<p>" + std::to_string(m.nn) + " modes; " + std::to_string(m.numnpmic) + " nodes, " + std::to_string(m.numelmic) +
         " elements.</p>\n";
    h += "<table>\n" + row({"phase", "volume fraction", "sample points", "sum of the weights"}, true);
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        double sum = 0;
        for (int i = 1; i <= ph.M; ++i) sum += (*ph.WW)(i);
        // The sum is printed by shortest because six digits would hide a small departure: g6 shows
        // 0.9999999 as 1.
        h += row({std::to_string(p), g6(m.vf(p)), std::to_string(ph.M), shortest(sum)});
    }
    return h + "</table>\n</section>\n";
}

// Component labels of an error triple or sextuple.
std::string component_labels(std::size_t n) { return n == 6 ? "11, 22, 33, 23, 13, 12" : n == 3 ? "11, 22, 12" : ""; }

// Returns finished HTML, with a dash entity for a missing key, so callers must not escape it
// again. Numbers are cut to six digits, and what is not a number appears as its escaped TOML text.
std::string numbers_text(const toml::node* n) {
    if (!n) return "&ndash;";
    if (const auto* a = n->as_array()) {
        std::string out;
        for (std::size_t k = 0; k < a->size(); ++k) {
            const auto v = a->get(k)->value<double>();
            out += (k ? ", " : "") + (v ? g6(*v) : html_escape(toml_text(*a->get(k))));
        }
        return out;
    }
    if (const auto v = n->value<double>(); v && !n->is_string()) return g6(*v);
    return html_escape(toml_text(*n));
}

double largest_of(const toml::node* n) {
    double out = 0;
    if (const auto* a = n ? n->as_array() : nullptr)
        for (const auto& x : *a) out = std::max(out, x.value<double>().value_or(0.0));
    return out;
}

std::string accuracy_section(const std::filesystem::path& file, const toml::table* t, const std::string& why, Painter& painter) {
    std::string h = section("accuracy", "The accuracy record");
    // `t` is null in two cases told apart by `why`: empty means there is no record, and the text
    // says how to make one; otherwise it holds the read error, shown as a warning.
    if (!t) return h + "<p" + (why.empty() ? "" : " class=\"warning\"") + ">" + html_escape(why.empty() ? "No accuracy record (" + file.filename().string() + "): run rvereduce validate, or reduce --validate." : why) +
                   "</p>\n</section>\n";
    h += "<p>From " + html_escape(file.filename().string()) + ".</p>\n";
    for (const auto& [k, v] : *t) {
        // Plain tables are listed key by key. The validation paths are an array of tables, so they
        // are passed over here and handled below.
        if (!v.is_table()) continue;
        h += "<h3>" + html_escape(std::string(k.str())) + "</h3>\n<table>\n" + row({"key", "value"}, true);
        for (const auto& [kk, vv] : *v.as_table()) h += row({html_escape(std::string(kk.str())), html_escape(toml_text(vv))});
        h += "</table>\n";
    }
    const toml::array* paths = (*t)["path"].as_array();
    h += "<h3>The validation paths</h3>\n";
    if (!paths || paths->empty()) return h + "<p>The record holds no validation path.</p>\n</section>\n";
    // The number of components is taken from the first path alone and labels the whole table. A
    // count other than 3 or 6 gives no labels, and the sentence then leaves them out.
    std::size_t ncomp = 3;
    if (const auto* p0 = paths->get(0)->as_table())
        if (const auto* l = (*p0)["largest"].as_array()) ncomp = l->size();
    const std::string comps = component_labels(ncomp);
    h += "<p>Errors relative to each path's largest full-field stress norm" + (comps.empty() ? "" : ", per component (" + comps + ")") +
         ".</p>\n<table>\n" + row({"path", "steps", "reference stress norm (MPa)", "largest error", "rms error"}, true);
    std::string data;
    for (const auto& pn : *paths) {
        const toml::table* p = pn.as_table();
        if (!p) continue;
        const std::string name = p->contains("name") ? toml_text(*p->get("name")) : "?";
        h += row({html_escape(name), numbers_text(p->get("steps")), numbers_text(p->get("reference")),
                  numbers_text(p->get("largest")), numbers_text(p->get("rms"))});
        data += gnuplot_label(name) + " " + shortest(largest_of(p->get("largest"))) + " " + shortest(largest_of(p->get("rms"))) + "\n";
    }
    h += "</table>\n";
    h += "<p>The record holds no curves: the per-path errors (the largest over the components) as bars.</p>\n";
    const std::string script =
        "set terminal pngcairo size 900,480 noenhanced font ',11'\n"
        "set output 'errors.png'\n"
        "set title 'validation errors per path'\n"
        "set style data histograms\n"
        "set style histogram clustered gap 1\n"
        "set style fill solid 0.9 border -1\n"
        "set boxwidth 0.9\n"
        "set yrange [0:*]\n"
        "set ylabel 'error / largest full-field stress norm'\n"
        "set key top left\n"
        "set grid ytics\n"
        "plot 'errors.dat' using 2:xtic(1) title 'largest' lc rgb '#4477aa', '' using 3 title 'rms' lc rgb '#ee6677'\n";
    h += painter.picture("errors.png", script, {{"errors.dat", data}}, "the validation errors per path");
    return h + "</section>\n";
}

std::string stiffness_section(const Stiffness& s) {
    // The labels have to follow the order in which s.c is filled. The shears run 12, 13, 23 here,
    // unlike the 23, 13, 12 of component_labels.
    std::string h = section("stiffness", "The effective stiffness");
    const std::vector<std::string> labels =
        s.n == 3 ? std::vector<std::string>{"11", "22", "12"} : std::vector<std::string>{"11", "22", "33", "12", "13", "23"};
    h += "<p>Of the reduced model at zero strain (as <code>rvereduce stiffness --model</code>), Voigt order, engineering "
         "shear strains, MPa" + std::string(s.n == 3 ? ", plane strain" : "") + ".</p>\n<table>\n";
    std::vector<std::string> head{""};
    head.insert(head.end(), labels.begin(), labels.end());
    h += row(head, true);
    for (int i = 0; i < s.n; ++i) {
        std::vector<std::string> r{"<b>" + labels[static_cast<std::size_t>(i)] + "</b>"};
        // The matrix is stored row by row: with n = 3, row 1 and column 2 (from 0) are entry 3 * 1
        // + 2 = 5.
        for (int j = 0; j < s.n; ++j) r.push_back(g6(s.c[static_cast<std::size_t>(s.n * i + j)]));
        h += row(r);
    }
    h += "</table>\n<table>\n" + row({"engineering constant", "value"}, true);
    for (const auto& [name, v] : engineering_constants(s)) h += row({html_escape(name), g6(v)});
    return h + "</table>\n</section>\n";
}

const char* const style =
    "body{font-family:sans-serif;margin:2em;max-width:1100px;color:#222;background:#fff}"
    "table{border-collapse:collapse;margin:0.5em 0}th,td{border:1px solid #bbb;padding:2px 8px;text-align:left}"
    "th{background:#eee}img{max-width:100%;border:1px solid #ddd}.missing,.warning{color:#a00}"
    ".swatch{display:inline-block;width:2em;height:1em}code{background:#f4f4f4}";

}  // namespace

MeshPicture mesh_picture(const Mesh& mesh) {
    MeshPicture pic;
    // The map keeps the phases in ascending order and holds only those with a face to draw, so a
    // phase hidden below the top of a 3-D cell does not appear in the picture.
    std::map<int, std::vector<std::vector<double>>> by_phase;
    const int dim = mesh.kin.dim, nen = mesh.kin.nen;
    double zmax = -HUGE_VAL, zmin = HUGE_VAL;
    if (dim == 3)
        for (int n = 1; n <= mesh.numnp; ++n) zmax = std::max(zmax, mesh.xx(3, n)), zmin = std::min(zmin, mesh.xx(3, n));
    // Relative to the cell's height but never below 1e-9: a height of 50 gives 5e-8, a height of
    // 0.01 gives 1e-9. In plane strain the z limits stay infinite, the maximum picks 1.0 and the
    // value is not used.
    const double ztol = 1e-9 * std::max(1.0, zmax - zmin);
    pic.top_face = dim == 3;
    for (int e = 1; e <= mesh.numel; ++e) {
        std::vector<std::pair<double, double>> pts;
        // In plane strain at most the first four nodes are taken, so further nodes of an element
        // do not enter the outline; a triangle keeps its three.
        const int corners = dim == 2 ? std::min(nen, 4) : corners_3d(nen);
        for (int a = 1; a <= corners; ++a) {
            const int n = mesh.els(a, e);
            if (dim == 3 && std::abs(mesh.xx(3, n) - zmax) > ztol) continue;
            pts.emplace_back(mesh.xx(1, n), mesh.xx(2, n));
        }
        // A 3-D element that meets the top in one node or one edge has no face there. A
        // tetrahedron lying with a face in the top gives 3 points, a hexahedron 4.
        if (pts.size() < 3) continue;
        by_phase[mesh.mat(e)].push_back(ordered_polygon(std::move(pts)));
    }
    bool first = true;
    for (auto& [p, polys] : by_phase) {
        pic.phases.push_back(p);
        for (const auto& poly : polys)
            for (std::size_t k = 0; k + 1 < poly.size(); k += 2) {
                // The first vertex sets all four limits, so they do not depend on the initial
                // values of the structure. If there is no polygon they stay as initialised, and
                // cell_section then draws nothing.
                if (first) pic.xmin = pic.xmax = poly[k], pic.ymin = pic.ymax = poly[k + 1], first = false;
                pic.xmin = std::min(pic.xmin, poly[k]), pic.xmax = std::max(pic.xmax, poly[k]);
                pic.ymin = std::min(pic.ymin, poly[k + 1]), pic.ymax = std::max(pic.ymax, poly[k + 1]);
            }
        // Moved only after the limits have been taken from it. phases and polygons grow together,
        // so the same index belongs to the same phase in both.
        pic.polygons.push_back(std::move(polys));
    }
    return pic;
}

// Mesh, model, materials and stiffness are required: an error in reading them passes to the caller
// before anything is written. Only the accuracy record and the training file may fail, and that
// leaves a warning.
ReportSummary write_report(const std::filesystem::path& dir, const std::filesystem::path& output) {
    ReportSummary summary;
    const Mesh mesh = read_mesh(dir.empty() ? std::filesystem::path(".") : dir);
    microstrctrvs m;
    setmicrostrctrvs(m, mesh.kin, Console(), dir);
    const FolderMaterials fm = folder_materials(dir, m.nph, model_materials_file);
    const Stiffness stiff = model_stiffness(dir);

    const std::filesystem::path acc_file = dir / accuracy_file;
    std::optional<toml::table> accuracy;
    std::string why;
    std::error_code ec;
    // A missing record is normal and leaves both `accuracy` and `why` empty; a failed read fills
    // `why`. accuracy_section relies on this difference.
    if (std::filesystem::exists(acc_file, ec)) {
        try {
            accuracy = parse_toml(acc_file);
        } catch (const Error& e) {
            why = std::string("The accuracy record could not be read: ") + e.what();
            summary.warnings.push_back(std::string("the accuracy record could not be read: ") + e.what());
        }
    }

    // Holds a reference to `summary`, and its scratch folder lasts until this function ends, also
    // when a section throws.
    Painter painter(summary);
    const std::string where = dir.empty() ? std::string(".") : dir.string();
    std::string body;
    body += cell_section(mesh, painter);
    body += materials_section(fm);
    body += training_section(dir, accuracy ? &*accuracy : nullptr, mesh.kin.dim, summary);
    body += sizes_section(m);
    body += accuracy_section(acc_file, accuracy ? &*accuracy : nullptr, why, painter);
    body += stiffness_section(stiff);
    body += section("version", "The program") + "<p>rvereduce " + html_escape(version()) + "</p>\n</section>\n";

    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Reduced model " +
                       html_escape(where) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n<h1>Reduced model " +
                       html_escape(where) + "</h1>\n";
    // The flag is final only after all sections have been built, which is why the body is made
    // before this head.
    if (!summary.gnuplot) html += "<p class=\"missing\">The pictures are missing: gnuplot was not found on the PATH.</p>\n";
    html += body + "</body>\n</html>\n";
    // Opened last, so an error in any section leaves an existing report as it was.
    OutFile f(output);
    f.write(html);
    f.close();
    return summary;
}

}  // namespace rom::rve
