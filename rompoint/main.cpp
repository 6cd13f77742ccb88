/*
 * Answers a version request at once; otherwise runs rompoint_program on the arguments after the
 * program name, and the value run_program returns becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/version.h"
#include "rompoint/cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (rom::version_asked(args)) {
        std::cout << rom::version_line("rompoint");
        return 0;
    }
    return rom::run_program("rompoint", std::cout, std::cerr,
                            [&] { rom::rompoint_program(args, std::cin, rom::Console(std::cout), {}, &std::cout); });
}
