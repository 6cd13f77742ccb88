/*
 * Passes the arguments after the program's name to microfields_main inside run_program, whose
 * result becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "microfields/cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return rom::run_program("microfields", std::cout, std::cerr,
                            [&] { rom::microfields_main(args, rom::Console(std::cout), std::cout); });
}
