#pragma once
#include <filesystem>

#include "aux/ffwrite.h"
#include "rompoint/model.h"

namespace rom {

/// Reads the reduced micro model from its files in `dir` into `m` and reports
/// what it found on `out`. May be called once per model object. Tables that
/// would need more than `memory_limit` bytes (0: the machine's physical
/// memory) are refused before anything is allocated.
void setmicrostrctrvs(microstrctrvs& m, int ndim, int nenmic, const Console& out,
                      const std::filesystem::path& dir = {}, double memory_limit = 0);

}  // namespace rom
