#pragma once
// Reading the system's TOML input files (materials, load cases, the
// macroscopic case): every error is an input error naming the file, the line
// and the key; a key the reader does not take is an error too, so that a
// misspelt parameter never goes unnoticed.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace rom {

/// Parses `file`; a syntax error is an input error "file:line:column: ...".
toml::table parse_toml(const std::filesystem::path& file);

/// Parses `file` for a reader whose reports name the line alone: a syntax
/// error is an input error "file:line: ...", or "file: ..." where the parser
/// names no line (a file it cannot open).
toml::table parse_toml_lines(const std::filesystem::path& file);

/// The shortest text that reads back as `v` (with a decimal point or an
/// exponent, so that TOML reads it as a float).
std::string toml_real(double v);

/// One table of a TOML file being read.
class TomlTable {
public:
    /// `name` is the table's dotted name in messages ("phase.1"; empty: the top level).
    TomlTable(const toml::table& t, std::string file, std::string name);

    bool has(const std::string& key) const { return t_.contains(key); }
    /// The node of `key` (nullptr when absent), taken as read.
    const toml::node* node(const std::string& key);
    /// A number (integer or float); a missing one is an error.
    double real(const std::string& key);
    std::optional<double> real_if(const std::string& key);
    /// A positive integer.
    std::optional<int> count_if(const std::string& key);
    std::optional<std::string> text_if(const std::string& key);
    std::string text(const std::string& key);
    /// A table below this one; a missing one, or a value that is not a table, is an error.
    TomlTable table(const std::string& key);

    /// Input error at the line of `key` (the table's line when the key is absent).
    [[noreturn]] void fail(const std::string& key, const std::string& what) const;
    /// Input error at the table's line.
    [[noreturn]] void fail_table(const std::string& what) const;
    /// Input error at the line of `n`, naming `key`.
    [[noreturn]] void fail_at(const toml::node& n, const std::string& key, const std::string& what) const;
    /// Every key not taken is an error ("unknown key").
    void finish() const;
    /// The error for `key`, which the table lacks: an unknown key spelt
    /// close to it ("did you mean"), else the missing parameter.
    [[noreturn]] void missing(const std::string& key) const;

    const std::string& file() const noexcept { return file_; }
    const std::string& name() const noexcept { return name_; }
    const toml::table& raw() const noexcept { return t_; }

private:
    std::string qualified(const std::string& key) const { return name_.empty() ? key : name_ + "." + key; }
    const toml::table& t_;
    std::string file_, name_;
    std::set<std::string> used_;
};

/// A TOML document read node by node, its reports in the words of the
/// macroscopic case file: "file:line: <what> must be ...", at the node's line.
class TomlNodes {
public:
    explicit TomlNodes(std::string file) : file_(std::move(file)) {}

    static long line(const toml::node& n) { return static_cast<long>(n.source().begin.line); }
    [[noreturn]] void fail(long line, const std::string& what) const;
    [[noreturn]] void fail(const toml::node& n, const std::string& what) const { fail(line(n), what); }

    /// Every key of `t` is one of `allowed`, else "unknown key 'k' in <where> (known: ...)".
    void keys(const toml::table& t, std::string_view where, std::initializer_list<std::string_view> allowed) const;
    /// An integer or a float.
    double number(const toml::node& n, const std::string& what) const;
    /// An integer of at least `lo`.
    long integer(const toml::node& n, const std::string& what, long lo) const;
    std::string string(const toml::node& n, const std::string& what) const;
    bool boolean(const toml::node& n, const std::string& what) const;
    const toml::table& table(const toml::node& n, const std::string& what) const;
    /// The tables of an array of tables ([[what]]).
    std::vector<const toml::table*> tables(const toml::node& n, const std::string& what) const;

private:
    std::string file_;
};

}  // namespace rom
