/*
 * Formats numbers and lines of text, and writes result files so that a finished file replaces the
 * old one in a single step. Line builds its text from the append_ functions or from readable, and
 * Console prints it. OutFile buffers its bytes into a .part file, and close() renames that file or
 * hands it to a ResultSet, which renames its files together. A FolderClaim locks the output folder
 * against other processes; the claims share one table under held_mutex, and an OutputRun keeps the
 * locks until the run ends.
 */
#include "toolkit/ffwrite.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <exception>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/error.h"

namespace rom {

namespace {

// Pads but does not cut: a text longer than the width goes out whole and widens the field.
void pad_left(std::string& out, std::string_view text, int width) {
    if (static_cast<int>(text.size()) < width) out.append(width - text.size(), ' ');
    out.append(text);
}

// Writes the special values that have no digits; returns true if it did.
bool append_special(std::string& out, double value, int width) {
    if (std::isnan(value)) {
        pad_left(out, "NaN", width);
        return true;
    }
    if (std::isinf(value)) {
        pad_left(out, value > 0 ? "Infinity" : "-Infinity", width);
        return true;
    }
    return false;
}

// Digits of `value` correctly rounded to `sig` significant digits, and the
// decimal exponent of the first of them. `digits` gets exactly `sig` chars.
int scientific_digits(double value, int sig, char* digits) {
    char buf[64];
    // The precision counts digits after the point, hence sig - 1. The exponent already includes a
    // carry from rounding: 9.99996 at 5 digits comes back as 1.0000e+01, so it gives 10000 and 1.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, sig - 1);
    const char* p = buf;
    digits[0] = *p++;
    if (sig > 1) {
        ++p;  // the decimal point
        std::memcpy(digits + 1, p, sig - 1);
        p += sig - 1;
    }
    ++p;  // 'e'
    int exponent = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over.
    std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
    return exponent;
}

}  // namespace

// Fills 25 columns with 17 significant digits, enough to read the same double back. Fixed notation
// is right-aligned in 20 columns with 5 blanks after it; exponent notation uses the full width.
// Zero has a branch of its own, where a negative zero keeps its sign.
void append_real25(std::string& out, double value) {
    if (append_special(out, value, 25)) return;
    char field[32];
    char* f = field;
    if (std::signbit(value)) *f++ = '-';
    char d[17];
    if (value == 0.0) {
        std::memcpy(f, "0.0000000000000000", 18);
        f += 18;
        pad_left(out, std::string_view(field, f - field), 20);
        out.append(5, ' ');
        return;
    }
    const int e = scientific_digits(value, 17, d);
    // Fixed notation for rounded values in [0.1, 1e17): the choice is made on
    // the rounded digits, so 0.09999999999999999 stays in exponent form.
    if (e >= -1 && e <= 16) {
        // The first digit stands just after the point here: 0.5 becomes 0.50000000000000000, with
        // 17 decimals.
        if (e == -1) {
            *f++ = '0';
            *f++ = '.';
            std::memcpy(f, d, 17);
            f += 17;
        } else {
            // e + 1 digits go before the point and the other 16 - e after it: 123 has e = 2, so 3
            // and 14. At e = 16 the text ends in the point.
            std::memcpy(f, d, e + 1);
            f += e + 1;
            *f++ = '.';
            std::memcpy(f, d + e + 1, 16 - e);
            f += 16 - e;
        }
        pad_left(out, std::string_view(field, f - field), 20);
        out.append(5, ' ');
        return;
    }
    *f++ = d[0];
    *f++ = '.';
    std::memcpy(f, d + 1, 16);
    f += 16;
    *f++ = 'E';
    *f++ = e < 0 ? '-' : '+';
    // Three exponent digits suffice, since a double's decimal exponent runs from -324 to 308. With
    // a sign the field is 24 characters, which leaves a blank in front.
    const int a = e < 0 ? -e : e;
    *f++ = static_cast<char>('0' + a / 100);
    *f++ = static_cast<char>('0' + a / 10 % 10);
    *f++ = static_cast<char>('0' + a % 10);
    pad_left(out, std::string_view(field, f - field), 25);
}

// Eleven columns hold every 32-bit value, -2147483648 included, so the asterisks of
// append_int_field cannot appear here.
void append_int11(std::string& out, std::int32_t value) { append_int_field(out, value, 11); }

void append_e15_5(std::string& out, double value) {
    if (append_special(out, value, 15)) return;
    char field[24];
    char* f = field;
    if (std::signbit(value)) *f++ = '-';
    *f++ = '0';
    *f++ = '.';
    int e = 0;
    if (value == 0.0) {
        std::memcpy(f, "00000", 5);
    } else {
        // The digits go straight into the field. 123.456 gives 12346 with exponent 2, written as
        // 0.12346E+03.
        e = scientific_digits(value, 5, f) + 1;  // 0.ddddd form: one more
    }
    f += 5;
    const int a = e < 0 ? -e : e;
    // A three-digit exponent takes the place of the letter E so that the width stays the same:
    // 1e150 is written as 0.10000+151.
    if (a <= 99) {
        *f++ = 'E';
        *f++ = e < 0 ? '-' : '+';
    } else {
        *f++ = e < 0 ? '-' : '+';
        *f++ = static_cast<char>('0' + a / 100);
    }
    *f++ = static_cast<char>('0' + a / 10 % 10);
    *f++ = static_cast<char>('0' + a % 10);
    pad_left(out, std::string_view(field, f - field), 15);
}

// A number too wide for its field becomes a row of asterisks, so the columns after it stay in
// place: 12345 in width 4 gives ****.
void append_int_field(std::string& out, long long value, int width) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, res.ptr - buf);
    if (static_cast<int>(text.size()) > width)
        out.append(width, '*');
    else
        pad_left(out, text, width);
}

// The width is a minimum: 7 at 3 digits gives 007, while 1234 stays 1234.
std::string zero_padded(long long value, int digits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < digits) s.insert(0, digits - s.size(), '0');
    return s;
}

void Line::separate(Item next, std::string_view text) {
    // Two texts in a row join without a blank, and in the Readable style closing punctuation also
    // joins the number before it: "n =", 3, ", done" gives " n = 3, done". Everything else gets a
    // blank in front, the first item included.
    const bool joined = (last_ == Item::Text && next == Item::Text) ||
                        (style_ == Style::Readable && last_ == Item::Number && next == Item::Text && !text.empty() &&
                         std::string_view(",;:.)").find(text.front()) != std::string_view::npos);
    if (last_ == Item::None || !joined) buf_.push_back(' ');
    last_ = next;
}

Line& Line::operator<<(std::string_view text) {
    separate(Item::Text, text);
    buf_.append(text);
    return *this;
}

Line& Line::operator<<(std::int32_t value) {
    separate(Item::Number);
    if (style_ == Style::Readable)
        buf_.append(std::to_string(value));
    else
        append_int11(buf_, value);
    return *this;
}

Line& Line::operator<<(double value) {
    separate(Item::Number);
    if (style_ == Style::Readable)
        buf_.append(readable(value));
    else
        append_real25(buf_, value);
    return *this;
}

Line& Line::operator<<(const Shown& value) {
    // Counts as a number for the spacing, but its text goes in unchanged in either style.
    separate(Item::Number);
    buf_.append(value.text);
    return *this;
}

std::string readable(double value, int digits) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buf[48];
    // General notation drops trailing zeros, so 2.5 at 6 digits stays 2.5. The clamp keeps the
    // precision within 1 to 17, whatever the caller asks for.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, std::clamp(digits, 1, 17));
    return std::string(buf, r.ptr);
}

// The limit is 999.5 because three digits would round that to 1e+03; here it becomes 1000, and
// 8040.3 becomes 8040. Values from 1e15 up, and those that are not finite, go through readable.
Shown timed(double value) {
    // Beyond three digits a clock's figure is whole units, not 8.04e+03.
    if (std::isfinite(value) && std::fabs(value) >= 999.5 && std::fabs(value) < 1e15) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, std::round(value), std::chars_format::fixed, 0);
        return {std::string(buf, r.ptr)};
    }
    return {readable(value, 3)};
}

// Takes a fraction, not a percentage: 0.5 shows as "50 %".
Shown percent(double fraction) { return {readable(100.0 * fraction, 4) + " %"}; }

Shown mpa(double stress) { return {readable(stress) + " MPa"}; }

Line& Line::reals(std::span<const double> values) {
    for (const double v : values) *this << v;
    return *this;
}

std::string console_failure(std::ostream& os) {
    std::string why = "the stream failed";
    if (&os == &std::cout) {
        // The stream keeps no reason; the descriptor tells it without
        // writing a byte: an error of its own, or a pipe without a reader.
        errno = 0;
        // A pipe whose reader has gone shows POLLERR, and the zero timeout keeps the check from
        // waiting.
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (::write(STDOUT_FILENO, "", 0) < 0)
            why = std::strerror(errno);
        else if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR))
            why = std::strerror(EPIPE);
    }
    return "standard output: write failed: " + why;
}

void Console::put(const Line& line) const {
    // Without a stream the line is dropped silently.
    if (!os_) return;
    os_->write(line.str().data(), static_cast<std::streamsize>(line.str().size()));
    os_->put('\n');
    if (flush_) os_->flush();
    // Checked after the flush, so a failure of buffered output surfaces with this line. Without
    // flush_ it may surface only at a later one.
    if (!*os_) fail_input(console_failure(*os_));
}

namespace {

// The folders this process holds, by device and inode (a folder reached by
// two paths is one), each with its lock's descriptor and its claims.
struct HeldFolder {
    unsigned long long dev, ino;
    int fd;
    // May be 0 while an OutputRun is alive: the folder then stays locked with no file open in it.
    long claims;
};
// Guards held, runs and claiming.
std::mutex held_mutex;
std::vector<HeldFolder> held;
int runs = 0;  // OutputRun scopes alive
bool claiming = true;

// The caller must hold held_mutex. Closing the descriptor gives up the folder's lock, and the
// index stays put after an erase because the next entry moves into its place.
void drop_unclaimed() {
    for (std::size_t i = 0; i < held.size();)
        if (held[i].claims == 0) {
            ::close(held[i].fd);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
}

}  // namespace

FolderClaim::FolderClaim(const std::filesystem::path& folder, const std::string& what) {
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    std::lock_guard<std::mutex> lock(held_mutex);
    if (!claiming) return;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the writer's own open reports what is wrong
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    const auto dev = static_cast<unsigned long long>(st.st_dev), ino = static_cast<unsigned long long>(st.st_ino);
    // Looked up before locking, because flock ties a lock to one opening of the folder: a second
    // opening by this same process would be refused by its own lock.
    for (HeldFolder& h : held)
        if (h.dev == dev && h.ino == ino) {
            ::close(fd);
            ++h.claims;
            dev_ = dev, ino_ = ino, held_ = true;
            return;
        }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Kept before close, which may change errno.
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            fail_input((what.empty() ? dir : what) + ": another run is writing into " +
                       (what.empty() ? std::string("this folder")
                        : dir == "."  ? std::string("the current folder")
                                      : "the folder " + dir) +
                       " (one run at a time per output folder)");
        return;  // no locks on this file system
    }
    held.push_back({dev, ino, fd, 1});
    dev_ = dev, ino_ = ino, held_ = true;
}

void FolderClaim::release() noexcept {
    if (!held_) return;
    // Cleared first, so a second release, or the destructor after one, does not count down twice.
    held_ = false;
    std::lock_guard<std::mutex> lock(held_mutex);
    for (HeldFolder& h : held)
        if (h.dev == dev_ && h.ino == ino_) {
            --h.claims;
            break;
        }
    // During a run the lock outlives its last claim, so no other process can take the folder
    // between two of the run's files.
    if (runs == 0) drop_unclaimed();
}

FolderClaim::~FolderClaim() { release(); }

// The source gives up its claim, so the count in the table stays right without being touched.
FolderClaim::FolderClaim(FolderClaim&& o) noexcept : dev_(o.dev_), ino_(o.ino_), held_(o.held_) { o.held_ = false; }

FolderClaim& FolderClaim::operator=(FolderClaim&& o) noexcept {
    if (this != &o) {
        release();
        dev_ = o.dev_, ino_ = o.ino_, held_ = o.held_;
        o.held_ = false;
    }
    return *this;
}

OutputRun::OutputRun() {
    std::lock_guard<std::mutex> lock(held_mutex);
    ++runs;
}

OutputRun::~OutputRun() {
    std::lock_guard<std::mutex> lock(held_mutex);
    if (--runs == 0) drop_unclaimed();
}

void claim_output_folders(bool on) {
    std::lock_guard<std::mutex> lock(held_mutex);
    // Affects later claims only; folders already held stay locked.
    claiming = on;
}

OutFile::OutFile(const std::filesystem::path& path, ResultSet* set) : name_(path.string()), set_(set) {
    // The destructor compares against this count, so an exception already in flight when the file
    // was opened does not pass for a failure of its own.
    exceptions_ = std::uncaught_exceptions();
    target_ = name_;
    struct stat st {};
    const bool exists = ::stat(name_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail_input(name_ + ": cannot open for writing: " + std::strerror(EISDIR));
    // partial_ stays empty on this path, which tells close() that there is nothing to rename, and
    // no folder is claimed.
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced by a rename: written in place.
        fd_ = ::open(name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) fail_input(name_ + ": cannot open for writing: " + std::strerror(errno));
        buf_.reserve(1 << 20);
        return;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto real = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target_ = real.string();
    }
    // Beside the target, because a rename works only within one file system.
    partial_ = target_ + ".part";
    // No other run writes into the folder from here on: the .part name is this run's.
    claim_ = FolderClaim(std::filesystem::path(target_).parent_path(), name_);
    ::unlink(partial_.c_str());  // a killed run's leftover (or a link planted there) is not written through
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) fail_input(name_ + ": cannot open for writing: " + std::strerror(errno) + " (" + partial_ + ")");
    // Set explicitly, since the mode given to open is reduced by the umask.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);  // the replaced file's permissions
    buf_.reserve(1 << 20);
}

OutFile::~OutFile() {
    if (fd_ < 0) return;
    // Only unwinding from an input or output error leaves the .part file unrenamed. After a stop,
    // or at a normal end of scope, close() puts the result under its name.
    if (std::uncaught_exceptions() > exceptions_ && last_error_kind() == ErrorKind::Input) {
        abandon();
        return;
    }
    try {
        // Errors end here, so a caller who needs to hear of a failed write or rename must call
        // close() itself.
        close();
    } catch (...) {
        // Already failing; the first error is the one reported.
    }
}

void OutFile::write(std::string_view bytes) {
    buf_.append(bytes);
    if (buf_.size() >= (1u << 20)) flush();
}

void OutFile::put(std::string_view text) {
    buf_.append(text);
    buf_.push_back('\n');
    if (buf_.size() >= (1u << 20)) flush();
}

void OutFile::flush() {
    const char* p = buf_.data();
    std::size_t left = buf_.size();
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            // Emptied so that the flush in abandon() does not try the same bytes again.
            buf_.clear();
            fail_input(name_ + ": write failed: " + why);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    buf_.clear();
}

// After an input or output error: every line written so far stays in the
// .part file, and the previous file under its name.
void OutFile::abandon() noexcept {
    try {
        flush();
    } catch (...) {
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void OutFile::close() {
    // Makes a second close(), or the destructor after one, do nothing.
    if (fd_ < 0) return;
    try {
        flush();
    } catch (...) {
        // A write that failed: the .part file stays beside the previous result.
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    const int rc = ::close(fd_);
    // Reset before the check, so that the destructor does not close the descriptor again when this
    // fails.
    fd_ = -1;
    if (rc != 0) fail_input(name_ + ": close failed: " + std::strerror(errno));
    if (partial_.empty()) return;
    // In a set the rename waits for publish() or the set's destructor. The claim moves along,
    // which keeps the folder locked until then.
    if (set_)
        set_->pending_.push_back({partial_, target_, name_, std::move(claim_)});
    else
        rename_into_place(partial_, target_, name_);
}

// The rename replaces the target in one step: a reader sees the old file or the new one, not half
// of either.
void rename_into_place(const std::string& partial, const std::string& target, const std::string& name) {
    if (::rename(partial.c_str(), target.c_str()) != 0)
        fail_input(name + ": cannot rename " + partial + " into place: " + std::strerror(errno));
}

void ResultSet::publish() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        try {
            rename_into_place(p.partial, p.target, p.name);
        } catch (...) {
            // Drops the files already in place and the one that failed. If the second of three
            // fails, the third stays pending and the set's destructor decides about it.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            throw;
        }
    }
    pending_.clear();
}

ResultSet::ResultSet() : exceptions_(std::uncaught_exceptions()) {}

ResultSet::~ResultSet() {
    if (std::uncaught_exceptions() > exceptions_ && last_error_kind() == ErrorKind::Input) return;
    // A destructor must not throw, so a rename that fails here goes unreported; publish() is the
    // way to hear of it.
    for (const auto& p : pending_) (void)::rename(p.partial.c_str(), p.target.c_str());
}

}  // namespace rom

namespace rom {

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace rom
