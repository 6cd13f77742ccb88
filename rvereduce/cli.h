#pragma once
// The command line of rvereduce: subcommands, their options and help texts.
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"

namespace rom::rve {

/// Where the program's output goes: console lines (free-format), help texts,
/// the progress bar (null: none, as when standard error is not a terminal),
/// and notes on what was left undone that even --quiet does not silence.
struct Streams {
    Console console;
    std::ostream* help = nullptr;
    std::ostream* progress = nullptr;
    std::ostream* note = nullptr;
};

/// Runs `rvereduce <args...>` in the current folder. A bad command line is an
/// input error (exit status 2) saying what is wrong and where to find help.
void rvereduce(const std::vector<std::string>& args, const Streams& io);

}  // namespace rom::rve
