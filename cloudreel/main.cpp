/*
 * Answers a version request first, with status 0; otherwise hands the arguments, without the
 * program name, to cloudreel_main and returns the status from run_program.
 */
#include <iostream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/version.h"
#include "cloudreel/cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (rom::version_asked(args)) {
        std::cout << rom::version_line("cloudreel");
        return 0;
    }
    return rom::run_program("cloudreel", std::cout, std::cerr, [&] {
        rom::cloud::cloudreel_main(args, rom::Console(std::cout), std::cout, std::cerr);
    });
}
