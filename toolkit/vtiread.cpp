/*
 * Reads a VTK image file whole into memory and returns one integer per voxel with the grid's
 * cells, origin and spacing. read_image walks the tags of the XML head through File, checks that
 * the grid is a single piece along the axes, picks a cell array and decodes its text, base64 or
 * raw bytes. The binary forms pass through Bytes, a forward-only source of decoded bytes, and
 * array_bytes, which checks the announced size and undoes zlib before decode_int widens the
 * values. Places are carried as byte offsets into the text File owns, and File::fail turns an
 * offset into a line.
 */
#include "toolkit/vtiread.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#include <zlib.h>

#include "toolkit/error.h"
#include "toolkit/memory.h"

namespace rom::vtk {

namespace {

/// One XML tag of the file's head: its name, attributes and place.
struct Tag {
    std::string name;  // "DataArray", "/DataArray"
    std::map<std::string, std::string, std::less<>> attr;
    std::size_t begin = 0, end = 0;  // '<' and one past '>'
    // An absent attribute gives nullopt and an empty one an empty string; nullopt differs from any
    // text, so a direct comparison also refuses a missing attribute.
    std::optional<std::string> get(std::string_view key) const {
        const auto it = attr.find(key);
        return it == attr.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

class File {
public:
    File(std::string name, std::string data) : name_(std::move(name)), d_(std::move(data)) {}

    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        const auto line = 1 + std::count(d_.begin(), d_.begin() + static_cast<std::ptrdiff_t>(std::min(at, d_.size())), '\n');
        fail_input(name_ + ":" + std::to_string(line) + ": " + what);
    }
    const std::string& data() const { return d_; }
    const std::string& name() const { return name_; }

    /// The next tag at or after `pos` and before `limit` (comments and the
    /// XML declaration skipped), or none.
    std::optional<Tag> next(std::size_t& pos, std::size_t limit) const {
        for (;;) {
            const std::size_t lt = d_.find('<', pos);
            if (lt == std::string::npos || lt >= limit) return std::nullopt;
            // A comment is skipped up to its own end mark, as it may hold '<' and '>' that would
            // pass for tags.
            if (d_.compare(lt, 4, "<!--") == 0) {
                const std::size_t e = d_.find("-->", lt);
                if (e == std::string::npos) fail(lt, "a comment without its end");
                pos = e + 3;
                continue;
            }
            const std::size_t gt = d_.find('>', lt);
            if (gt == std::string::npos || gt >= limit) fail(lt, "a tag without its '>'");
            // pos moves past the tag before it is returned, so repeated calls walk forward through
            // the head.
            pos = gt + 1;
            if (d_[lt + 1] == '?') continue;
            Tag t;
            t.begin = lt;
            t.end = gt + 1;
            std::size_t i = lt + 1;
            while (i < gt && !std::isspace(static_cast<unsigned char>(d_[i])) && d_[i] != '/') ++i;
            // The loop above stops at a '/', which in a closing tag is the first character, so the
            // scan goes on and the name keeps its slash: "/CellData". For "<Piece/>" the name is
            // "Piece".
            if (d_[lt + 1] == '/') {
                while (i < gt && !std::isspace(static_cast<unsigned char>(d_[i]))) ++i;
            }
            t.name = d_.substr(lt + 1, i - lt - 1);
            // Each round takes one key="value" pair. The '/' of a self-closed tag is skipped like
            // a blank, blanks round the '=' are allowed, and a key given twice keeps its last
            // value.
            for (;;) {
                while (i < gt && (std::isspace(static_cast<unsigned char>(d_[i])) || d_[i] == '/')) ++i;
                if (i >= gt) break;
                const std::size_t eq = d_.find('=', i);
                if (eq == std::string::npos || eq >= gt) fail(lt, "an attribute without a value in <" + t.name + ">");
                std::size_t ke = eq;
                while (ke > i && std::isspace(static_cast<unsigned char>(d_[ke - 1]))) --ke;
                std::size_t q = eq + 1;
                while (q < gt && std::isspace(static_cast<unsigned char>(d_[q]))) ++q;
                if (q >= gt || (d_[q] != '"' && d_[q] != '\'')) fail(lt, "an attribute value without quotes in <" + t.name + ">");
                const std::size_t qe = d_.find(d_[q], q + 1);
                if (qe == std::string::npos || qe >= gt) fail(lt, "an attribute value without its closing quote in <" + t.name + ">");
                t.attr[d_.substr(i, ke - i)] = d_.substr(q + 1, qe - q - 1);
                i = qe + 1;
            }
            return t;
        }
    }

private:
    std::string name_, d_;
};

/// Numbers of an attribute ("0 3 0 2 0 2").
template <class T>
std::vector<T> numbers(const File& f, const Tag& t, const char* key, std::size_t count) {
    const auto v = t.get(key);
    if (!v) f.fail(t.begin, "<" + t.name + "> has no " + key);
    std::vector<T> out;
    const char* p = v->data();
    const char* e = p + v->size();
    while (p < e) {
        while (p < e && *p == ' ') ++p;
        if (p == e) break;
        T x{};
        const auto [q, ec] = std::from_chars(p, e, x);
        // from_chars stops at the first character that is no part of the number, and the next
        // round starts there: for a whole-number type "1.5" gives 1 and then fails on ".5".
        if (ec != std::errc()) f.fail(t.begin, std::string(key) + "=\"" + *v + "\": expected " + std::to_string(count) + " numbers");
        out.push_back(x);
        p = q;
    }
    if (out.size() != count) f.fail(t.begin, std::string(key) + "=\"" + *v + "\": expected " + std::to_string(count) + " numbers");
    return out;
}

// Gives the six bits of a base64 character, or -1 for others; '=' is among those, as its meaning
// depends on its place, which take checks.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/// The bytes of a data array, read as they are needed: raw bytes of the
/// appended data, or base64 text (inline or appended), which VTK writes as
/// one stream or as segments each padded on its own (the compressed blocks'
/// header, then the blocks).
class Bytes {
public:
    // at must not lie beyond end, since take subtracts the two unsigned. line_at is the place
    // reported when the data run out; a bad base64 character is reported where it stands.
    Bytes(const File& f, std::size_t at, std::size_t end, bool base64, std::size_t line_at)
        : f_(f), pos_(at), end_(end), base64_(base64), line_at_(line_at) {}

    // Returns exactly n bytes or fails, going on where the previous call stopped, so header words
    // and blocks must be asked for in file order.
    std::string take(std::size_t n, const std::string& what) {
        std::string out;
        out.reserve(n);
        const std::string& d = f_.data();
        if (!base64_) {
            // Compares with what is left, because pos_ + n could wrap round for a huge n.
            if (end_ - pos_ < n) f_.fail(line_at_, "the data end inside " + what);
            out.assign(d, pos_, n);
            pos_ += n;
            return out;
        }
        while (out.size() < n) {
            // Bytes left over from the last group go out first. A group decodes to up to three
            // bytes and a request may end inside it: a 4-byte word uses one full group and one
            // byte of the next, leaving two for the following call.
            if (have_ > 0) {
                const std::size_t k = std::min(have_, n - out.size());
                out.append(buf_ + (3 - have_), k);
                have_ -= k;
                continue;
            }
            char quad[4];
            std::size_t at[4];
            int got = 0;
            while (got < 4) {
                if (pos_ >= end_) f_.fail(line_at_, "the data end inside " + what);
                const char c = d[pos_++];
                if (std::isspace(static_cast<unsigned char>(c))) continue;
                at[got] = pos_ - 1;
                quad[got++] = c;
            }
            int v[4], pad = 0;
            for (int i = 0; i < 4; ++i) {
                // Padding is accepted only in the last two places, and nothing but padding may
                // follow it within the group. The next group is read as usual, which lets
                // separately padded segments follow one another.
                if (quad[i] == '=' && i >= 2) {
                    v[i] = 0;
                    ++pad;
                } else if ((v[i] = base64_value(quad[i])) < 0 || pad > 0) {
                    f_.fail(at[i], std::string("damaged base64 data: '") + quad[i] + "' in " + what);
                }
            }
            const std::uint32_t w = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                    (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
            // Right-aligned in buf_: the last `have_` bytes are the ones left.
            const std::size_t k = 3 - static_cast<std::size_t>(pad);
            const char b[3] = {static_cast<char>(w >> 16), static_cast<char>((w >> 8) & 255), static_cast<char>(w & 255)};
            // "AQI=" has the values 0, 16, 8 and one pad, so w is 0x010200 and k is 2: the bytes 1
            // and 2 land in buf_[1] and buf_[2], and the zero byte due to the pad is dropped.
            std::memcpy(buf_ + (3 - k), b, k);
            have_ = k;
        }
        return out;
    }

private:
    const File& f_;
    std::size_t pos_, end_;
    bool base64_;
    std::size_t line_at_;
    char buf_[3] = {};
    std::size_t have_ = 0;
};

// Reads one unsigned count of the header, widened to 64 bits. The bytes are copied in the
// machine's own order, which relies on read_image having turned away files marked as anything but
// little-endian.
std::uint64_t header_word(Bytes& b, bool wide, const std::string& what) {
    const std::string s = b.take(wide ? 8 : 4, what);
    if (wide) {
        std::uint64_t v;
        std::memcpy(&v, s.data(), 8);
        return v;
    }
    std::uint32_t v;
    std::memcpy(&v, s.data(), 4);
    return v;
}

/// The array's bytes: a byte count and the bytes, or the compressed blocks.
/// `expected` bytes, for the voxels; a header announcing others is refused before anything is allocated.
std::string array_bytes(const File& f, Bytes& b, bool wide, bool zlib, std::size_t at, const std::string& what,
                        std::uint64_t expected, const std::string& voxels) {
    auto refuse = [&](std::uint64_t n) {
        f.fail(at, what + ": " + std::to_string(n) + " bytes for " + voxels + " (" + std::to_string(expected) + " bytes)");
    };
    if (!zlib) {
        const std::uint64_t n = header_word(b, wide, what + "'s byte count");
        if (n != expected) refuse(n);
        return b.take(static_cast<std::size_t>(n), what);
    }
    // The compressed header holds the number of blocks, the unpacked size of a block, the unpacked
    // size of the last one (0 where it is full too), and then one packed size per block.
    const std::uint64_t blocks = header_word(b, wide, what + "'s block header");
    const std::uint64_t size = header_word(b, wide, what + "'s block header");
    const std::uint64_t last = header_word(b, wide, what + "'s block header");
    // Every block has a size word of its own in the file, so a number beyond the file's size
    // cannot be true; the test bounds csize before it is allocated.
    if (blocks > f.data().size()) f.fail(at, what + ": " + std::to_string(blocks) + " compressed blocks, more than the file holds");
    // The unpacked total must equal expected: 3 blocks of 32768 with a last one of 10000 make 2 *
    // 32768 + 10000 = 75536 bytes, and with last 0 they make 98304. The division comes first so
    // that the product is formed only once it cannot exceed expected, and so cannot wrap; max
    // avoids dividing by a size of 0.
    if (blocks == 0 ? expected != 0 : (blocks - 1 > expected / std::max<std::uint64_t>(size, 1) || (blocks - 1) * size + (last != 0 ? last : size) != expected))
        refuse(blocks == 0 ? 0 : (blocks - 1) * size + (last != 0 ? last : size));
    std::vector<std::uint64_t> csize(static_cast<std::size_t>(blocks));
    for (std::uint64_t& c : csize) c = header_word(b, wide, what + "'s block header");
    std::string out;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint64_t c = csize[static_cast<std::size_t>(k)];
        if (c > f.data().size()) f.fail(at, what + ": a compressed block of " + std::to_string(c) + " bytes, more than the file holds");
        const std::string in = b.take(static_cast<std::size_t>(c), what);
        const std::uint64_t want = k + 1 == blocks && last != 0 ? last : size;
        std::string block(static_cast<std::size_t>(want), '\0');
        uLongf got = static_cast<uLongf>(want);
        // got goes in as the room in block and comes back as the bytes written. A block that
        // unpacks to fewer than want is refused too, as it would shift the values of the blocks
        // after it.
        if (uncompress(reinterpret_cast<Bytef*>(block.data()), &got, reinterpret_cast<const Bytef*>(in.data()),
                       static_cast<uLong>(in.size())) != Z_OK ||
            got != want)
            f.fail(at, what + ": damaged zlib data in block " + std::to_string(k + 1));
        out += block;
    }
    return out;
}

struct IntType {
    const char* name;
    int size;
    bool is_signed;
};
constexpr IntType int_types[] = {{"Int8", 1, true},   {"UInt8", 1, false},  {"Int16", 2, true}, {"UInt16", 2, false},
                                 {"Int32", 4, true},  {"UInt32", 4, false}, {"Int64", 8, true}, {"UInt64", 8, false}};

// memcpy is used because p need not be aligned for the wider types. The signed casts carry
// negative ids over: the byte 0xFF gives -1 as Int8 and 255 as UInt8.
std::int64_t decode_int(const char* p, const IntType& t) {
    switch (t.size) {
        case 1: return t.is_signed ? static_cast<std::int64_t>(static_cast<std::int8_t>(*p)) : static_cast<unsigned char>(*p);
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return t.is_signed ? static_cast<std::int16_t>(v) : v;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return t.is_signed ? static_cast<std::int32_t>(v) : v;
        }
        default: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return v;  // an UInt64 beyond the int64 range reads negative, and is no phase
        }
    }
}

}  // namespace

// Works from the outside in: file header, grid, choice of array, size, then values. With wanted
// empty, the file must have exactly one cell array.
Image read_image(const std::filesystem::path& file, const std::string& wanted) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail_input(file.string() + ": cannot open the image file");
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail_input(file.string() + ": cannot read the image file");
    const File f(file.string(), std::move(data));
    const std::string& d = f.data();
    // The XML head ends where the appended data begin (raw bytes may hold anything).
    const std::size_t appended_at = d.find("<AppendedData");
    const std::size_t limit = appended_at == std::string::npos ? d.size() : appended_at;

    std::size_t pos = 0;
    auto root = f.next(pos, limit);
    if (!root || root->name != "VTKFile") f.fail(root ? root->begin : 0, "not a VTK XML file (no <VTKFile> at its start)");
    if (root->get("type") != "ImageData")
        f.fail(root->begin, "a VTK file of type \"" + root->get("type").value_or("") +
                                "\", not ImageData (a .vti image of voxels)");
    // An absent byte_order counts as little-endian, and an absent header_type below as UInt32.
    if (root->get("byte_order").value_or("LittleEndian") != "LittleEndian")
        f.fail(root->begin, "a big-endian file; save it on a little-endian machine or as ASCII");
    const std::string header = root->get("header_type").value_or("UInt32");
    if (header != "UInt32" && header != "UInt64") f.fail(root->begin, "header_type \"" + header + "\" (UInt32 or UInt64)");
    const bool wide = header == "UInt64";
    const std::string compressor = root->get("compressor").value_or("");
    if (!compressor.empty() && compressor != "vtkZLibDataCompressor")
        f.fail(root->begin, "compressor \"" + compressor + "\": only vtkZLibDataCompressor (zlib) is read");
    const bool zlib = !compressor.empty();

    Image im;
    std::optional<Tag> image, piece;
    // content to content_end is the text between the array's tags, decoded for the ascii and
    // binary forms; the appended form goes by its offset instead.
    struct Array {
        Tag tag;
        bool cell;
        std::size_t content = 0, content_end = 0;
    };
    std::vector<Array> arrays;
    bool in_cells = false;
    // Tags come in file order, so in_cells tells which arrays belong to the cells. Point arrays
    // are kept as well, for the message when the wanted name is one of them.
    while (auto t = f.next(pos, limit)) {
        if (t->name == "ImageData") image = t;
        else if (t->name == "Piece") {
            if (piece) f.fail(t->begin, "a second <Piece>: an image of one piece is read");
            piece = t;
        } else if (t->name == "CellData") in_cells = true;
        else if (t->name == "/CellData") in_cells = false;
        else if (t->name == "DataArray") {
            Array a{*t, in_cells};
            a.content = t->end;
            const std::size_t close = d.find("</DataArray>", t->end);
            a.content_end = close == std::string::npos || close > limit ? t->end : close;
            arrays.push_back(a);
        }
    }
    if (!image) f.fail(root->begin, "no <ImageData>");
    if (!piece) f.fail(image->begin, "no <Piece>");
    const auto ext = numbers<long long>(f, *image, "WholeExtent", 6);
    const auto org = numbers<double>(f, *image, "Origin", 3);
    const auto spc = numbers<double>(f, *image, "Spacing", 3);
    if (image->get("Direction")) {
        const auto dir = numbers<double>(f, *image, "Direction", 9);
        // Entries 0, 4 and 8 are the diagonal of the 3 x 3 matrix, so only the exact identity
        // passes.
        for (int i = 0; i < 9; ++i)
            if (dir[static_cast<std::size_t>(i)] != (i % 4 == 0 ? 1.0 : 0.0))
                f.fail(image->begin, "Direction=\"" + *image->get("Direction") + "\": only images along the axes are read");
    }
    if (numbers<long long>(f, *piece, "Extent", 6) != ext)
        f.fail(piece->begin, "the piece's Extent is not the WholeExtent: an image of one piece is read");
    long long total = 1;
    for (int k = 0; k < 3; ++k) {
        // An extent gives the first and last grid point, so the difference is the number of cells:
        // "0 3 0 2 0 2" makes 3 x 2 x 2 = 12 voxels.
        const long long n = ext[static_cast<std::size_t>(2 * k + 1)] - ext[static_cast<std::size_t>(2 * k)];
        if (n < 1) f.fail(image->begin, "WholeExtent=\"" + *image->get("WholeExtent") + "\": expected at least one voxel along each axis");
        // Up to this bound both n and n + 1 fit a 32-bit int, so the cast below keeps the value.
        if (n > 2147483646) f.fail(image->begin, "WholeExtent=\"" + *image->get("WholeExtent") + "\": more voxels along an axis than a cell can number");
        im.cells[static_cast<std::size_t>(k)] = static_cast<int>(n);
        total *= n;
        // Negating the test refuses NaN along with zero and negative spacings.
        if (!(spc[static_cast<std::size_t>(k)] > 0))
            f.fail(image->begin, "Spacing=\"" + *image->get("Spacing") + "\": expected positive spacings");
        // The origin moves to the corner of the first voxel where the extent does not start at 0:
        // Origin 1, first index 2 and spacing 0.5 give 1 + 2 * 0.5 = 2.
        im.origin[static_cast<std::size_t>(k)] = org[static_cast<std::size_t>(k)] + static_cast<double>(ext[static_cast<std::size_t>(2 * k)]) * spc[static_cast<std::size_t>(k)];
        im.spacing[static_cast<std::size_t>(k)] = spc[static_cast<std::size_t>(k)];
    }

    // The array.
    std::vector<const Array*> cells;
    for (const Array& a : arrays)
        if (a.cell) cells.push_back(&a);
    auto names = [&] {
        std::string s;
        for (const Array* a : cells) s += (s.empty() ? "\"" : ", \"") + a->tag.get("Name").value_or("") + "\"";
        return s.empty() ? std::string("none") : s;
    };
    const Array* chosen = nullptr;
    if (wanted.empty()) {
        if (cells.size() != 1)
            f.fail(piece->begin, (cells.empty() ? std::string("no cell array (one phase id per voxel)")
                                                : std::to_string(cells.size()) + " cell arrays (" + names() + ")") +
                                     (cells.empty() ? "" : ": choose the phases' with --phase-array NAME"));
        chosen = cells[0];
    } else {
        // Where several cell arrays share the wanted name, the last one is taken.
        for (const Array* a : cells)
            if (a->tag.get("Name") == wanted) chosen = a;
        if (!chosen) {
            for (const Array& a : arrays)
                if (!a.cell && a.tag.get("Name") == wanted)
                    f.fail(a.tag.begin, "\"" + wanted + "\" is a point array: the phases are one id per voxel (a cell array)");
            f.fail(piece->begin, "no cell array is named \"" + wanted + "\" (--phase-array); the file's cell arrays: " + names());
        }
    }
    const Tag& t = chosen->tag;
    im.array = t.get("Name").value_or("");
    const std::string what = "array \"" + im.array + "\"";
    const std::string type = t.get("type").value_or("");
    const IntType* it = nullptr;
    for (const IntType& c : int_types)
        if (type == c.name) it = &c;
    if (!it) f.fail(t.begin, what + " is of type " + (type.empty() ? "(none)" : type) + ": the phase ids must be integers");
    if (t.get("NumberOfComponents").value_or("1") != "1")
        f.fail(t.begin, what + " has " + *t.get("NumberOfComponents") + " components: one phase id per voxel");
    const std::string format = t.get("format").value_or("");
    const std::string count_text = std::to_string(im.cells[0]) + " x " + std::to_string(im.cells[1]) + " x " + std::to_string(im.cells[2]);
    const std::string voxels = std::to_string(total) + " voxels (" + count_text + ")";
    // 12 voxels of Int32 need 12 * 4 = 48 bytes, and the array's header must announce just that.
    const std::uint64_t expected = static_cast<std::uint64_t>(total) * static_cast<std::uint64_t>(it->size);
    // Eight bytes are counted per voxel whatever the file's type, before the reserve below asks
    // for them. The product is formed as a double, so it cannot wrap round.
    check_memory(8.0 * static_cast<double>(total), f.name(), "the phase ids of " + voxels);
    im.values.reserve(static_cast<std::size_t>(total));
    if (format == "ascii") {
        im.storage = "ascii";
        const char* p = d.data() + chosen->content;
        const char* e = d.data() + chosen->content_end;
        for (;;) {
            while (p < e && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (p == e) break;
            std::int64_t v = 0;
            const auto [q, ec] = std::from_chars(p, e, v);
            // The number must fill its whole word: "3.0" reads as 3 but stops at the '.', so the
            // word is refused instead of being taken as 3.
            if (ec != std::errc() || (q < e && !std::isspace(static_cast<unsigned char>(*q)))) {
                const char* w = p;
                while (w < e && !std::isspace(static_cast<unsigned char>(*w))) ++w;
                f.fail(static_cast<std::size_t>(p - d.data()), what + ": found \"" + std::string(p, w) + "\" where a phase id was expected");
            }
            im.values.push_back(v);
            p = q;
        }
    } else if (format == "binary" || format == "appended") {
        std::string bytes;
        if (format == "binary") {
            im.storage = zlib ? "binary, zlib" : "binary";
            Bytes b(f, chosen->content, chosen->content_end, true, chosen->content);
            bytes = array_bytes(f, b, wide, zlib, t.begin, what, expected, voxels);
        } else {
            if (appended_at == std::string::npos) f.fail(t.begin, what + " is appended, but the file has no <AppendedData>");
            // The walk through the head stopped short of this tag, so it is read here with the
            // whole file as the limit. A tag is sure to be found, as appended_at is the place of
            // its '<'.
            std::size_t apos = appended_at;
            const auto at = f.next(apos, d.size());
            const std::string enc = at->get("encoding").value_or("");
            if (enc != "raw" && enc != "base64") f.fail(at->begin, "<AppendedData encoding=\"" + enc + "\"> (raw or base64)");
            const std::size_t underscore = d.find('_', at->end);
            if (underscore == std::string::npos) f.fail(at->begin, "<AppendedData> without the '_' its data begin with");
            // The offset counts from the character after the '_', and for base64 it counts encoded
            // characters, not decoded bytes.
            const auto off = numbers<unsigned long long>(f, t, "offset", 1)[0];
            const std::size_t start = underscore + 1 + static_cast<std::size_t>(off);
            // off is tested by itself because a huge one could wrap the sum in start back into the
            // file. Passing both tests also gives Bytes a start no later than its end.
            if (off > d.size() || start > d.size()) f.fail(t.begin, what + ": offset " + std::to_string(off) + " lies past the file's end");
            im.storage = std::string("appended ") + enc + (zlib ? ", zlib" : "");
            Bytes b(f, start, d.size(), enc == "base64", t.begin);
            bytes = array_bytes(f, b, wide, zlib, t.begin, what, expected, voxels);
        }
        if (bytes.size() % static_cast<std::size_t>(it->size) != 0)
            f.fail(t.begin, what + ": " + std::to_string(bytes.size()) + " bytes, not a whole number of " + type + " values");
        for (std::size_t k = 0; k < bytes.size(); k += static_cast<std::size_t>(it->size))
            im.values.push_back(decode_int(bytes.data() + k, *it));
    } else {
        f.fail(t.begin, what + ": format \"" + format + "\" (ascii, binary or appended)");
    }
    // The binary forms have had their byte count matched by now; text announces none, so too few
    // or too many ids show up only here.
    if (static_cast<long long>(im.values.size()) != total)
        f.fail(t.begin, what + ": " + std::to_string(im.values.size()) + " values for " + voxels);
    return im;
}

}  // namespace rom::vtk
