#include "toolkit/tableread.h"

#include <fstream>

#include "toolkit/error.h"

namespace rom {

namespace fs = std::filesystem;

namespace {

// How a file ends: its line count as countlines has it (a last line without
// its line end counts too), whether that last line lacks the line end (it was
// cut short, perhaps) and whether it holds nothing but blanks (the line count
// then includes it, and the reads come up one line short). Read only when a
// report needs it.
struct FileEnd {
    long long lines = 0;
    bool unterminated = false, blank = false;
};

FileEnd file_end(const fs::path& path) {
    FileEnd r;
    std::ifstream in(path, std::ios::binary);
    std::string chunk(std::size_t(1) << 16, '\0');
    // The line being read: its length and whether it holds only blanks; and
    // whether the line before it did.
    std::size_t length = 0;
    bool blank = true, previous_blank = false;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                ++r.lines;
                previous_blank = blank;
                blank = true;
                length = 0;
            } else {
                ++length;
                if (c != ' ' && c != '\t' && c != '\r') blank = false;
            }
        }
    }
    r.unterminated = length > 0;
    if (r.unterminated) ++r.lines;
    r.blank = r.lines > 0 && (r.unterminated ? blank : previous_blank);
    return r;
}

std::string lines(long long n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

}  // namespace

void ended(const EndOfFileError& e, const fs::path& path, long first, const std::string& what,
                        long counted, long done) {
    const FileEnd end = file_end(path);
    std::string msg = e.file() + ":" + std::to_string(first) + ": the file ends after " + lines(end.lines) +
                      (end.unterminated && !end.blank ? ", the last without a line end," : "") + " while reading " + what;
    if (counted > 0) {
        msg += ": " + std::to_string(done) + " of the " + std::to_string(counted) + " counted lines were read";
        if (end.blank)
            msg += "; the file ends with a blank line, which the line count includes: remove trailing blank lines";
    }
    fail_input(msg);
}


void open_reader(std::optional<FreeReader>& in, const fs::path& file, const FileText* text) {
    if (text)
        in.emplace(file.string(), text->text(), Values::Finite);
    else
        in.emplace(file, Values::Finite);
}

void read_micro_nodes(const fs::path& file, int numnp, int ndim,
                      const std::function<void(int n, std::span<const double> x)>& node, const FileText* text) {
    std::optional<FreeReader> reader;
    open_reader(reader, file, text);
    FreeReader& in = *reader;
    std::vector<double> v(static_cast<std::size_t>(ndim + 2));
    for (int n = 1; n <= numnp; ++n) {
        read_values(in, std::span(v), file, [&] { return "node " + std::to_string(n) + " of " + std::to_string(numnp); },
                    numnp, n - 1);
        node(n, std::span<const double>(v).subspan(2));
    }
}

void read_micro_elements(const fs::path& file, int numel, int nen,
                         const std::function<void(int e, std::span<const std::int32_t> v, long line)>& element,
                         const FileText* text) {
    std::optional<FreeReader> reader;
    open_reader(reader, file, text);
    FreeReader& in = *reader;
    std::vector<std::int32_t> v(static_cast<std::size_t>(nen + 3));
    for (int e = 1; e <= numel; ++e) {
        read_values(in, std::span(v), file, [&] { return "element " + std::to_string(e) + " of " + std::to_string(numel); },
                    numel, e - 1);
        element(e, v, in.line());
    }
}

}  // namespace rom
