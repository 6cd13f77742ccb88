#include "toolkit/ffread.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/error.h"

namespace rom {

namespace {

// The data area is aligned (an unaligned read() target is several times
// slower); a value that straddles two chunks is moved into the prefix just
// before the data area so that its text stays contiguous.
constexpr std::size_t kPrefix = 4096;
constexpr std::size_t kChunk = std::size_t(1) << 20;

// One buffer reused by every reader in turn: touching fresh memory costs more
// than parsing, and a model has many small files. Freed when its thread ends
// (a host's threads that load models come and go).
struct SpareBuffer {
    char* p = nullptr;
    ~SpareBuffer() { std::free(p); }
};
thread_local SpareBuffer g_spare;

constexpr std::array<bool, 256> make_separators() {
    std::array<bool, 256> t{};
    for (const unsigned char c : {' ', '\t', '\r', '\n', ',', ';', '/'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kSeparator = make_separators();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string shown(std::string_view tok) {
    std::string s;
    const std::size_t limit = 40;
    for (std::size_t i = 0; i < tok.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(tok[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s.push_back(hex[c >> 4]);
            s.push_back(hex[c & 15]);
        }
    }
    if (tok.size() > limit) s += "...";
    return "\"" + s + "\"";
}

enum class Parse { Ok, Bad, Range };

// Rare forms: leading '+', exponent letters d/q, a letterless exponent sign,
// and values beyond the range of a double.
Parse parse_real_slow(std::string_view tok, double& v) {
    std::string norm;
    norm.reserve(tok.size() + 1);
    std::size_t i = 0;
    if (!tok.empty() && tok[0] == '+') {
        i = 1;
        if (tok.size() > 1 && (tok[1] == '+' || tok[1] == '-')) return Parse::Bad;  // "+-1" is no number
    }
    bool exponent = false, mantissa = false;
    for (; i < tok.size(); ++i) {
        char c = tok[i];
        const bool digit = c >= '0' && c <= '9';
        if (!exponent && mantissa && (c == 'd' || c == 'D' || c == 'q' || c == 'Q' || c == 'e' || c == 'E')) {
            c = 'e';
            exponent = true;
        } else if (!exponent && mantissa && (c == '+' || c == '-')) {
            norm.push_back('e');
            exponent = true;
        }
        if (digit || c == '.') mantissa = true;
        norm.push_back(c);
    }
    if (norm.empty()) return Parse::Bad;
    const char* const first = norm.data();
    const char* const last = first + norm.size();
    const auto res = std::from_chars(first, last, v);
    if (res.ptr != last) return Parse::Bad;
    if (res.ec == std::errc()) return Parse::Ok;
    if (res.ec != std::errc::result_out_of_range) return Parse::Bad;
    // Out of range: like the Fortran runtime, an overflow reads as an infinity
    // and an underflow as the nearest representable value (what strtod gives).
    v = std::strtod(first, nullptr);
    return Parse::Ok;
}

Parse parse_value(std::string_view tok, double& v) {
    const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (res.ec == std::errc() && res.ptr == tok.data() + tok.size()) return Parse::Ok;
    return parse_real_slow(tok, v);
}

Parse parse_value(std::string_view tok, std::int32_t& v) {
    std::string_view t = tok;
    if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ptr != t.data() + t.size() || t.empty()) return Parse::Bad;
    if (res.ec == std::errc::result_out_of_range) return Parse::Range;
    return res.ec == std::errc() ? Parse::Ok : Parse::Bad;
}

template <class T>
const char* kind_name();
template <>
const char* kind_name<double>() { return "a real number"; }
template <>
const char* kind_name<std::int32_t>() { return "an integer"; }

// Where a read puts its values: a span of the caller's, or a vector that
// grows as they arrive.
template <class T>
struct SpanSink {
    std::span<T> s;
    void put(std::size_t i, T v) { s[i] = v; }
};

struct GrowSink {
    std::vector<double>& v;
    std::size_t base, need;
    const std::string& name;
    long line;
    void put(std::size_t i, double x) {
        if (base + i >= v.size()) {
            const std::size_t have = v.size() - base;
            const std::size_t want = std::min(need, std::max<std::size_t>(2 * have, 4096));
            try {
                v.resize(base + want);
            } catch (const std::bad_alloc&) {
                char gb[32];
                std::snprintf(gb, sizeof gb, "%.3g GB", 8e-9 * static_cast<double>(base + want));
                fail_input(name + ":" + std::to_string(line) + ": out of memory growing the table of " +
                           std::to_string(need) + " values read from here to " + gb);
            }
        }
        v[base + i] = x;
    }
};

const char* file_kind(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

}  // namespace

void refuse_cr_line_ends(std::string_view head, bool whole, const std::string& name) {
    const std::size_t cr = head.find('\r');
    if (cr == std::string_view::npos) return;
    if (head.substr(0, cr).find('\n') != std::string_view::npos) return;  // a line feed came first
    if (cr + 1 < head.size() ? head[cr + 1] == '\n' : !whole) return;     // CR LF, or not known yet
    fail_input(name + ":1: the lines end in carriage returns without line feeds (the first at byte " +
               std::to_string(cr + 1) + "), which would read as one line: convert the line ends to line feeds");
}

int open_regular(const std::string& path, const std::string& name) {
    // O_NONBLOCK: opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail_input(name + ": cannot open for reading: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        fail_input(name + ": cannot open for reading: " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A folder keeps the report it has always had.
        if (S_ISDIR(st.st_mode)) fail_input(name + ": cannot open for reading: " + std::strerror(EISDIR));
        fail_input(name + ": cannot open for reading: it is " + file_kind(st.st_mode) + ", not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string read_regular(const std::string& path, const std::string& name) {
    const int fd = open_regular(path, name);
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            fail_input(name + ": read failed: " + std::strerror(e));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

FreeReader::FreeReader(const std::filesystem::path& path, Values values)
    : name_(path.string()), finite_(values == Values::Finite) {
    fd_ = open_regular(name_, name_);
    if (g_spare.p) {
        buf_ = g_spare.p;
        g_spare.p = nullptr;
    } else {
        buf_ = static_cast<char*>(std::aligned_alloc(4096, kPrefix + kChunk));
        if (!buf_) {
            ::close(fd_);
            throw std::bad_alloc();
        }
    }
    own_buf_ = true;
    pos_ = end_ = kPrefix;
}

// The text is the whole buffer and nothing follows it: the reader never
// refills, so it never writes into the caller's bytes.
FreeReader::FreeReader(std::string name, std::string_view text, Values values, long lines_before)
    : name_(std::move(name)), buf_(const_cast<char*>(text.data())), pos_(0), end_(text.size()), eof_(true),
      started_(true), finite_(values == Values::Finite), line_(lines_before) {}

FreeReader::~FreeReader() {
    if (fd_ >= 0) ::close(fd_);
    if (own_buf_) {
        if (!g_spare.p)
            g_spare.p = buf_;
        else
            std::free(buf_);
    }
}

bool FreeReader::fill() {
    if (eof_) return false;
    for (;;) {
        const ssize_t n = ::read(fd_, buf_ + kPrefix, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_input(name_ + ":" + std::to_string(line_ + 1) + ": read failed: " + std::strerror(errno));
        }
        pos_ = kPrefix;
        end_ = kPrefix + static_cast<std::size_t>(n);
        if (n == 0) eof_ = true;
        if (!started_) {
            started_ = true;
            refuse_cr_line_ends(std::string_view(buf_ + kPrefix, static_cast<std::size_t>(n)),
                                static_cast<std::size_t>(n) < kChunk, name_);
        }
        return n > 0;
    }
}

int FreeReader::peek() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

void FreeReader::skip_line() {
    for (;;) {
        if (pos_ == end_ && !fill()) {
            ++line_;  // a last line without a line feed
            return;
        }
        const void* nl = std::memchr(buf_ + pos_, '\n', end_ - pos_);
        if (nl) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_) + 1;
            ++line_;
            return;
        }
        pos_ = end_;
    }
}

void FreeReader::bad(const std::string& what, const std::string& found) const {
    fail_input(name_ + ":" + std::to_string(line_ + 1) + ": " + what + (found.empty() ? "" : ", found " + found));
}

template <class T>
void FreeReader::check(T v, std::string_view tok) const {
    if constexpr (std::is_same_v<T, double>) {
        if (finite_ && !std::isfinite(v)) {
            // A number whose digits overflow, or one of the words.
            const bool digits = tok.find_first_of("0123456789") != std::string_view::npos;
            bad(digits ? "a value beyond the range of a double" : "expected a finite real number", shown(tok));
        }
    }
}

template <class T, class Sink>
void FreeReader::read(Sink& out, std::size_t need, bool one_line) {
    const long first = line_ + 1;
    if (need == 0) {
        // A read of no values still consumes one line.
        if (peek() < 0)
            throw EndOfFileError(name_ + ": end of file after " + std::to_string(line_) + " lines, reading line " +
                                     std::to_string(first),
                                 name_, line_);
        skip_line();
        return;
    }
    std::size_t got = 0;
    bool line_start = true, after_comma = false;
    for (;;) {
        if (pos_ == end_ && !fill()) {
            throw EndOfFileError(name_ + ": end of file after " + std::to_string(line_) + " lines: the read from line " +
                                     std::to_string(first) + " needs " + std::to_string(need) + " values, found " +
                                     std::to_string(got),
                                 name_, line_);
        }
        const char c = buf_[pos_];
        if (c == '\n') {
            if (one_line)
                bad("expected " + std::to_string(need) + " values on this line, found " + std::to_string(got), "");
            ++pos_;
            ++line_;
            line_start = true;
            continue;
        }
        if (is_blank(c)) {
            ++pos_;
            continue;
        }
        // A semicolon separates values like a comma (the runtime reads 1;;3
        // as a null value too).
        if (c == ',' || c == ';') {
            if (line_start || after_comma) bad("empty value between separators", std::string{'"', c, '"'});
            after_comma = true;
            ++pos_;
            continue;
        }
        if (c == '/') bad("a slash ends the read before its values are complete", "\"/\"");
        // Most values parse at once and end at a separator inside the
        // buffer: take them without scanning the token first. Everything
        // else (repeat counts, rare forms, errors, a value at the buffer's
        // end) goes the general way below.
        {
            T v{};
            const auto res = std::from_chars(buf_ + pos_, buf_ + end_, v);
            if (res.ec == std::errc() && res.ptr < buf_ + end_ &&
                kSeparator[static_cast<unsigned char>(*res.ptr)] &&
                static_cast<std::size_t>(res.ptr - (buf_ + pos_)) <= kPrefix) {
                if constexpr (std::is_same_v<T, double>)
                    if (finite_ && !std::isfinite(v)) check(v, std::string_view(buf_ + pos_, res.ptr - (buf_ + pos_)));
                pos_ = static_cast<std::size_t>(res.ptr - buf_);
                out.put(got++, v);
                line_start = false;
                after_comma = false;
                if (got == need) {
                    skip_line();
                    return;
                }
                continue;
            }
        }
        // A token: up to the next separator, kept contiguous across chunks.
        std::size_t start = pos_;
        for (;;) {
            while (pos_ < end_ && !kSeparator[static_cast<unsigned char>(buf_[pos_])]) ++pos_;
            if (pos_ < end_ || eof_) break;
            const std::size_t len = pos_ - start;
            if (len > kPrefix) bad("value longer than 4096 characters", shown(std::string_view(buf_ + start, len)));
            std::memmove(buf_ + kPrefix - len, buf_ + start, len);
            if (!fill()) {
                pos_ = end_ = kPrefix;
                start = kPrefix - len;
                break;
            }
            start = kPrefix - len;
        }
        std::string_view tok(buf_ + start, pos_ - start);
        // The same limit wherever the value lies, not only across chunks.
        if (tok.size() > kPrefix) bad("value longer than 4096 characters", shown(tok));
        // Repeat count r*value.
        long repeat = 1;
        if (const void* star = std::memchr(tok.data(), '*', tok.size())) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(star) - tok.data());
            std::int32_t r = 0;
            const auto res = std::from_chars(tok.data(), tok.data() + at, r);
            if (at == 0 || res.ec != std::errc() || res.ptr != tok.data() + at || r <= 0)
                bad("expected " + std::string(kind_name<T>()), shown(tok));
            if (at + 1 == tok.size()) bad("empty value after a repeat count", shown(tok));
            repeat = r;
            tok.remove_prefix(at + 1);
        }
        T v{};
        const Parse p = parse_value(tok, v);
        if (p == Parse::Range) bad("integer outside the 32-bit range", shown(tok));
        if (p != Parse::Ok) bad("expected " + std::string(kind_name<T>()), shown(tok));
        check(v, tok);
        for (long r = 0; r < repeat && got < need; ++r) out.put(got++, v);
        line_start = false;
        after_comma = false;
        if (got == need) {
            skip_line();
            return;
        }
    }
}

void FreeReader::reals(std::span<double> out, bool one_line) {
    SpanSink<double> s{out};
    read<double>(s, out.size(), one_line);
}
void FreeReader::ints(std::span<std::int32_t> out, bool one_line) {
    SpanSink<std::int32_t> s{out};
    read<std::int32_t>(s, out.size(), one_line);
}
void FreeReader::append_reals(std::vector<double>& out, std::size_t need) {
    const std::size_t base = out.size();
    GrowSink s{out, base, need, name_, line_ + 1};
    try {
        read<double>(s, need, false);
    } catch (...) {
        out.resize(base);
        throw;
    }
    out.resize(base + need);
}

}  // namespace rom
