#pragma once
// Command-line options of a program or of one of its commands: `--name value`,
// `--name=value` or a flag. A bad option is an input error (exit status 2)
// saying what is wrong and where to find help.
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rom {

class Options {
public:
    /// Reads args[first...]. `program` and `command` name the help to point to
    /// ("see \"rvereduce mesh --help\""); an empty command is a program without
    /// commands, and its reports carry no command prefix.
    Options(std::string program, std::string command, const std::vector<std::string>& args, std::size_t first,
            const std::set<std::string>& with_value, const std::set<std::string>& flags);

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    /// The value of an option (the last one where it is given more than once).
    std::optional<std::string> text(const std::string& name) const;
    /// Every value of an option that may be repeated, in command-line order.
    std::vector<std::string> all(const std::string& name) const;
    /// A finite real.
    std::optional<double> real(const std::string& name) const;
    /// A 32-bit integer.
    std::optional<int> integer(const std::string& name) const;
    /// A list of `n` reals separated by commas.
    std::optional<std::vector<double>> reals(const std::string& name, std::size_t n) const;
    /// The same read from `text`, one of the values of a repeated option.
    std::vector<double> reals_of(const std::string& name, const std::string& text, std::size_t n) const;
    /// A list of integers separated by commas.
    std::optional<std::vector<int>> integers(const std::string& name) const;
    /// The options given, but `except`, as "--name value" texts in name order
    /// and, for a repeated option, command-line order: what a result was made with.
    std::string given(std::initializer_list<const char*> except) const;
    /// At most one of `names` may be given.
    void exclusive(std::initializer_list<const char*> names) const;
    /// Throws the input error "<command>: <what>; see \"<program> <command> --help\"".
    [[noreturn]] void bad(const std::string& what) const;

private:
    double parse_real(const std::string& name, const std::string& t) const;

    std::string program_;
    std::string command_;
    std::map<std::string, std::vector<std::string>> values_;
};

}  // namespace rom
