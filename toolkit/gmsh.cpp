/*
 * Reads a gmsh 4.1 mesh held whole in memory, moving one position forward through the bytes and
 * handing values to a Handler as they are read. `read` picks the section loop of the dialect; both
 * loops share `entities`, `nodes` and `elements`, which fetch values through `value`, as raw bytes
 * or as text according to `binary_`. A loop must therefore set `binary_` and leave the position at
 * the start of the data before calling them. `last_` follows the value or line read last, so that
 * `fail` can name its place. The position never moves back, so even unused values have to be
 * consumed.
 */
#include "toolkit/gmsh.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>

#include "toolkit/error.h"
#include "toolkit/ffread.h"

namespace rom::gmsh {

Reader::Reader(std::string name, std::string data, Dialect dialect)
    : name_(std::move(name)), d_(std::move(data)), dialect_(dialect) {}

Reader Reader::from_file(const std::filesystem::path& file, std::string_view /*kind*/, Dialect dialect) {
    // Through the regular-file check: a FIFO would block the read.
    std::string data = read_regular(file.string(), file.string());
    return Reader(file.string(), std::move(data), dialect);
}

void Reader::fail_at(Offset at, const std::string& what) const {
    if (binary_) fail_input(name_ + ": byte " + std::to_string(at) + ": " + what);
    // An offset past the end is clamped, since the iterator must not leave the string.
    const auto line = 1 + std::count(d_.begin(), d_.begin() + static_cast<std::ptrdiff_t>(std::min(at, d_.size())), '\n');
    fail_input(name_ + ":" + std::to_string(line) + ": " + what);
}

void Reader::skip_space() {
    // isspace also takes vertical tabs and form feeds; Words skips just the four characters listed
    // below.
    if (dialect_ == Dialect::Lines) {
        while (pos_ < d_.size() && std::isspace(static_cast<unsigned char>(d_[pos_]))) ++pos_;
        return;
    }
    while (pos_ < d_.size() && (d_[pos_] == ' ' || d_[pos_] == '\t' || d_[pos_] == '\r' || d_[pos_] == '\n')) ++pos_;
}

bool Reader::at_end() {
    skip_space();
    return pos_ >= d_.size();
}

// Returns a view into `d_`, which stays valid because `d_` is not changed after construction. The
// view is empty at the end of the file; callers turn that into their own report.
std::string_view Reader::token() {
    skip_space();
    const std::size_t start = pos_;
    while (pos_ < d_.size() && !std::isspace(static_cast<unsigned char>(d_[pos_]))) ++pos_;
    return std::string_view(d_).substr(start, pos_ - start);
}

std::string_view Reader::line() {
    // Set before the end check, so a failure here names the end of the file and a later `fail` in
    // the caller names the start of this line.
    last_ = pos_;
    if (pos_ >= d_.size()) fail("unexpected end of the file");
    const std::size_t end = d_.find('\n', pos_);
    std::string_view l(d_.data() + pos_, (end == std::string::npos ? d_.size() : end) - pos_);
    pos_ = end == std::string::npos ? d_.size() : end + 1;
    // Files with CRLF line ends must compare equal to the plain section names.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
}

// Unlike `line`, this accepts the end of the file, leaves `last_` alone and trims spaces at both
// ends. It also consumes the newline, which puts the position on the first byte of whatever
// follows.
std::string_view Reader::rest_of_line() {
    const std::size_t b = pos_;
    while (pos_ < d_.size() && d_[pos_] != '\n') ++pos_;
    std::string_view r = std::string_view(d_).substr(b, pos_ - b);
    if (pos_ < d_.size()) ++pos_;
    while (!r.empty() && (r.back() == '\r' || r.back() == ' ')) r.remove_suffix(1);
    while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
    return r;
}

void Reader::expect(std::string_view word) {
    skip_space();
    // Taken after the space is skipped, so the report names the line of the wrong word and not
    // that of the space before it.
    const std::size_t at = pos_;
    const auto t = token();
    if (t != word)
        fail_at(at, t.empty() ? "the end of the file where " + std::string(word) + " was expected"
                              : "found '" + std::string(t) + "' where " + std::string(word) + " was expected");
}

void Reader::end_section(const std::string& section) {
    if (dialect_ == Dialect::Words) {
        if (binary_) skip_space();  // the line end after binary data
        expect("$End" + section);
        return;
    }
    // Cleared first, because the end line and the next section head are text, and a fault in them
    // should be reported by line.
    binary_ = false;
    if (file_binary_ && pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
    skip_space();
    // The whole line has to match; apart from a carriage return, nothing may follow the name.
    if (line() != "$End" + section) fail("expected $End" + section);
}

// Copies sizeof(T) bytes as they stand, without swapping, which is why both section loops check
// the byte order before reading any other binary value.
template <class T>
T Reader::raw(const char* what) {
    T v;
    last_ = pos_;
    // Clamping the position keeps the unsigned subtraction from wrapping round to a huge
    // remainder.
    if (d_.size() - std::min(pos_, d_.size()) < sizeof(T))
        fail_at(pos_, dialect_ == Dialect::Lines ? std::string("the file ends inside ") + what
                                                 : std::string("the end of the file where ") + what + " was expected");
    // Values in the file need not be aligned for T, so they are copied and not read through a cast
    // pointer.
    std::memcpy(&v, d_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
}

// Parses one whole token as a T, independent of the locale. Called directly, it reads text
// whatever `binary_` says, as `read_words` does for the format line and the physical names.
template <class T>
T Reader::ascii(const char* what) {
    const std::string_view t = token();
    // The token's own start, past any space before it, so that a later `fail` points at the value.
    const std::size_t at = last_ = pos_ - t.size();
    if (t.empty())
        fail_at(at, dialect_ == Dialect::Lines ? std::string("unexpected end of the file")
                                               : std::string("the end of the file where ") + what + " was expected");
    const char* b = t.data();
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars does not accept a leading '+', so it is stepped over here; integers get no
        // such help and "+3" is refused.
        if (dialect_ == Dialect::Words && *b == '+') ++b;
    }
    T v{};
    const auto [end, ec] = std::from_chars(b, t.data() + t.size(), v);
    // The number must fill the token and fit T: for an int "12x" and "3.0" stop early and are
    // refused, as is a value out of range or a minus sign on an unsigned count.
    if (ec != std::errc() || end != t.data() + t.size())
        fail_at(at, dialect_ == Dialect::Lines ? "expected " + std::string(what) + ", found \"" + std::string(t) + "\""
                                               : "found '" + std::string(t) + "' where " + what + " was expected");
    return v;
}

std::size_t Reader::count(const char* what) {
    const std::size_t n = value<std::size_t>(what);
    // The counted items take at least a byte each, so a count of 5000 in a file of 3000 bytes
    // cannot be true. Refusing it here comes before any Handler sees the number.
    if (dialect_ == Dialect::Lines && n > d_.size()) fail(std::string(what) + " " + std::to_string(n) + " is more than the file can hold");
    return n;
}

void Reader::read(Handler& h) {
    if (dialect_ == Dialect::Lines)
        read_lines(h);
    else
        read_words(h);
}

void Reader::read_lines(Handler& h) {
    const char* const how_to_save = "save it from gmsh as version 4.1 (Mesh.MshFileVersion = 4.1, or gmsh -format msh41)";
    // `at_end` skips leading blank space first; a blank file fails on it without `line` being
    // tried.
    if (at_end() || line() != "$MeshFormat") fail("not a gmsh mesh file (no $MeshFormat at its start)");
    {
        std::istringstream head{std::string(line())};
        std::string version;
        // A type or size missing from the line stays at -1 and is refused below.
        int type = -1, size = -1;
        head >> version >> type >> size;
        if (version != "4.1") fail("gmsh format version " + version + " cannot be read; " + how_to_save);
        if ((type != 0 && type != 1) || size != 8) fail("expected file type 0 or 1 and data size 8 after 4.1");
        file_binary_ = type == 1;
        if (file_binary_) {
            // Switched on before the read, so that `value` takes four raw bytes directly after the
            // format line. A 1 written in the other byte order arrives as 16777216.
            binary_ = true;
            if (value<int>("the byte order check") != 1)
                fail("written on a machine of the other byte order; save it as ASCII (gmsh -format msh41 without -bin)");
        }
        end_section("MeshFormat");
    }
    while (!at_end()) {
        const std::string_view head = line();
        if (head.empty() || head[0] != '$') fail("expected a section ($Name), found \"" + std::string(head) + "\"");
        const std::string section(head.substr(1));
        // `last_` still holds the start of the head line, which is the offset the Handler is
        // promised.
        h.section(section, last_);
        if (section == "PhysicalNames") {
            // `binary_` is off here even in a binary file, as `end_section` cleared it, so the
            // names are read as text.
            const std::size_t n = count("a number of physical names");
            for (std::size_t i = 0; i < n; ++i) {
                std::string_view l = line();
                if (l.empty()) l = line();  // the line end after the count
                std::istringstream in{std::string(l)};
                int dim = 0, tag = 0;
                in >> dim >> tag;
                // First and last quote delimit the name, so quotes inside it are kept. In `2 7
                // "steel"` they stand at 4 and 10, giving five characters from 5; a single quote
                // makes both equal and is refused.
                const std::size_t a = l.find('"'), b = l.rfind('"');
                if (!in || a == std::string_view::npos || b == a) fail("expected: dimension tag \"name\"");
                h.physical_name(dim, tag, l.substr(a + 1, b - a - 1));
            }
        } else if (section == "Entities" || section == "Nodes" || section == "Elements") {
            // `line` has consumed the head's newline, so binary data begins exactly at the
            // position.
            binary_ = file_binary_;
            if (section == "Entities") entities(h);
            if (section == "Nodes") nodes(h);
            if (section == "Elements") elements(h);
        } else {
            const std::string end = "\n$End" + section;
            // The search starts one byte back, on the newline that ended the head, so that an
            // empty section finds its end line too.
            const std::size_t at = d_.find(end, pos_ == 0 ? 0 : pos_ - 1);
            if (at == std::string::npos) fail("no $End" + section + " after $" + section);
            pos_ = at + 1;
            line();
            // The end line is already consumed, so `end_section` must not run.
            continue;
        }
        end_section(section);
    }
}

// Here `binary_` stays on between the sections of a binary file, so faults in heads are reported
// by byte as well. $MeshFormat is not announced to the Handler.
void Reader::read_words(Handler& h) {
    bool have_format = false;
    while (!at_end()) {
        const std::size_t at = pos_;
        const std::string section(token());
        if (section.empty() || section[0] != '$') fail_at(at, "found '" + section + "' where a section ($...) was expected");
        if (section == "$MeshFormat") {
            skip_space();
            const std::size_t vat = pos_;
            const auto version = token();
            if (version != "4.1")
                fail_at(vat, "mesh format " + std::string(version) + ": only format 4.1 is read (gmsh: Mesh.MshFileVersion = 4.1)");
            const int type = ascii<int>("the file type (0 ASCII, 1 binary)");
            const int dsize = ascii<int>("the data size");
            if (type != 0 && type != 1) fail_at(vat, "file type " + std::to_string(type) + " (0 ASCII, 1 binary)");
            if (dsize != static_cast<int>(sizeof(std::size_t))) fail_at(vat, "data size " + std::to_string(dsize) + ": only 8 is read");
            // Consumes the line end, so that the raw check value starts at the position.
            rest_of_line();
            if (type == 1) {
                binary_ = true;
                if (raw<int>("the byte-order check") != 1) fail_at(pos_, "the byte order of the file is not this machine's");
                binary_ = false;
            }
            expect("$EndMeshFormat");
            binary_ = file_binary_ = type == 1;
            have_format = true;
            continue;
        }
        if (!have_format) fail_at(at, "the file does not start with $MeshFormat");
        const std::string name = section.substr(1);
        h.section(name, at);
        if (section == "$PhysicalNames") {
            const bool bin = binary_;
            binary_ = false;  // always text
            const int n = ascii<int>("the number of physical names");
            for (int i = 0; i < n; ++i) {
                const int dim = ascii<int>("a physical dimension");
                const int tag = ascii<int>("a physical tag");
                skip_space();
                const std::size_t nat = pos_;
                const std::string_view nm = rest_of_line();
                // The length test matters for a lone quote, which is both front and back of the
                // text.
                if (nm.size() < 2 || nm.front() != '"' || nm.back() != '"') fail_at(nat, "a physical name without its quotes");
                h.physical_name(dim, tag, nm.substr(1, nm.size() - 2));
            }
            expect("$EndPhysicalNames");
            binary_ = bin;
        } else if (section == "$Entities" || section == "$Nodes" || section == "$Elements") {
            // Drops the rest of the head line with its newline; left in place, that byte would be
            // read as the first byte of binary data.
            rest_of_line();
            if (section == "$Entities") entities(h);
            if (section == "$Nodes") nodes(h);
            if (section == "$Elements") elements(h);
            end_section(name);
        } else {
            const std::string end = "$End" + name;
            // The end mark is matched wherever it first occurs after the head, not only at the
            // start of a line.
            const std::size_t e = d_.find(end, pos_);
            if (e == std::string::npos) fail_at(pos_, "section " + section + " has no " + end);
            pos_ = e + end.size();
        }
    }
    // Reached only when the file holds nothing but space, since any other first word has failed
    // above.
    if (!have_format) fail_input(name_ + ": an empty mesh file");
}

// Four counts, one for each dimension from 0 to 3, precede the entities. A curve given as `1 0 0 0
// 1 0 0 1 7 2 1 -2` has tag 1, six box values, one physical tag 7 and two bounding entities, 1 and
// -2.
void Reader::entities(Handler& h) {
    std::size_t n[4];
    for (std::size_t& k : n) k = count(say("a number of entities", "an entity count"));
    // Reused for every entity, so a Handler that wants to keep the tags has to copy them.
    std::vector<int> physical;
    for (int dim = 0; dim < 4; ++dim)
        for (std::size_t i = 0; i < n[dim]; ++i) {
            const int tag = value<int>(say("an entity tag"));
            // Points carry one position, the other entities two box corners.
            for (int c = 0; c < (dim == 0 ? 3 : 6); ++c) value<double>(say("a coordinate", "a bounding-box coordinate"));
            const std::size_t np = count(say("a number of physical tags", "the number of physical tags"));
            physical.clear();
            for (std::size_t k = 0; k < np; ++k) physical.push_back(value<int>(say("a physical tag")));
            h.entity(dim, tag, physical);
            if (dim > 0) {
                const std::size_t nb = count(say("a number of bounding entities", "the number of bounding entities"));
                for (std::size_t k = 0; k < nb; ++k) value<int>(say("a bounding entity"));
            }
        }
}

void Reader::nodes(Handler& h) {
    const std::size_t blocks = count(say("a number of node blocks", "the number of node blocks"));
    const std::size_t total = count(say("a number of nodes", "the number of nodes"));
    value<std::size_t>(say("the least node tag", "the smallest node tag"));
    value<std::size_t>(say("the largest node tag"));
    // The total is passed on as read; the loops below follow the blocks' own counts, and the two
    // are not compared here.
    h.nodes(total);
    for (std::size_t b = 0; b < blocks; ++b) {
        const int dim = value<int>(say("an entity dimension"));
        const int entity = value<int>(say("an entity tag"));
        const Offset flag_at = pos_;
        const int parametric = value<int>(say("0 or 1 (parametric)", "the parametric flag"));
        h.node_block(dim, entity, parametric, flag_at);
        const std::size_t n = count(say("a number of nodes", "the number of nodes of the block"));
        h.node_count(n);
        // A block lists all its tags before its coordinates, so `k` is what joins a `node_tag`
        // call to its `node` call.
        for (std::size_t k = 0; k < n; ++k) {
            // Saved before the call, because the order in which arguments are evaluated is not
            // fixed.
            const Offset at = pos_;
            h.node_tag(k, value<std::size_t>(say("a node tag")), at);
        }
        const char* const coordinate = say("a coordinate", "a node coordinate");
        for (std::size_t k = 0; k < n; ++k) {
            // In text this moves `at` from the end of the previous line to the coordinate itself.
            // In binary it must not run, as a data byte may equal a space.
            if (!binary_) skip_space();
            const Offset at = pos_;
            // Separate declarators are evaluated in order, which keeps x before y.
            const double x = value<double>(coordinate), y = value<double>(coordinate);
            const double z = value<double>(coordinate);
            // A node at NaN would reach the solver as a singular element.
            for (const double c : {x, y, z})
                if (!std::isfinite(c))
                    fail_at(at, std::string(coordinate) + " is " + (std::isnan(c) ? "nan" : c > 0 ? "inf" : "-inf") +
                                    ", not a finite number");
            h.node(k, x, y, z);
            // One extra value per dimension of the entity: a parametric node on a surface has five
            // numbers, not three.
            for (int c = 0; parametric == 1 && c < dim; ++c) value<double>(say("a parametric coordinate"));
        }
    }
}

void Reader::elements(Handler& h) {
    const std::size_t blocks = count(say("a number of element blocks", "the number of element blocks"));
    // Read to move past it, and in Lines still checked against the file's size.
    count(say("a number of elements", "the number of elements"));
    value<std::size_t>(say("the least element tag", "the smallest element tag"));
    value<std::size_t>(say("the largest element tag"));
    for (std::size_t b = 0; b < blocks; ++b) {
        const Offset block_at = pos_;
        const int dim = value<int>(say("an entity dimension"));
        const int entity = value<int>(say("an entity tag"));
        const int type = value<int>(say("an element type"));
        const std::size_t n = count(say("a number of elements", "the number of elements of the block"));
        // The Reader knows no element types; the Handler's answer alone decides how many node tags
        // are consumed. With 4, the row `12 1 2 3 4` is element 12 and its nodes, while a wrong
        // answer would shift every value after it.
        const int per = h.element_block(dim, entity, type, n, block_at);
        for (std::size_t e = 0; e < n; ++e) {
            h.element(value<std::size_t>(say("an element tag")));
            for (int a = 0; a < per; ++a) {
                const Offset at = pos_;
                h.element_node(a, value<std::size_t>(say("a node tag")), at);
            }
            h.element_end();
        }
    }
}

}  // namespace rom::gmsh
