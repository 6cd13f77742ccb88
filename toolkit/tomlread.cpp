/*
 * Parses TOML files and hands out checked values, with complaints that start from the file name
 * and usually a line. TomlTable only refers to the parsed document and notes in used_ the keys it
 * is asked for, so finish belongs after the last lookup: it reports the keys nobody asked for.
 * When a required key is absent, missing first looks for a misspelling of it. TomlNodes keeps
 * nothing but the file name; it checks one node at a time and compares a table's keys with a given
 * list.
 */
#include "toolkit/tomlread.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"

namespace rom {

namespace {

std::string where(const std::string& file, const toml::source_region& s) {
    return file + ":" + std::to_string(s.begin.line);
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn a into b, counted up to 3.
int edits(std::string_view a, std::string_view b) {
    // Bridging a difference in length takes at least that many edits, so a gap of three or more
    // already reaches the cap.
    if (a.size() > b.size() + 2 || b.size() > a.size() + 2) return 3;
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Swapped neighbours cost one edit instead of two: for "yuong" and "young", d[3][3]
            // becomes d[1][1] + 1 = 1, and the equal tail keeps it at 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return std::min(d[a.size()][b.size()], 3);
}

}  // namespace

toml::table parse_toml(const std::filesystem::path& file) {
    const std::string text = read_regular(file.string(), file.string());
    try {
        return toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        fail_input(file.string() + ":" + std::to_string(e.source().begin.line) + ":" +
                   std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
    }
}

toml::table parse_toml_lines(const std::filesystem::path& file) {
    const std::string text = read_regular(file.string(), file.string());
    try {
        return toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        if (e.source().begin.line == 0) fail_input(file.string() + ": " + std::string(e.description()));
        fail_input(file.string() + ":" + std::to_string(static_cast<long>(e.source().begin.line)) + ": " +
                   std::string(e.description()));
    }
}

std::string toml_real(double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // to_chars writes whole values bare, which TOML would read as integers: 2 gives "2" and then
    // "2.0". The 'n' in the search leaves inf and nan as they are; TomlNodes::number prints such
    // values in its message.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Only a reference to t is kept, so the parsed document must outlive this reader and the readers
// table() makes from it.
TomlTable::TomlTable(const toml::table& t, std::string file, std::string name)
    : t_(t), file_(std::move(file)), name_(std::move(name)) {}

const toml::node* TomlTable::node(const std::string& key) {
    // The key is noted even when it is absent; has() does not note it, so a key tested only there
    // still counts as unknown in finish.
    used_.insert(key);
    return t_.get(key);
}

std::optional<double> TomlTable::real_if(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    // An integer is widened, so 3 and 3.0 read alike; only a float can be inf or nan, which TOML
    // allows.
    if (const auto* i = n->as_integer()) return static_cast<double>(i->get());
    if (const auto* f = n->as_floating_point()) {
        if (!std::isfinite(f->get())) fail_at(*n, key, "expected a finite number");
        return f->get();
    }
    fail_at(*n, key, "expected a number");
}

double TomlTable::real(const std::string& key) {
    const auto v = real_if(key);
    if (!v) missing(key);
    return *v;
}

std::optional<int> TomlTable::count_if(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    const auto* i = n->as_integer();
    // The upper bound keeps the cast to int from losing anything.
    if (!i || i->get() < 1 || i->get() > 100000000) fail_at(*n, key, "expected a positive integer");
    return static_cast<int>(i->get());
}

std::optional<std::string> TomlTable::text_if(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    const auto* s = n->as_string();
    if (!s) fail_at(*n, key, "expected a string");
    return s->get();
}

std::string TomlTable::text(const std::string& key) {
    const auto v = text_if(key);
    if (!v) missing(key);
    return *v;
}

TomlTable TomlTable::table(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) fail_table("missing table \"" + qualified(key) + "\"");
    const auto* t = n->as_table();
    if (!t) fail_at(*n, key, "expected a table");
    // The nested reader starts with an empty used_ and needs a finish of its own; the parent's
    // finish only knows that this table's name was taken.
    return TomlTable(*t, file_, qualified(key));
}

void TomlTable::missing(const std::string& key) const {
    // A key the reader takes nowhere, spelt close to the missing one, is
    // the cause: report it, not the absence.
    for (const auto& [k, v] : t_) {
        const std::string given(k.str());
        // Keys of three characters or fewer get no suggestion, since two edits could turn one into
        // an unrelated key. Keys already asked for are known names, not misspellings.
        if (!used_.count(given) && key.size() > 3 && edits(given, key) <= 2)
            fail_input(where(file_, k.source()) + ": unknown key \"" + qualified(given) + "\" (did you mean \"" + key +
                       "\"?)");
    }
    fail_table("missing parameter \"" + qualified(key) + "\"");
}

void TomlTable::fail(const std::string& key, const std::string& what) const {
    if (const toml::node* n = t_.get(key)) fail_at(*n, key, what);
    fail_table(qualified(key) + ": " + what);
}

void TomlTable::fail_table(const std::string& what) const {
    fail_input(where(file_, t_.source()) + ": " + what);
}

void TomlTable::fail_at(const toml::node& n, const std::string& key, const std::string& what) const {
    fail_input(where(file_, n.source()) + ": " + qualified(key) + ": " + what);
}

void TomlTable::finish() const {
    for (const auto& [k, v] : t_) {
        const std::string key(k.str());
        if (!used_.count(key)) fail_input(where(file_, k.source()) + ": unknown key \"" + qualified(key) + "\"");
    }
}

void TomlNodes::fail(long line, const std::string& what) const {
    fail_input(file_ + ":" + std::to_string(line) + ": " + what);
}

void TomlNodes::keys(const toml::table& t, std::string_view where, std::initializer_list<std::string_view> allowed) const {
    for (auto&& [k, v] : t)
        if (std::find(allowed.begin(), allowed.end(), k.str()) == allowed.end()) {
            std::string list;
            for (const auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
            fail(static_cast<long>(k.source().begin.line),
                 "unknown key '" + std::string(k.str()) + "' in " + std::string(where) + " (known: " + list + ")");
        }
}

double TomlNodes::number(const toml::node& n, const std::string& what) const {
    if (const auto* d = n.as_floating_point()) {
        if (!std::isfinite(d->get())) fail(n, what + " must be a finite number, found " + toml_real(d->get()));
        return d->get();
    }
    if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
    fail(n, what + " must be a number");
}

long TomlNodes::integer(const toml::node& n, const std::string& what, long lo) const {
    const auto* i = n.as_integer();
    if (!i) fail(n, what + " must be an integer");
    // The type check has to come first, as i is null for a float: 2.0 is refused although its
    // value is whole.
    if (i->get() < lo) fail(n, what + " must be at least " + std::to_string(lo));
    return static_cast<long>(i->get());
}

std::string TomlNodes::string(const toml::node& n, const std::string& what) const {
    const auto* s = n.as_string();
    if (!s) fail(n, what + " must be a string");
    return s->get();
}

bool TomlNodes::boolean(const toml::node& n, const std::string& what) const {
    const auto* b = n.as_boolean();
    if (!b) fail(n, what + " must be true or false");
    return b->get();
}

const toml::table& TomlNodes::table(const toml::node& n, const std::string& what) const {
    const auto* t = n.as_table();
    if (!t) fail(n, what + " must be a table");
    return *t;
}

std::vector<const toml::table*> TomlNodes::tables(const toml::node& n, const std::string& what) const {
    const auto* a = n.as_array();
    if (!a) fail(n, what + " must be an array of tables ([[" + what + "]])");
    std::vector<const toml::table*> out;
    // The pointers lead into the parsed document and own nothing, so they are valid only while it
    // lives. An empty array gives an empty list; an element that is no table is reported at its
    // own line.
    for (const toml::node& e : *a) out.push_back(&table(e, what));
    return out;
}

}  // namespace rom
