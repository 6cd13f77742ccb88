/*
 * Counts the lines of a file by reading it in blocks of 1 MiB and searching each for line feeds,
 * then prints the total. Trailing blanks are dropped from the name to open the file, and pad60()
 * fills it up again for the printed line.
 */
#include "aux/filhndlngroutns.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "aux/error.h"
#include "aux/ffread.h"

namespace rom {

// A name longer than 60 characters comes back whole, not cut.
std::string pad60(std::string_view name) {
    std::string s(name);
    if (s.size() < 60) s.append(60 - s.size(), ' ');
    return s;
}

void countlines(std::string_view name, std::int32_t& n, const Console& out, const std::filesystem::path& dir) {
    std::string_view trimmed = name;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    const std::string path = (dir / std::string(trimmed)).string();
    const int fd = open_regular(path, std::string(trimmed));
    std::vector<char> buf(std::size_t(1) << 20);
    long long count = 0;
    // Starting as if after a line feed makes an empty file count 0 lines.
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
        // True for the first block only: if that block has no line feed, last is no longer one,
        // and otherwise count is above 0.
        if (count == 0 && last == '\n') refuse_cr_line_ends(std::string_view(buf.data(), static_cast<std::size_t>(got)), static_cast<std::size_t>(got) < buf.size(), std::string(trimmed));
        // memchr is vectorised: counting runs near the speed of the page cache.
        for (const char *p = buf.data(), *end = buf.data() + got;
             (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
            ++count;
        last = buf[got - 1];
    }
    ::close(fd);
    if (last != '\n') ++count;  // a last line without its line feed counts too
    // Checked before the cast, since a larger count does not fit in n.
    if (count > INT32_MAX) fail_input(std::string(trimmed) + ": more lines than a 32-bit count holds");
    n = static_cast<std::int32_t>(count);
    out.put(Line() << "File " << pad60(name) << " contains " << n << " lines.");
}

}  // namespace rom
