#pragma once
// One file that holds several: a gzip-compressed POSIX tar archive (ustar),
// so that `tar xzf` opens it too. The entries are plain files of one folder,
// by name without any folder part.
#include <filesystem>
#include <string>
#include <vector>

namespace rom {

struct ArchiveEntry {
    std::string name;      ///< a plain file name: no '/', not "." or ".."
    std::string contents;  ///< its bytes
};

/// Writes `entries` in order to `file` (complete, or the previous file
/// intact). A name that is not a plain file name, or longer than 100 bytes, is
/// an input error.
void write_archive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries);

/// The entries of `file`. Anything but regular files of plain names (links,
/// folders, a path with '/' or "..", a device) is an input error naming the
/// file and the entry, as are a damaged archive and one whose contents
/// exceed `max_bytes` in all (checked as it is inflated).
std::vector<ArchiveEntry> read_archive(const std::filesystem::path& file, std::size_t max_bytes = std::size_t(1) << 32);

/// True where `file` is a regular file that starts as a gzip stream does.
bool looks_like_archive(const std::filesystem::path& file);

}  // namespace rom
