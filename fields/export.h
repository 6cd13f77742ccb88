#pragma once
// Micro field export: the micro mesh with its displacement field and the
// strain and stress of every element, as one VTK XML unstructured grid.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "reduced/model.h"

namespace rom {

class ResultSet;

/// Writes the micro fields of model `m` for the macroscopic strain `eps`
/// (ntens = 3*ndim - 3 values, normalised shear) and the mode coefficients
/// `xi` (nn values) to "output_" + seven-digit `fnum` + ".vtu" in `dir`
/// (created or replaced). Point data: the fluctuation displacement only;
/// cell data: strain and stress at the element centre, six components each,
/// stresses from the power-law elastic law (umat01, the phase's elastic constants)
/// for phases whose law keeps a history, from linear elasticity otherwise
/// (built-in laws: umat01 for phases below nph, umat02 otherwise).
/// Supported: 4-node elements with ndim = 2, 8-node elements with ndim = 3.
/// Before the file is opened, an fnum outside 0..9999999, an ndim other than
/// 2 or 3, an 8-node element with ndim = 2, a node number outside
/// 1..numnpmic or tables that do not match the counts are input errors.
/// Other element kinds stop ("STOP ...") while the file is being written;
/// what was written up to then is kept. With `set`, the file is renamed into
/// place with the others of the set.
void writeprvw(const microstrctrvs& m, std::span<const double> eps, std::span<const double> xi, int fnum, int ndim,
               const std::filesystem::path& dir = {}, ResultSet* set = nullptr);

}  // namespace rom
