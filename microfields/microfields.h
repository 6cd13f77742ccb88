#pragma once
#include <filesystem>

#include "aux/ffwrite.h"

namespace rom {

/// The micro field export tool: loads the micro model from `dir` (ndim 2,
/// 4-node elements), reads the mode coefficients of every load step from
/// xi.dat (one line per step) and the macroscopic strains from sigeps.dat
/// (values 1, 3 and 5 of line k + 1 for step k), writes output_<k>.vtu for
/// every step k and the ParaView collection output.pvd that lists them, all
/// in `dir`. Console: the loader's lines, then one line per file written.
void microfields(const Console& out, const std::filesystem::path& dir = {});

}  // namespace rom
