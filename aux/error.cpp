/*
 * Prints a caught error on the stream its kind calls for and returns its status; out is flushed
 * before anything goes to err, so earlier output comes first.
 */
#include "aux/error.h"

#include "aux/ffwrite.h"

namespace rom {

int report(const Error& e, std::ostream& out, std::ostream& err, const std::string& program) {
    switch (e.kind()) {
    case ErrorKind::Message:
        out << (Line() << e.what()).str() << '\n';
        out.flush();
        break;
    case ErrorKind::Stop:
        out.flush();
        err << "STOP " << e.what() << '\n';
        break;
    case ErrorKind::Input:
        out.flush();
        err << program << ": " << e.what() << '\n';
        break;
    }
    err.flush();
    return e.status();
}

}  // namespace rom
