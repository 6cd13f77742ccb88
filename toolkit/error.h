#pragma once
// The one error type of the system. Library code throws it; only a program's
// main turns it into text and an exit status (see report()).
#include <ostream>
#include <stdexcept>
#include <string>

namespace rom {

enum class ErrorKind {
    Message,  ///< computation stops; message is a free-format line on stdout (toolkit, umat01)
    Stop,     ///< computation stops; "STOP <message>" on stderr (macroumat, plasticity law, writeprvw)
    Input,    ///< input, output or allocation error; a report naming file and line on stderr
};

namespace detail {
void note_error_kind(ErrorKind kind) noexcept;
}

/// The kind of the last error made in this process: that of an exception
/// passing through a destructor, which decides whether a result file being
/// written is kept under its name (a stop) or left as it is (an I/O error).
ErrorKind last_error_kind() noexcept;

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, std::string message)
        : std::runtime_error(std::move(message)), kind_(kind) {
        detail::note_error_kind(kind);
    }
    ErrorKind kind() const noexcept { return kind_; }
    /// Exit status for this error: 1 for a computation that stops, 2 for I/O.
    int status() const noexcept { return kind_ == ErrorKind::Input ? 2 : 1; }

private:
    ErrorKind kind_;
};

/// A read that met the end of a file before it had all its values.
/// Carries what the reader knew so that callers can add their context.
class EndOfFileError : public Error {
public:
    EndOfFileError(std::string message, std::string file, long lines_read)
        : Error(ErrorKind::Input, std::move(message)), file_(std::move(file)), lines_read_(lines_read) {}
    const std::string& file() const noexcept { return file_; }
    long lines_read() const noexcept { return lines_read_; }

private:
    std::string file_;
    long lines_read_;
};

[[noreturn]] inline void fail_message(std::string m) { throw Error(ErrorKind::Message, std::move(m)); }
[[noreturn]] inline void fail_stop(std::string m) { throw Error(ErrorKind::Stop, std::move(m)); }
[[noreturn]] inline void fail_input(std::string m) { throw Error(ErrorKind::Input, std::move(m)); }

/// Prints the error in the form its kind prescribes and returns the exit status.
/// `program` prefixes input error reports ("rompoint: nodes_micro.dat:3: ...").
int report(const Error& e, std::ostream& out, std::ostream& err, const std::string& program);

/// Runs a program body, turning every failure into its report and exit status.
/// std::bad_alloc becomes an input/allocation error (status 2).
template <class Body>
int run_program(const std::string& program, std::ostream& out, std::ostream& err, Body&& body);

}  // namespace rom

#include "toolkit/error_impl.h"
