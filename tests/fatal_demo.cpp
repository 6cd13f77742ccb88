// A small program for the fatal-error tests: ends in the way its argument names.
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/ffwrite.h"
#include "toolkit/mathroutns.h"

// Prints a first console line and then runs the failure branch its first argument picks, inside
// the callable handed to run_program, so that an exception from a branch leaves through that call.
int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    return rom::run_program("fatal_demo", std::cout, std::cerr, [&] {
        const rom::Console console(std::cout);
        console.put(rom::Line() << "before" << 1);
        if (kind == "message") {
            std::vector<double> a{0.0};
            rom::calcinverse(a, 1);
        } else if (kind == "stop") {
            rom::fail_stop("Too many iterations");
        } else if (kind == "input") {
            rom::FreeReader in("x.dat");
            std::vector<double> v(2);
            in.reals(v);
        } else if (kind == "missing") {
            rom::FreeReader in("nodes_micro.dat");
        } else if (kind == "memory") {
            throw std::bad_alloc();
        }
        // Reached with no argument or with a word that matches no branch, as nothing above has
        // thrown then.
        console.put(rom::Line() << "after");
    });
}
