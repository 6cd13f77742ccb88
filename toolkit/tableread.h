#pragma once
// Counted text tables (the model folder's nodes, elements, modes and
// records): one read per record, and a read that meets the end of the file
// reported with the line where it began, what it was reading and how many of
// the counted records were read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"

namespace rom {

/// Reports a read that met the end of the file with what it was reading; the
/// report names the line where that read began. `counted` is the line count
/// that sized the file's contents (0 if none); `done` of the `counted` records
/// were read before it.
[[noreturn]] void ended(const EndOfFileError& e, const std::filesystem::path& path, long first, const std::string& what,
                        long counted, long done);

// One read of out.size() values; at the end of the file the report says what
// was being read (`what()`, formed only then).
template <class What>
void read_values(FreeReader& in, std::vector<double>& out, std::size_t need, const std::filesystem::path& path,
                 const What& what, long counted, long done) {
    const long first = in.line() + 1;
    try {
        in.append_reals(out, need);
    } catch (const EndOfFileError& x) {
        ended(x, path, first, what(), counted, done);
    }
}

template <class T, class What>
void read_values(FreeReader& in, std::span<T> out, const std::filesystem::path& path, const What& what, long counted = 0,
                 long done = 0) {
    const long first = in.line() + 1;
    try {
        if constexpr (std::is_same_v<T, double>)
            in.reals(out);
        else
            in.ints(out);
    } catch (const EndOfFileError& x) {
        ended(x, path, first, what(), counted, done);
    }
}

/// A reader of the file, or of its text where that is at hand.
void open_reader(std::optional<FreeReader>& in, const std::filesystem::path& file, const FileText* text);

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

}  // namespace rom
