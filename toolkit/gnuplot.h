#pragma once
// The gnuplot runner of the programs that draw their own pictures.
#include <filesystem>
#include <string>

namespace rom {

/// Runs `gnuplot SCRIPT` in `dir` (standard input and output closed to
/// /dev/null, standard error passed through) and waits for it. Returns
/// false, having run nothing, when no gnuplot is found on the PATH; a
/// gnuplot that fails, or leaves no `png` (a name in `dir`), is an output
/// error naming `png`.
bool run_gnuplot(const std::filesystem::path& dir, const std::string& script, const std::string& png);

}  // namespace rom
