#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/version.h"
#include "rvereduce/cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (rom::version_asked(args)) {
        std::cout << rom::version_line("rvereduce");
        return 0;
    }
    rom::rve::Streams io{rom::Console(std::cout), &std::cout, isatty(STDERR_FILENO) ? &std::cerr : nullptr,
                         &std::cerr};
    return rom::run_program("rvereduce", std::cout, std::cerr, [&] { rom::rve::rvereduce(args, io); });
}
