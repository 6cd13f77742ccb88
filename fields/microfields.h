#pragma once
#include <filesystem>

#include "toolkit/ffwrite.h"
#include "fields/fields.h"

namespace rom {

/// The micro field export tool: loads the micro model from `dir` (ndim 2,
/// 4-node elements, or a 3-D model of 8-node ones by its marker), reads the
/// mode coefficients of every load step from xi.dat (one line per step) and
/// the macroscopic strains from sigeps.dat (values 1, 3 and 5 of line k + 1
/// for step k; 3-D values 1, 3, ..., 11), writes output_<k>.vtu for every
/// step k and the ParaView collection output.pvd that lists them, all
/// in `dir`. Console: the loader's lines, then one line per file written.
/// Then, as `fields` says, the fields series: the model's own stresses
/// replayed along the steps (FieldReplay), fields_<k>.vtu (write_fields) and
/// optionally fields_gauss_<k>.vtu (write_gauss_fields) for every step k, and
/// the collections fields.pvd and fields_gauss.pvd with the load steps'
/// times (the driver's t = 0.05, 0.1, ..., or those of fields.times, read
/// with the other inputs); these add nothing to the console.
void microfields(const Console& out, const std::filesystem::path& dir = {}, const FieldsOptions& fields = {});

}  // namespace rom
