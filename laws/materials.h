#pragma once
// Materials files: the law of every phase and its parameters, in TOML.
//
//   [phase.1]
//   law = "vonmises"            # or "elastic"
//   lambda = 121153.84615384614 # Lamé constants, or E = ... and nu = ...
//   mu = 80769.23076923077
//   hardening = "power"         # "linear", "voce" or "table"
//   yield_stress = 125.0        # and the parameters of the curve (laws.h)
//   kinematic = [[C1, gamma1]]  # optional: backstresses (MPa, dimensionless)
//   viscosity = K               # optional, with rate_exponent = m: Perzyna's overstress
//
// An elastic phase may instead be anisotropic: symmetry = "transverse"
// (E_axial, E_transverse, nu_axial, nu_transverse, G_axial, axis) or
// "orthotropic" (E1 E2 E3 nu12 nu13 nu23 G12 G13 G23, axes), or stiffness =
// a 6 x 6 Voigt matrix (11, 22, 33, 12, 13, 23, engineering shears; axes).
//
// A folder without a materials file has the built-in laws.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "laws/laws.h"

namespace rom {

/// The materials file of a model folder.
inline constexpr const char* materials_file = "materials.toml";
/// The record of the materials the training files were made with (written by train).
inline constexpr const char* train_materials_file = "materials_train.toml";
/// The record of the materials a reduced model was made with (written by reduce).
inline constexpr const char* model_materials_file = "materials_model.toml";

/// Reads the laws of phases 1..nph from `file`. Input errors name the file,
/// the line and the key: an unknown law, hardening or key, a missing
/// parameter, a non-positive modulus (mu, E, the bulk modulus, the power
/// law's reference strain, a yield stress), Poisson's ratio outside
/// (-1, 0.5), a hardening table that does not start at 0 or is not
/// increasing in plastic strain, a phase with no entry or one the model
/// does not have; a negative backstress modulus or gamma, more than
/// max_backstresses, a viscosity without its exponent or either not
/// positive, an anisotropic stiffness that is not symmetric positive
/// definite, directions that are zero or not at right angles.
std::vector<PhaseLaw> read_materials(const std::filesystem::path& file, int nph);

/// The text of a materials file stating `laws` exactly (shortest round-trip
/// numbers, Lamé constants), headed by a comment on the format.
std::string materials_text(std::span<const PhaseLaw> laws);

/// Writes materials_text(laws) to `file`.
void write_materials(const std::filesystem::path& file, std::span<const PhaseLaw> laws, ResultSet* set = nullptr);

/// The short table of the laws printed at start-up: one line per phase.
void print_materials(const Console& out, const std::string& file, std::span<const PhaseLaw> laws);

/// The materials of a model folder.
struct FolderMaterials {
    std::vector<PhaseLaw> laws;  ///< phases 1..nph
    bool read = false;           ///< a materials file was read (else: the built-in laws)
    std::filesystem::path file;  ///< the file read
};

/// The laws of the model in `dir` (empty: the current folder) for nph
/// phases: materials.toml where there is one, else the built-in laws. Where
/// `record` is given, the laws it records (the built-in ones when the folder
/// has no such file) must equal those: a mismatch is an input error saying so.
FolderMaterials folder_materials(const std::filesystem::path& dir, int nph, const char* record = nullptr);

/// Writes the record `record` of `fm` into `dir` where a materials file was
/// read, and removes a stale one where none was (the built-in laws need no
/// record).
void write_record(const std::filesystem::path& dir, const char* record, const FolderMaterials& fm);

}  // namespace rom
