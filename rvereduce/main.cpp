#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "sparse/gamg.h"
#include "toolkit/error.h"
#include "toolkit/version.h"
#include "rvereduce/cli.h"
#include "toolkit/progress.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (rom::version_asked(args)) {
        std::cout << rom::version_line("rvereduce");
        return 0;
    }
    // Progress: a bar on a terminal; otherwise a line every ROM_PROGRESS=lines:S
    // seconds (10 by default), none with ROM_PROGRESS=none.
    std::ostream* progress = rom::rve::progress_stream(std::cerr, isatty(STDERR_FILENO), std::getenv("ROM_PROGRESS"));
    rom::rve::Streams io{rom::Console(std::cout, true), &std::cout, progress, &std::cerr};
    // Under mpirun the first process runs the command, the others share its
    // gamg solves (sparse/gamg.h).
    int rank = -1;
    if (const int bad = rom::run_program("rvereduce", std::cout, std::cerr, [&] { rank = rom::sparse::start_gamg_service(); }))
        return bad;
    if (rank > 0) return rom::run_program("rvereduce", std::cout, std::cerr, [] { rom::sparse::serve_gamg(); });
    const int status = rom::run_program("rvereduce", std::cout, std::cerr, [&] { rom::rve::rvereduce(args, io); });
    if (rank == 0) rom::run_program("rvereduce", std::cout, std::cerr, [] { rom::sparse::end_gamg_service(); });
    return status;
}
