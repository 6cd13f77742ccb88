#pragma once
// The version of the programs and libraries: "1.0.0", as the project states it.
#include <string>
#include <string_view>
#include <vector>

namespace rom {

/// The version, "major.minor.patch".
const char* version() noexcept;
/// The same as one number, 10000 major + 100 minor + patch (minor and patch below 100).
int version_number() noexcept;

/// True where the command line is exactly "--version".
inline bool version_asked(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "--version"; }

/// "rvereduce 1.0.0\n": what `program --version` prints.
inline std::string version_line(std::string_view program) { return std::string(program) + " " + version() + "\n"; }

}  // namespace rom
