#pragma once
// The command line of cloudreel: its options and its help.
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"

namespace rom::cloud {

/// The help text of cloudreel.
extern const char* const cloudreel_help;

/// Runs `cloudreel <args...>` in the current folder: --help writes the help
/// to `help`; otherwise the tool runs with the counts the options give (the
/// defaults for those not given). Without count options, a model with other
/// counts gets a note on `note`. A bad command line is an input error
/// pointing at --help.
void cloudreel_main(const std::vector<std::string>& args, const Console& out, std::ostream& help, std::ostream& note);

}  // namespace rom::cloud
