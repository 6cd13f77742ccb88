#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "aux/ffwrite.h"

namespace rom {

/// Counts the lines of a text file (every line counts, a last line without a
/// line feed too) and prints "File <name padded to 60> contains <n> lines.".
/// `name` is looked up without its trailing blanks, relative to `dir`.
/// A missing or unreadable file is an input error.
void countlines(std::string_view name, std::int32_t& n, const Console& out,
                const std::filesystem::path& dir = {});

/// The name padded on the right with blanks to 60 characters.
std::string pad60(std::string_view name);

}  // namespace rom
