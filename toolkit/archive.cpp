/*
 * Packs named byte strings into a gzip-compressed tar archive and takes one apart again, working
 * in memory. Writing joins header() and padded contents into one raw text, which goes through
 * gzip() into an OutFile; reading inflates the whole file with gunzip() first and then walks the
 * result block by block. Both directions hold entry names to plain_name(), so no name carries a
 * folder part. Format errors go to fail_input(), and the code after each such call relies on it
 * not returning.
 */
#include "toolkit/archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"

namespace rom {

namespace {

// Tar counts in blocks of this size: a header fills one, and contents are padded to a whole number
// of them.
constexpr std::size_t block = 512;

// A NUL is refused because the name field is padded with NULs: the reader stops at the first one
// and would get the name cut short.
bool plain_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// An octal field of `width` bytes, zero-filled and ended by a NUL.
void octal(char* at, std::size_t width, unsigned long long v) {
    std::snprintf(at, width, "%0*llo", static_cast<int>(width - 1), v);
}

// The name must be at most 100 bytes, which write_archive() checks beforehand; the copy would
// otherwise run into the mode field. A name of exactly 100 fills its field without a NUL. Fields
// not set here stay zero.
std::string header(const ArchiveEntry& e) {
    std::array<char, block> h{};
    std::memcpy(h.data(), e.name.data(), e.name.size());
    octal(h.data() + 100, 8, 0644);                // mode
    octal(h.data() + 108, 8, 0);                   // uid
    octal(h.data() + 116, 8, 0);                   // gid
    // Eleven octal digits and a NUL: 1000 bytes are written as 00000001750.
    octal(h.data() + 124, 12, e.contents.size());  // size
    octal(h.data() + 136, 12, 0);                  // modification time: none, so that equal models pack to equal files
    h[156] = '0';                                  // a regular file
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    // The checksum is summed with its own field read as eight spaces, so this must come after
    // every other field is set and before the sum. The field then becomes six octal digits, a NUL
    // and a space.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    h[155] = ' ';
    return std::string(h.data(), h.size());
}

std::string gzip(const std::string& raw, const std::string& name) {
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail_input(name + ": cannot start the compression");
    // deflateBound() gives room for the worst case, so a single deflate() call can finish the
    // stream; the text is then cut to the bytes really written.
    std::string out(deflateBound(&z, raw.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) fail_input(name + ": compression failed");
    return out;
}

std::string gunzip(const std::string& packed, const std::string& name, std::size_t max_bytes) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) fail_input(name + ": cannot start the decompression");
    std::string out;
    // Output is taken in pieces of 64 KiB and the limit tested after each, so a small file that
    // inflates enormously is stopped at most one piece past max_bytes.
    std::array<char, 1 << 16> buf{};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // An empty file ends up here too: inflate() can make no progress and sets no message,
        // hence the "it ends early".
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            fail_input(name + ": not a complete gzip-compressed archive (" + (z.msg ? z.msg : "it ends early") + ")");
        }
        out.append(buf.data(), buf.size() - z.avail_out);
        if (out.size() > max_bytes) {
            inflateEnd(&z);
            fail_input(name + ": its contents exceed " + std::to_string(max_bytes) + " bytes; refused");
        }
        // With the input used up and room left in the buffer, nothing more can come, so the stream
        // was cut off. A full buffer may still have output waiting and needs another round.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            fail_input(name + ": not a complete gzip-compressed archive (it ends early)");
        }
    }
    inflateEnd(&z);
    return out;
}

// Leading spaces are skipped, and a NUL, a space or the field's end closes the number; a blank
// field reads as 0. "0000644" gives 6 * 64 + 4 * 8 + 4 = 420. Twelve digits, the widest field read
// here, are 36 bits and cannot overflow.
unsigned long long read_octal(const char* at, std::size_t width, const std::string& where) {
    unsigned long long v = 0;
    std::size_t i = 0;
    while (i < width && at[i] == ' ') ++i;
    for (; i < width && at[i] >= '0' && at[i] <= '7'; ++i) v = v * 8 + static_cast<unsigned>(at[i] - '0');
    if (i < width && at[i] != '\0' && at[i] != ' ') fail_input(where + ": a damaged header (a number that is not octal)");
    return v;
}

}  // namespace

void write_archive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
    std::string raw;
    for (const ArchiveEntry& e : entries) {
        if (!plain_name(e.name) || e.name.size() > 100)
            fail_input(file.string() + ": \"" + e.name + "\" is not a plain file name of at most 100 bytes");
        raw += header(e);
        raw += e.contents;
        // The outer remainder keeps contents that already fill whole blocks from getting an extra
        // one: 1000 bytes get 24 of padding, 512 get none.
        raw.append((block - e.contents.size() % block) % block, '\0');
    }
    raw.append(2 * block, '\0');  // the end of the archive
    OutFile out(file);
    out.write(gzip(raw, file.string()));
    out.close();
}

bool looks_like_archive(const std::filesystem::path& file) {
    std::error_code ec;
    // With ec, a file that is missing or cannot be examined gives false instead of an exception.
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    std::ifstream in(file, std::ios::binary);
    unsigned char magic[2] = {0, 0};
    in.read(reinterpret_cast<char*>(magic), 2);
    return in.gcount() == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

std::vector<ArchiveEntry> read_archive(const std::filesystem::path& file, std::size_t max_bytes) {
    const std::string name = file.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        fail_input(name + ": cannot open the archive: " +
                   (std::filesystem::exists(file, ec) ? "it is not a regular file" : "no such file"));
    std::ifstream in(file, std::ios::binary);
    if (!in) fail_input(name + ": cannot open the archive for reading: " + std::strerror(errno));
    const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string raw = gunzip(packed, name, max_bytes);
    std::vector<ArchiveEntry> entries;
    std::size_t at = 0;
    for (;;) {
        if (at + block > raw.size()) fail_input(name + ": the archive ends without its end blocks");
        const char* h = raw.data() + at;
        // This must come before the checksum test, which a block of zeros would fail: its eight
        // assumed spaces sum to 256, but its field reads 0. Reading stops at the first such block.
        if (std::all_of(h, h + block, [](char c) { return c == '\0'; })) break;
        const std::string entry(h, strnlen(h, 100));
        const std::string where = name + ": entry \"" + entry + "\"";
        unsigned sum = 0;
        for (std::size_t i = 0; i < block; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(h[i]);
        if (read_octal(h + 148, 8, where) != sum) fail_input(where + ": a damaged header (its checksum does not match)");
        const char type = h[156];
        // Older archives mark a regular file with a NUL instead of '0'. Byte 345 starts the ustar
        // prefix, the folder part of a long path, so it has to be empty.
        if ((type != '0' && type != '\0') || h[345] != '\0' || !plain_name(entry))
            fail_input(where + ": not a plain file of the model's folder (a folder, a link or a path); refused");
        const auto size = read_octal(h + 124, 12, where);
        at += block;
        // The test at the top of the loop left `at` within raw, so the subtraction cannot wrap;
        // `at + size` is not formed until size is known to fit.
        if (size > raw.size() - at) fail_input(where + ": the archive ends inside it");
        for (const ArchiveEntry& e : entries)
            if (e.name == entry) fail_input(where + ": held twice");
        entries.push_back({entry, raw.substr(at, size)});
        // Rounds up to whole blocks: size 1000 moves on by 1024, size 0 by nothing.
        at += (size + block - 1) / block * block;
    }
    return entries;
}

}  // namespace rom
