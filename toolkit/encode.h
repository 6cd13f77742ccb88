#pragma once
// Binary data as text: base64 (RFC 4648, with padding) and zlib-compressed
// blocks, in the layouts of VTK's XML files.
#include <string>
#include <string_view>

namespace rom {

/// Appends the base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::string_view bytes);

/// The text of one binary data array of a VTK XML file with UInt64 headers:
/// uncompressed, base64 of the byte count and the bytes together;
/// compressed, base64 of the block header (block count, block size,
/// size of a partial last block or 0, the compressed size of every block)
/// followed by base64 of the zlib-compressed blocks of `block` bytes.
std::string vtk_binary(std::string_view bytes, bool compress, std::size_t block = 32768);

}  // namespace rom
