#include "toolkit/filhndlngroutns.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"

namespace rom {

std::string pad60(std::string_view name) {
    std::string s(name);
    if (s.size() < 60) s.append(60 - s.size(), ' ');
    return s;
}

FileText::FileText(FileText&& o) noexcept : map_(o.map_), size_(o.size_), copy_(std::move(o.copy_)) {
    o.map_ = nullptr;
    o.size_ = 0;
}

FileText& FileText::operator=(FileText&& o) noexcept {
    if (this != &o) {
        if (map_) ::munmap(map_, size_);
        map_ = o.map_;
        size_ = o.size_;
        copy_ = std::move(o.copy_);
        o.map_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

FileText::~FileText() {
    if (map_) ::munmap(map_, size_);
}

void FileText::done_with(std::size_t from, std::size_t to) const noexcept {
    if (!map_) return;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = (from + page - 1) / page * page, last = std::min(to, size_) / page * page;
    if (first < last) ::madvise(static_cast<char*>(map_) + first, last - first, MADV_DONTNEED);
}

namespace {

constexpr std::size_t kHead = std::size_t(1) << 20;  // what the first read sees, checked for its line ends

std::string_view trim(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

void report(std::string_view name, std::string_view trimmed, long long count, std::int32_t& n, const Console& out) {
    if (count > INT32_MAX) fail_input(std::string(trimmed) + ": more lines than a 32-bit count holds");
    n = static_cast<std::int32_t>(count);
    out.put(Line() << "File " << pad60(name) << " contains " << n << " lines.");
}

// Counts the lines of the open file by reading it to its end, keeping its
// bytes in `keep` if given; closes the file.
long long count_by_reading(int fd, std::string_view trimmed, std::string* keep) {
    std::vector<char> buf(kHead);
    long long count = 0;
    char last = '\n';
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            // A short count would size the model wrongly without a word: report it.
            const int e = errno;
            ::close(fd);
            fail_input(std::string(trimmed) + ": read failed after " + std::to_string(count) + " lines: " +
                       std::strerror(e));
        }
        if (got == 0) break;
        if (count == 0 && last == '\n')
            refuse_cr_line_ends(std::string_view(buf.data(), static_cast<std::size_t>(got)),
                                static_cast<std::size_t>(got) < buf.size(), std::string(trimmed));
        // memchr is vectorised: counting runs near the speed of the page cache.
        for (const char *p = buf.data(), *end = buf.data() + got;
             (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
            ++count;
        last = buf[got - 1];
        if (keep) keep->append(buf.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (last != '\n') ++count;  // a last line without its line feed counts too
    return count;
}

}  // namespace

void countlines(std::string_view name, std::int32_t& n, const Console& out, const std::filesystem::path& dir) {
    const std::string_view trimmed = trim(name);
    const int fd = open_regular((dir / std::string(trimmed)).string(), std::string(trimmed));
    report(name, trimmed, count_by_reading(fd, trimmed, nullptr), n, out);
}

FileText counted_text(std::string_view name, std::int32_t& n, const Console& out, const std::filesystem::path& dir,
                      std::vector<std::size_t>* line_starts) {
    const std::string_view trimmed = trim(name);
    const int fd = open_regular((dir / std::string(trimmed)).string(), std::string(trimmed));
    FileText r;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            r.map_ = p;
            r.size_ = static_cast<std::size_t>(st.st_size);
            ::madvise(p, r.size_, MADV_SEQUENTIAL);
        }
    }
    long long count = 0;
    // The offsets after every line feed but a last one.
    const auto starts_from = [&](const char* text, const char* from, const char* end, const char* last) {
        for (const char* p = from; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));) {
            ++count;
            if (++p < last && line_starts) line_starts->push_back(static_cast<std::size_t>(p - text));
        }
    };
    if (line_starts) line_starts->clear();
    if (!r.map_) {
        // Not mappable (or of no size known in advance, as some system files):
        // its bytes as reading gives them.
        count = count_by_reading(fd, trimmed, &r.copy_);
        if (line_starts && !r.copy_.empty()) {
            line_starts->push_back(0);
            const long long counted = count;
            const char* const t = r.copy_.data();
            starts_from(t, t, t + r.copy_.size(), t + r.copy_.size());
            count = counted;
        }
    } else {
        ::close(fd);
        const std::string_view text = r.text();
        refuse_cr_line_ends(text.substr(0, kHead), text.size() < kHead, std::string(trimmed));
        if (line_starts) line_starts->push_back(0);
        // Counted a window at a time, each window's pages let go behind the count.
        constexpr std::size_t kWindow = std::size_t(1) << 23;
        const char* const t = text.data();
        for (std::size_t from = 0; from < text.size(); from += kWindow) {
            const std::size_t to = std::min(text.size(), from + kWindow);
            starts_from(t, t + from, t + to, t + text.size());
            r.done_with(from, to);
        }
        if (text.back() != '\n') ++count;  // a last line without its line feed counts too
    }
    report(name, trimmed, count, n, out);
    return r;
}

namespace {

// The file a name stands for: links resolved where the file exists.
std::filesystem::path resolved(const std::filesystem::path& p) {
    std::error_code ec;
    const std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    if (!ec) return c;
    return std::filesystem::absolute(p, ec).lexically_normal();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (resolved(a) == resolved(b)) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;  // hard links
}

}  // namespace

void refuse_shared_files(std::span<const NamedFile> inputs, std::span<const NamedFile> outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& o = outputs[i];
        for (const NamedFile& in : inputs)
            if (same_file(o.path, in.path))
                fail_input(o.what + " " + o.path.string() + ": the same file as " + in.what + " (" + in.path.string() +
                           "), which is read: give the output another name");
        for (std::size_t j = 0; j < i; ++j)
            if (same_file(o.path, outputs[j].path))
                fail_input(o.what + " " + o.path.string() + ": the same file as " + outputs[j].what + " (" +
                           outputs[j].path.string() + "): give each output a file of its own");
    }
}

}  // namespace rom
