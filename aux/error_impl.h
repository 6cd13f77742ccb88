/*
 * Runs a program body and turns its outcome into an exit status: 0 after a normal return,
 * otherwise what report() gives back.
 */
#pragma once
#include <new>

namespace rom {

template <class Body>
int run_program(const std::string& program, std::ostream& out, std::ostream& err, Body&& body) {
    try {
        body();
        out.flush();
        return 0;
    } catch (const Error& e) {
        return report(e, out, err, program);
    } catch (const std::bad_alloc&) {
        return report(Error(ErrorKind::Input, "out of memory"), out, err, program);
    }
}

}  // namespace rom
