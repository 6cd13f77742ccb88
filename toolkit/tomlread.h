#pragma once
// Reading the system's TOML input files (materials, load cases): every error
// is an input error naming the file, the line and the key; a key the reader
// does not take is an error too, so that a misspelt parameter never goes
// unnoticed.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <toml++/toml.h>

namespace rom {

/// Parses `file`; a syntax error is an input error "file:line:column: ...".
toml::table parse_toml(const std::filesystem::path& file);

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

    const std::string& file() const noexcept { return file_; }
    const std::string& name() const noexcept { return name_; }
    const toml::table& raw() const noexcept { return t_; }

private:
    std::string qualified(const std::string& key) const { return name_.empty() ? key : name_ + "." + key; }
    const toml::table& t_;
    std::string file_, name_;
    std::set<std::string> used_;
};

}  // namespace rom
