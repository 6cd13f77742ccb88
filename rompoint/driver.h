#pragma once
#include <filesystem>
#include <istream>

#include "aux/ffwrite.h"

namespace rom {

/// The material point program: banner, one acknowledgement line read from
/// `in`, the model loaded from `dir`, 80 load steps along the fixed strain
/// path, sigeps.dat and xi.dat written into `dir`, the processor time.
void rompoint_driver(std::istream& in, const Console& out, const std::filesystem::path& dir = {});

}  // namespace rom
