#pragma once
// gmsh's mesh file format 4.1, ASCII and binary: the sections $MeshFormat,
// $PhysicalNames, $Entities, $Nodes and $Elements read value by value into a
// Handler, which builds its mesh and refuses what it cannot use as it goes
// (so that a file is refused at its first fault, wherever that is).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rom::gmsh {

/// How the file is cut up and how its faults are reported. The unit cell's
/// and the macroscopic mesh's readers grew apart in both and their reports
/// are part of their programs' output, so each keeps its own.
///  - Lines: section heads and ends are whole lines, the $MeshFormat section
///    comes first; a value that cannot be read "expected <what>, found "x"";
///    a count beyond the file's size is refused; reports name the line, or
///    the byte inside a binary section's data.
///  - Words: section heads and ends are words; a value that cannot be read
///    "found 'x' where <what> was expected" (a real may carry a '+');
///    reports name the line, or the byte anywhere after a binary file's
///    $MeshFormat (but in $PhysicalNames, which is text).
enum class Dialect { Lines, Words };

/// The offset of a place in the file, for Reader::fail_at.
using Offset = std::size_t;

/// What is done with the values as they are read. Every call may refuse the
/// file (Reader::fail, Reader::fail_at); the defaults take the values and
/// keep nothing.
class Handler {
public:
    virtual ~Handler() = default;
    /// A section's head, before its values: `name` without the '$', `at` where the head begins.
    virtual void section(std::string_view /*name*/, Offset /*at*/) {}
    virtual void physical_name(int /*dim*/, int /*tag*/, std::string_view /*name*/) {}
    virtual void entity(int /*dim*/, int /*tag*/, const std::vector<int>& /*physical*/) {}
    /// The number of nodes that $Nodes announces.
    virtual void nodes(std::size_t /*total*/) {}
    /// A node block's head up to its parametric flag (`at`: where the reading stood before the flag).
    virtual void node_block(int /*dim*/, int /*entity*/, int /*parametric*/, Offset /*at*/) {}
    /// The number of nodes of the block.
    virtual void node_count(std::size_t /*n*/) {}
    /// The block's k-th node tag (`at`: where the reading stood before it).
    virtual void node_tag(std::size_t /*k*/, std::size_t /*tag*/, Offset /*at*/) {}
    /// The coordinates of the block's k-th node (its parametric ones follow).
    virtual void node(std::size_t /*k*/, double /*x*/, double /*y*/, double /*z*/) {}
    /// An element block's head (`at`: where the reading stood before it);
    /// returns the nodes of each of its elements.
    virtual int element_block(int dim, int entity, int type, std::size_t n, Offset at) = 0;
    virtual void element(std::size_t /*tag*/) {}
    /// The element's a-th node tag (`at`: where the reading stood before it).
    virtual void element_node(int /*a*/, std::size_t /*tag*/, Offset /*at*/) {}
    virtual void element_end() {}
};

/// A .msh file in memory and the reading position.
class Reader {
public:
    Reader(std::string name, std::string data, Dialect dialect);
    /// The file's bytes; "<file>: cannot open the <kind>" (or read) if there are none to be had.
    static Reader from_file(const std::filesystem::path& file, std::string_view kind, Dialect dialect);

    /// Reads every section into `h`; sections other than the five are skipped.
    void read(Handler& h);

    /// The file type of $MeshFormat: binary (1) or ASCII (0).
    bool binary() const noexcept { return file_binary_; }

    /// Input error at the beginning of the value or line read last.
    [[noreturn]] void fail(const std::string& what) const { fail_at(last_, what); }
    /// Input error "<file>:<line>: <what>", or "<file>: byte <at>: <what>" in binary data.
    [[noreturn]] void fail_at(Offset at, const std::string& what) const;

private:
    void read_lines(Handler& h);
    void read_words(Handler& h);
    void entities(Handler& h);
    void nodes(Handler& h);
    void elements(Handler& h);

    bool at_end();
    void skip_space();
    std::string_view token();
    std::string_view line();
    std::string_view rest_of_line();
    void expect(std::string_view word);
    void end_section(const std::string& section);
    template <class T>
    T raw(const char* what);
    template <class T>
    T ascii(const char* what);
    template <class T>
    T value(const char* what) {
        return binary_ ? raw<T>(what) : ascii<T>(what);
    }
    std::size_t count(const char* what);
    /// The word of a value in this dialect's reports.
    const char* say(const char* lines, const char* words) const { return dialect_ == Dialect::Lines ? lines : words; }
    const char* say(const char* both) const { return both; }

    std::string name_, d_;
    Dialect dialect_;
    std::size_t pos_ = 0, last_ = 0;  // the reading position; where the last value or line began
    bool binary_ = false;              // values are raw here, and reports name the byte
    bool file_binary_ = false;
};

}  // namespace rom::gmsh
