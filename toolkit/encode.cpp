/*
 * Turns bytes into base64 text, bare or as a VTK data array with its size header. vtk_binary
 * gathers header and payload as raw bytes, then hands them to append_base64. Compressed data
 * passes through zlib block by block, and the header is encoded only after the last block because
 * it holds every compressed size.
 */
#include "toolkit/encode.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "toolkit/error.h"

namespace rom {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_u64(std::string& out, std::uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);  // little-endian machines only: the head says LittleEndian
    out.append(b, 8);
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    out.reserve(out.size() + (n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left: 0x4D gives v = 0x4D0000, whose top two groups are 19 and 16, hence TQ==.
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
}

std::string vtk_binary(std::string_view bytes, bool compress, std::size_t block) {
    static_assert(sizeof(std::uint64_t) == 8);
    std::string text, raw;
    if (!compress) {
        raw.reserve(8 + bytes.size());
        append_u64(raw, bytes.size());
        raw.append(bytes);
        append_base64(text, raw);
        return text;
    }
    // Rounds up and needs a block above 0: 70000 bytes in blocks of 32768 give 3 blocks, the last
    // of 4464 bytes. Empty input gives 0 blocks and a header of three numbers.
    const std::size_t blocks = (bytes.size() + block - 1) / block;
    std::string head;
    append_u64(head, blocks);
    append_u64(head, block);
    append_u64(head, bytes.size() % block);
    std::vector<unsigned char> buf(compressBound(static_cast<uLong>(block)));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * block, size = std::min(block, bytes.size() - first);
        // compress2 reads the room from got and leaves the size used there, so it is reset for
        // each block.
        uLongf got = static_cast<uLongf>(buf.size());
        if (compress2(buf.data(), &got, reinterpret_cast<const Bytef*>(bytes.data() + first), static_cast<uLong>(size),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            fail_input("zlib: compression failed");
        append_u64(head, got);
        raw.append(reinterpret_cast<const char*>(buf.data()), got);
    }
    // Encoded apart from the data, so the header carries its own padding.
    append_base64(text, head);
    append_base64(text, raw);
    return text;
}

}  // namespace rom
