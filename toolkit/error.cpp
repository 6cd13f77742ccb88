#include "toolkit/error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "toolkit/ffwrite.h"

namespace rom {

namespace {
// Until an error is made, an exception is not an I/O error of this system.
std::atomic<int> last_kind{static_cast<int>(ErrorKind::Stop)};

// A message quotes what it read: the control bytes of a corrupt file (an
// escape sequence, a bell) are shown as \xNN instead of reaching the terminal.
std::string printable(const char* m) {
    std::string s;
    for (; *m; ++m) {
        const unsigned char c = static_cast<unsigned char>(*m);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s.push_back(hex[c >> 4]);
            s.push_back(hex[c & 15]);
        } else {
            s.push_back(static_cast<char>(c));
        }
    }
    return s;
}

}  // namespace

void detail::note_error_kind(ErrorKind kind) noexcept { last_kind.store(static_cast<int>(kind), std::memory_order_relaxed); }

ErrorKind last_error_kind() noexcept { return static_cast<ErrorKind>(last_kind.load(std::memory_order_relaxed)); }

int report(const Error& e, std::ostream& out, std::ostream& err, const std::string& program) {
    switch (e.kind()) {
    case ErrorKind::Message:
        out << (Line() << e.what()).str() << '\n';
        out.flush();
        break;
    case ErrorKind::Stop:
        out.flush();
        err << "STOP " << printable(e.what()) << '\n';
        break;
    case ErrorKind::Input:
        out.flush();
        err << program << ": " << printable(e.what()) << '\n';
        break;
    }
    err.flush();
    return e.status();
}

void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Standard input opened for writing, the outputs for reading: every
        // use of a closed stream still fails.
        const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Memory that cannot be had is an input error (status 2) for the result
    // files an allocation failure passes through, as for run_program.
    std::set_new_handler([] {
        detail::note_error_kind(ErrorKind::Input);
        throw std::bad_alloc();
    });
}

std::string stream_failure(std::ostream& out) {
    if (out) out.flush();
    return out ? "" : console_failure(out);
}

}  // namespace rom
