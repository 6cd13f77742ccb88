#pragma once
// Free-format input: the rule by which every input file of the system is
// read. A read starts at the beginning of the next unread line, takes exactly
// the values it needs (continuing over following lines, blank lines passed
// over) and skips whatever remains of the last line it used.
//
// Accepted beyond plain decimal and exponent notation: exponent letters
// e E d D q Q, a letterless exponent sign (1.0+5), a leading '+', repeat
// counts (3*2.0), NaN and Infinity in any case; a value beyond the range of a
// double reads as an infinity (or, below it, as the nearest value), as the
// Fortran runtime reads it. Blanks, tabs and a carriage return separate values;
// so do ',' and ';'. Rejected with a report naming the file and the line:
// malformed numbers, reals where integers are needed, integers outside 32
// bits, null values (1,,3, 1;;3, or a comma or ';' starting a line), a slash;
// a file that is not a regular file (a folder, a FIFO, a device); a file
// whose lines end in carriage returns alone (read as one line, it would load
// silently wrong). Readers of finite values (Values::Finite) refuse NaN,
// Infinity and a value beyond the range of a double as well.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rom {

enum class Values { Any, Finite };

/// Refuses a text whose line ends are carriage returns alone: `head` is the
/// start of the file (all of it when `whole`); `name` names it in the report.
void refuse_cr_line_ends(std::string_view head, bool whole, const std::string& name);

/// Opens `path` read-only without waiting on a FIFO and refuses what is not
/// a regular file; returns the descriptor. Reports name `name`.
int open_regular(const std::string& path, const std::string& name);

/// The whole of the regular file `path` (refused as open_regular refuses
/// it, so that a FIFO never blocks); reports name `name`.
std::string read_regular(const std::string& path, const std::string& name);

class FreeReader {
public:
    /// Opens the file read-only; a missing or unreadable file is an input error.
    explicit FreeReader(const std::filesystem::path& path, Values values = Values::Any);
    /// Reads `text` (kept alive by the caller) as the file `name` is read
    /// after its first `lines_before` lines: the same values and reports. Its
    /// line ends are not checked here (counted_text checks a whole file's).
    FreeReader(std::string name, std::string_view text, Values values = Values::Any, long lines_before = 0);
    ~FreeReader();
    FreeReader(const FreeReader&) = delete;
    FreeReader& operator=(const FreeReader&) = delete;

    /// One read of out.size() reals. A read of zero values consumes one line.
    /// With `one_line`, the values must all stand on the read's first line.
    void reals(std::span<double> out, bool one_line = false);
    /// One read of out.size() 32-bit integers.
    void ints(std::span<std::int32_t> out, bool one_line = false);
    /// One read of `need` reals appended to `out`, which grows as the values
    /// arrive (a count from another file sizes nothing the file cannot fill);
    /// an allocation that fails is reported with the file, line and size.
    void append_reals(std::vector<double>& out, std::size_t need);

    /// Lines consumed so far (the number of the last line a read used).
    long line() const noexcept { return line_; }
    const std::string& name() const noexcept { return name_; }

private:
    template <class T, class Sink>
    void read(Sink& out, std::size_t need, bool one_line);
    template <class T>
    void check(T v, std::string_view tok) const;
    bool fill();          // refills the buffer; false at the end of the file
    int peek();           // next byte or -1 at the end of the file
    void skip_line();     // past the next line feed (or to the end of the file)
    [[noreturn]] void bad(const std::string& what, const std::string& found) const;

    std::string name_;
    int fd_ = -1;
    char* buf_ = nullptr;
    bool own_buf_ = false;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    bool started_ = false;  // the first chunk was checked for its line ends
    bool finite_ = false;
    long line_ = 0;
};

}  // namespace rom
