#pragma once
// The command line of romfe2: its own options before the case file, PETSc's
// options after it.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fe2/solver.h"

namespace rom::fe2 {

struct CommandLine {
    bool help = false, quiet = false;
    std::filesystem::path case_file;
    RunOptions run;
    std::vector<std::string> petsc;  ///< every argument after the case file
};

/// Parses `romfe2 [options] case.toml [PETSc options]`. A malformed command
/// line is an input error saying what is wrong.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The text of --help.
const char* help_text();

/// The program: reads the case, runs it, prints the summary on `out`
/// (process 0). PETSc must be initialised.
void romfe2(const CommandLine& cl, const Console& out);

}  // namespace rom::fe2
