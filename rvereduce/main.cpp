#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "sparse/gamg.h"
#include "toolkit/error.h"
#include "rvereduce/cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Under mpirun the first process runs the command, the others share its
    // gamg solves (sparse/gamg.h).
    int rank = -1;
    if (const int bad = rom::run_program("rvereduce", std::cout, std::cerr, [&] { rank = rom::sparse::start_gamg_service(); }))
        return bad;
    if (rank > 0) return rom::run_program("rvereduce", std::cout, std::cerr, [] { rom::sparse::serve_gamg(); });
    rom::rve::Streams io{rom::Console(std::cout), &std::cout, isatty(STDERR_FILENO) ? &std::cerr : nullptr,
                         &std::cerr};
    const int status = rom::run_program("rvereduce", std::cout, std::cerr, [&] { rom::rve::rvereduce(args, io); });
    if (rank == 0) rom::run_program("rvereduce", std::cout, std::cerr, [] { rom::sparse::end_gamg_service(); });
    return status;
}
