/*
 * Sorts a command line into option names and their texts once, in the constructor, and turns the
 * texts into numbers only when a caller asks. values_ keeps the values of a repeated option in
 * order, with an empty text standing for a flag. An option not given comes back as nullopt or,
 * from all(), as an empty list, while a malformed one goes to bad(), which does not return. A
 * wrong number is therefore reported only once its getter is called.
 */
#include "toolkit/cmdline.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "toolkit/error.h"

namespace rom {

Options::Options(std::string program, std::string command, const std::vector<std::string>& args,
                 std::size_t first, const std::set<std::string>& with_value, const std::set<std::string>& flags)
    : program_(std::move(program)), command_(std::move(command)) {
    for (std::size_t i = first; i < args.size(); ++i) {
        std::string a = args[i], value;
        bool has_value = false;
        // Only the first '=' splits, so "--a=b=c" is option "--a" with value "b=c". An argument
        // that does not start with "--" is looked up whole.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1), a = a.substr(0, eq), has_value = true;
        }
        if (with_value.count(a)) {
            if (!has_value) {
                if (i + 1 >= args.size()) bad(a + " needs a value");
                // The next argument is taken whatever it looks like, so a negative number works as
                // a value, and so would the name of another option.
                value = args[++i];
            }
            values_[a].push_back(value);
        } else if (flags.count(a) && !has_value) {
            // The empty text makes has() true and lets given() print the bare name. A flag written
            // with '=' does not get here and is reported as unknown.
            values_[a].push_back("");
        } else {
            bad("unknown option \"" + args[i] + "\"");
        }
    }
}

std::optional<std::string> Options::text(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    // A name enters values_ only together with a value, so the list is not empty here.
    return it->second.back();
}

std::vector<std::string> Options::all(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

std::optional<double> Options::real(const std::string& name) const {
    const auto t = text(name);
    if (!t) return std::nullopt;
    return parse_real(name, *t);
}

std::optional<int> Options::integer(const std::string& name) const {
    const auto t = text(name);
    if (!t) return std::nullopt;
    int v = 0;
    const auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
    // from_chars() stops at the first character it cannot use, so the test on p is what refuses
    // "12x"; a leading space or '+' and a number beyond int are refused through ec.
    if (ec != std::errc() || p != t->data() + t->size()) bad(name + ": expected an integer, found \"" + *t + "\"");
    return v;
}

std::optional<std::vector<double>> Options::reals(const std::string& name, std::size_t n) const {
    const auto t = text(name);
    if (!t) return std::nullopt;
    return reals_of(name, *t, n);
}

std::vector<double> Options::reals_of(const std::string& name, const std::string& text, std::size_t n) const {
    std::vector<double> v;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // At the last item comma is npos, and the huge count makes substr() take the rest of the
        // text. "1,,2" and "1,2," yield an empty item, which parse_real() refuses.
        v.push_back(parse_real(name, text.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (v.size() != n)
        bad(name + ": expected " + std::to_string(n) + " numbers separated by commas, found \"" + text + "\"");
    return v;
}

// Any number of items from one upward is accepted, unlike in reals(), so a caller that needs a
// certain count must check it.
std::optional<std::vector<int>> Options::integers(const std::string& name) const {
    const auto t = text(name);
    if (!t) return std::nullopt;
    std::vector<int> v;
    std::size_t start = 0;
    for (;;) {
        const auto comma = t->find(',', start);
        const std::string item = t->substr(start, comma - start);
        int x = 0;
        const auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), x);
        if (item.empty() || ec != std::errc() || p != item.data() + item.size())
            bad(name + ": expected integers separated by commas, found \"" + *t + "\"");
        v.push_back(x);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return v;
}

void Options::exclusive(std::initializer_list<const char*> names) const {
    std::string seen;
    for (const char* n : names)
        if (has(n)) {
            // `seen` holds the first name found, so the report names the first two given in the
            // order of `names`, not that of the command line.
            if (!seen.empty()) bad(seen + " and " + n + " exclude each other");
            seen = n;
        }
}

void Options::bad(const std::string& what) const {
    if (command_.empty()) fail_input(what + "; see \"" + program_ + " --help\"");
    fail_input(command_ + ": " + what + "; see \"" + program_ + " " + command_ + " --help\"");
}

double Options::parse_real(const std::string& name, const std::string& t) const {
    double v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars() reads "inf" and "nan" as numbers, so isfinite() is needed to keep them out.
    if (ec != std::errc() || p != t.data() + t.size() || t.empty() || !std::isfinite(v))
        bad(name + ": expected a number, found \"" + t + "\"");
    return v;
}

std::string Options::given(std::initializer_list<const char*> except) const {
    std::string s;
    for (const auto& [name, values] : values_) {
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        // The name is repeated with each value, as in "--a 1 --a 2"; values are not quoted, so one
        // with spaces cannot be told from several words.
        for (const std::string& v : values) s += (s.empty() ? "" : " ") + name + (v.empty() ? "" : " " + v);
    }
    return s;
}

}  // namespace rom
