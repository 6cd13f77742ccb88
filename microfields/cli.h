#pragma once
// The command line of microfields: its options and its help.
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"

namespace rom {

/// The help text of microfields.
extern const char* const microfields_help;

/// Runs `microfields <args...>` in the current folder: --help writes the
/// help to `help`; otherwise the tool runs as the options say. A bad command
/// line is an input error pointing at --help.
void microfields_main(const std::vector<std::string>& args, const Console& out, std::ostream& help);

}  // namespace rom
