#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <petscsys.h>

#include "toolkit/error.h"
#include "toolkit/progress.h"
#include "toolkit/version.h"
#include "romfe2/cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (rom::version_asked(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cout << rom::version_line("romfe2");
        return 0;
    }
    rom::fe2::CommandLine cl;
    const int bad = rom::run_program("romfe2", std::cout, std::cerr, [&] {
        cl = rom::fe2::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    });
    if (bad) return bad;
    if (cl.help) {
        std::cout << rom::fe2::help_text();
        return 0;
    }
    // PETSc sees the program name and the options after the case file.
    std::vector<std::string> pargs{argv[0]};
    pargs.insert(pargs.end(), cl.petsc.begin(), cl.petsc.end());
    std::vector<char*> pargv;
    for (std::string& a : pargs) pargv.push_back(a.data());
    pargv.push_back(nullptr);
    int pargc = static_cast<int>(pargs.size());
    char** pp = pargv.data();
    if (PetscInitialize(&pargc, &pp, nullptr, nullptr) != 0) {
        std::cerr << "romfe2: PETSc could not start\n";
        return 2;
    }
    int rank = 0;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    // Every process meets the same input errors; process 0 reports them.
    std::ostringstream silent_out, silent_err;
    std::ostream& out = rank == 0 ? std::cout : silent_out;
    std::ostream& err = rank == 0 ? std::cerr : silent_err;
    // Progress of the load steps on process 0: a bar on a terminal; otherwise
    // a line every ROM_PROGRESS=lines:S seconds (10 by default), none with
    // ROM_PROGRESS=none or --quiet. Console lines are flushed one by one, so
    // that each shows above the bar when it is written (and in a log at once).
    if (!cl.quiet && rank == 0)
        cl.run.progress = rom::rve::progress_stream(std::cerr, isatty(STDERR_FILENO), std::getenv("ROM_PROGRESS"));
    const int status = rom::run_program("romfe2", out, err, [&] {
        rom::fe2::romfe2(cl, cl.quiet || rank != 0 ? rom::Console() : rom::Console(std::cout, true));
    });
    PetscFinalize();
    return status;
}
