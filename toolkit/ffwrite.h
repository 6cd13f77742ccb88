#pragma once
// Free-format output: the line every console message and every result file
// of the system is made of, its readable form for the consoles of rvereduce
// and romfe2 (Say), and the fixed-width fields of the .vtu file.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rom {

/// A number as a readable console line shows it (see Say): its text, with
/// its unit where it has one, one item of the line.
struct Shown {
    std::string text;
};

/// One free-format line: a leading blank, then the items in order. Every item
/// after the first is preceded by one blank, except a text that directly
/// follows a text. Integers take 11 columns, reals 25 (17 significant digits).
/// A line without items is empty (not even the leading blank).
class Line {
public:
    /// How the line writes its numbers: the free format of the result files,
    /// or readable for a person (Say).
    enum class Style { Free, Readable };
    Line() = default;
    explicit Line(Style style) : style_(style) {}

    Line& operator<<(std::string_view text);
    Line& operator<<(const char* text) { return *this << std::string_view(text); }
    Line& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Line& operator<<(std::int32_t value);
    Line& operator<<(double value);
    /// A number already written (percent, timed, mpa): an item as a number is.
    Line& operator<<(const Shown& value);
    /// Appends every value of `values` as a real item.
    Line& reals(std::span<const double> values);

    const std::string& str() const noexcept { return buf_; }
    void clear() noexcept { buf_.clear(); last_ = Item::None; }

private:
    enum class Item { None, Text, Number };
    void separate(Item next, std::string_view text = {});
    std::string buf_;
    Item last_ = Item::None;
    Style style_ = Style::Free;
};

/// A console line with readable numbers: integers as they are, reals to six
/// significant digits (readable), neither padded; a text that opens with
/// ',', ';', ':', '.' or ')' follows a number without a blank. The lines of
/// result files stay Line's free format.
struct Say : Line {
    Say() : Line(Style::Readable) {}
};

/// `value` to `digits` significant digits as printf's %g writes it, whatever
/// the locale: "0.884678", "8.03634", "1.2e-05"; NaN and the infinities as
/// the free format writes them ("NaN", "Infinity", "-Infinity").
std::string readable(double value, int digits = 6);
/// A measured time, a rate or a ratio of times: three significant digits,
/// whole numbers from 1000 on ("0.00123", "8.04", "8036").
Shown timed(double value);
/// A fraction or a relative error in percent, four significant digits:
/// 0.88467801 gives "88.47 %", 1.2e-05 "0.0012 %".
Shown percent(double fraction);
/// A stress in MPa, six significant digits: "412.345 MPa".
Shown mpa(double stress);

/// Appends the 25-column free-format real field (17 significant digits).
void append_real25(std::string& out, double value);
/// Appends the 11-column free-format integer field.
void append_int11(std::string& out, std::int32_t value);
/// Appends the 15-column real field of the .vtu file: 0.ddddd, E, sign, two
/// exponent digits (or sign and three digits without E beyond +-99).
void append_e15_5(std::string& out, double value);
/// Appends `value` right-aligned in `width` columns, or `width` asterisks
/// when it does not fit.
void append_int_field(std::string& out, long long value, int width);
/// The value as a decimal number with leading zeros to `digits` digits
/// (file numbers such as 0000012).
std::string zero_padded(long long value, int digits);

/// Console lines go through this sink; a quiet console drops them. A line
/// that cannot be written (a full device, a closed descriptor or pipe) is an
/// output error naming the stream: the run stops instead of going on unheard.
class Console {
public:
    Console() = default;
    explicit Console(std::ostream& os) : os_(&os) {}
    /// With `flush_lines`, every line is flushed as it is put (a long run's
    /// log shows each line when it happens, not when a buffer fills).
    Console(std::ostream& os, bool flush_lines) : os_(&os), flush_(flush_lines) {}
    void put(const Line& line) const;
    bool quiet() const noexcept { return os_ == nullptr; }

private:
    std::ostream* os_ = nullptr;
    bool flush_ = false;
};

/// "standard output: write failed: <why>" for a console stream that failed.
std::string console_failure(std::ostream& os);

class ResultSet;

/// A claim on an output folder: while one is held, no other live run
/// (another process) can claim the same folder, so that two runs never
/// write into one folder at once. The claim is a lock (flock) on the folder
/// itself: nothing is left in the folder, and the kernel drops the lock of
/// a run that is killed. Within a process the claims of one folder are
/// counted; inside an OutputRun the folder stays claimed until the run ends.
/// A folder that cannot be opened or locked (a file system without locks)
/// is not claimed: the writer's own errors then report what is wrong.
class FolderClaim {
public:
    FolderClaim() = default;
    /// Claims `folder` (empty: the current folder); a folder another run
    /// holds is an output error "<what>: another run is writing into the
    /// folder <folder> ..." ("<folder>: ... into this folder" without `what`).
    FolderClaim(const std::filesystem::path& folder, const std::string& what);
    ~FolderClaim();
    FolderClaim(FolderClaim&& o) noexcept;
    FolderClaim& operator=(FolderClaim&& o) noexcept;

private:
    void release() noexcept;
    unsigned long long dev_ = 0, ino_ = 0;
    bool held_ = false;
};

/// One program run (run_program holds one): the folders claimed during it
/// stay claimed until it ends.
class OutputRun {
public:
    OutputRun();
    ~OutputRun();
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;
};

/// Off: this process claims no folders, because another process of the same
/// run holds them (the processes of romfe2 under mpirun beside the first).
void claim_output_folders(bool on);

/// An output text file written through a large buffer. Its lines go to a
/// temporary file beside it (<name>.part), renamed to <name> when the file is
/// closed, so the previous file stays whole until the new one is; a run that
/// is killed leaves <name>.part with every line flushed before. The folder
/// is claimed (FolderClaim) before anything in it is touched, so that the
/// .part name is this run's own. close() or, on every other path (an
/// exception passing through), the destructor flushes and renames, so that a
/// run that stops keeps every line written before the failure; after an
/// input or output error (ErrorKind::Input: a write that failed, a console
/// that is gone) the file is left as <name>.part and the previous one
/// stays. With a ResultSet the rename waits for the set, so that files that
/// belong together replace the previous ones together. A name that is not a
/// regular file (/dev/null, a FIFO) is written in place. Errors name the
/// file.
class OutFile {
public:
    explicit OutFile(const std::filesystem::path& path, ResultSet* set = nullptr);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    /// Writes `text` followed by a line feed.
    void put(std::string_view text);
    void put(const Line& line) { put(std::string_view(line.str())); }
    /// Writes raw bytes (no line feed added).
    void write(std::string_view bytes);
    /// Hands every buffered byte to the file (a killed run keeps it).
    void flush();
    void close();
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;     // as given, for reports
    std::string target_;   // the file replaced at close (a symbolic link resolved)
    std::string partial_;  // where the lines go until then; empty when written in place
    std::string buf_;
    int fd_ = -1;
    ResultSet* set_ = nullptr;
    int exceptions_ = 0;  // exceptions in flight when it was opened
    FolderClaim claim_;
    void abandon() noexcept;
};

/// The shortest text that reads back as `v` (std::to_chars): numbers in reports.
std::string shortest(double v);

/// Files renamed into place together: each OutFile given the set is renamed
/// when publish() is called or, if it is not (an exception passing through),
/// when the set is destroyed, in the order the files were closed; after an
/// input or output error they stay .part files. Declare the set before its
/// files.
class ResultSet {
public:
    ResultSet();
    ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    void publish();

private:
    friend class OutFile;
    struct Pending {
        std::string partial, target, name;
        FolderClaim claim;
    };
    std::vector<Pending> pending_;
    int exceptions_ = 0;
};

/// Renames `partial` to `target`; a failure is an output error naming `name`.
void rename_into_place(const std::string& partial, const std::string& target, const std::string& name);

}  // namespace rom
