#pragma once
// The command line of rompoint: its options and its help.
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"

namespace rom {

/// The help text of rompoint.
extern const char* const rompoint_help;

/// Runs `rompoint <args...>` (without the program name) in the model folder
/// `dir`: --help writes the help to `help` (where given); --load (or
/// --check-tangent, --reference) drives the model through a load case;
/// otherwise the driver runs on `in` and `out` as without arguments. A bad
/// command line is an input error pointing at --help.
void rompoint_program(const std::vector<std::string>& args, std::istream& in, const Console& out,
                      const std::filesystem::path& dir = {}, std::ostream* help = nullptr);

}  // namespace rom
