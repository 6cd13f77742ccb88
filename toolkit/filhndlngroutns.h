#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ffwrite.h"

namespace rom {

/// Counts the lines of a text file (every line counts, a last line without a
/// line feed too) and prints "File <name padded to 60> contains <n> lines.".
/// `name` is looked up without its trailing blanks, relative to `dir`.
/// A missing or unreadable file is an input error.
void countlines(std::string_view name, std::int32_t& n, const Console& out,
                const std::filesystem::path& dir = {});

/// The whole text of a file, mapped read-only (read into memory where the file
/// cannot be mapped): counted and parsed from the same bytes, read once.
class FileText {
public:
    FileText() = default;
    FileText(FileText&& o) noexcept;
    FileText& operator=(FileText&& o) noexcept;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    ~FileText();
    std::string_view text() const noexcept { return map_ ? std::string_view(static_cast<const char*>(map_), size_) : copy_; }
    /// Bytes [from, to) are read: the pages wholly inside leave this process's
    /// memory (they stay in the page cache), so that a mapped file does not
    /// count as memory held twice. The text stays readable.
    void done_with(std::size_t from, std::size_t to) const noexcept;

private:
    friend FileText counted_text(std::string_view, std::int32_t&, const Console&, const std::filesystem::path&,
                                 std::vector<std::size_t>*);
    void* map_ = nullptr;
    std::size_t size_ = 0;
    std::string copy_;
};

/// countlines that keeps the text it counted: the same count, report and
/// errors. With `line_starts`, also the offset of every line's first byte.
FileText counted_text(std::string_view name, std::int32_t& n, const Console& out,
                      const std::filesystem::path& dir = {}, std::vector<std::size_t>* line_starts = nullptr);

/// The name padded on the right with blanks to 60 characters.
std::string pad60(std::string_view name);

/// A file a command reads or writes, and what names it ("--snapshots",
/// "the mesh's nodes").
struct NamedFile {
    std::string what;
    std::filesystem::path path;
};

/// Refuses, as an input error, an output that is one of `inputs` or another
/// of `outputs`: the same name, or the same file under another name (a
/// link), so that no run overwrites what it reads or writes two results
/// into one file.
void refuse_shared_files(std::span<const NamedFile> inputs, std::span<const NamedFile> outputs);

}  // namespace rom
