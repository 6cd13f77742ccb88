#pragma once
// The command line of rompoint: its options and its help.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "aux/ffwrite.h"

namespace rom {

/// The help text of rompoint.
extern const char* const rompoint_help;

/// Runs `rompoint <args...>` in the current folder: --help writes the help
/// to `help`; otherwise the driver runs on `in` and `out` as without
/// arguments. A bad command line is an input error pointing at --help.
void rompoint_main(const std::vector<std::string>& args, std::istream& in, const Console& out, std::ostream& help);

}  // namespace rom
