#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "toolkit/ffwrite.h"
#include "toolkit/filhndlngroutns.h"
#include "laws/materials.h"
#include "reduced/model.h"
#include "toolkit/tableread.h"

namespace rom {

/// Reads the reduced micro model from its files in `dir` into `m` and reports
/// what it found on `out`. May be called once per model object. Tables that
/// would need more than `memory_limit` bytes (0: the machine's physical
/// memory) are refused before anything is allocated. The lines of
/// modes_micro.dat are parsed on `threads` threads (0: as many as pay off);
/// the tables are the same for any number. `kin` says the dimension (the
/// coordinates of a node), the nodes of an element and the components of a
/// sample point's strain; `m` keeps it. A folder whose modeldata.dat marks
/// other kinematics than `kin` (model_kinematics) is refused before anything
/// is read, naming the marker and what is read here.
void setmicrostrctrvs(microstrctrvs& m, const Kinematics& kin, const Console& out,
                      const std::filesystem::path& dir = {}, double memory_limit = 0, int threads = 0);

/// The kinematics of the model in `dir`: what the second line of its
/// modeldata.dat states ("ndim=3 nen=8", the marker of a 3-D model; its
/// title is the first), plane strain with 4-node quadrilaterals where that
/// line is a sample-point count or the file cannot be read (the load then
/// reports it). A marker of no known element is an input error naming it.
/// Callers that take a model of either kind pass this to setmicrostrctrvs,
/// which keeps it in m.kin.
Kinematics model_kinematics(const std::filesystem::path& dir = {});

/// The same for the kinematics of `ndim` dimensions and `nenmic`-node
/// elements (Kinematics::of).
void setmicrostrctrvs(microstrctrvs& m, int ndim, int nenmic, const Console& out,
                      const std::filesystem::path& dir = {}, double memory_limit = 0, int threads = 0);

/// Gives the loaded model `m` the laws of its folder `dir`, checked against
/// the model's record (model_materials_file); where a materials file was
/// read and `table` is given, prints the table of its laws there.
void use_folder_materials(microstrctrvs& m, const std::filesystem::path& dir, const Console* table);

}  // namespace rom
