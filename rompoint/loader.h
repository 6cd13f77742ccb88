#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "aux/ffwrite.h"
#include "aux/filhndlngroutns.h"
#include "rompoint/model.h"

namespace rom {

/// Reads the `numnp` nodes of nodes_micro.dat at `file` ("n 0 x_1 .. x_ndim",
/// one read per node) and hands each to `node` with its coordinates. A file
/// that ends early is an input error naming the line where the node's read
/// began, what was being read and how many of the counted lines were read.
/// With `text`, its text is read instead of the file (counted_text gives it).
void read_micro_nodes(const std::filesystem::path& file, int numnp, int ndim,
                      const std::function<void(int n, std::span<const double> x)>& node,
                      const FileText* text = nullptr);

/// Reads the `numel` elements of elements_micro.dat at `file` ("e 1 phase
/// n_1 .. n_nen", one read per element) and hands each to `element` with the
/// values read (the phase at [2], the nodes from [3]) and the last line the
/// read used. The end of the file is reported as for the nodes.
void read_micro_elements(const std::filesystem::path& file, int numel, int nen,
                         const std::function<void(int e, std::span<const std::int32_t> v, long line)>& element,
                         const FileText* text = nullptr);

/// Reads the reduced micro model from its files in `dir` into `m` and reports
/// what it found on `out`. May be called once per model object. Tables that
/// would need more than `memory_limit` bytes (0: the machine's physical
/// memory) are refused before anything is allocated. The lines of
/// modes_micro.dat are parsed on `threads` threads (0: as many as pay off);
/// the tables are the same for any number.
void setmicrostrctrvs(microstrctrvs& m, int ndim, int nenmic, const Console& out,
                      const std::filesystem::path& dir = {}, double memory_limit = 0, int threads = 0);

}  // namespace rom
