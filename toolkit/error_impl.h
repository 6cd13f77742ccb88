#pragma once
#include <new>

#include "toolkit/ffwrite.h"

namespace rom {

/// Readies the process for run_program: a closed standard descriptor is held
/// by /dev/null opened the wrong way round, so that no result file takes its
/// number and a write to it fails as a write should; a closed pipe is a
/// write error (EPIPE) to report, not a signal that ends the run unheard.
void guard_standard_streams();

/// The output error of a console stream that failed, or an empty text.
std::string stream_failure(std::ostream& out);

template <class Body>
int run_program(const std::string& program, std::ostream& out, std::ostream& err, Body&& body) {
    guard_standard_streams();
    const OutputRun run;  // its output folders stay claimed until it ends
    int status = 0;
    try {
        body();
        out.flush();
    } catch (const Error& e) {
        status = report(e, out, err, program);
    } catch (const std::bad_alloc&) {
        status = report(Error(ErrorKind::Input, "out of memory"), out, err, program);
    }
    // Figures that exist only on standard output are lost with it: an output error.
    if (status != 2) {
        const std::string failure = stream_failure(out);
        if (!failure.empty()) {
            err << program << ": " << failure << '\n';
            err.flush();
            status = 2;
        }
    }
    return status;
}

}  // namespace rom
