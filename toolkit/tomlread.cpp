#include "toolkit/tomlread.h"

#include <charconv>
#include <cmath>

#include "toolkit/error.h"

namespace rom {

namespace {

std::string where(const std::string& file, const toml::source_region& s) {
    return file + ":" + std::to_string(s.begin.line);
}

}  // namespace

toml::table parse_toml(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) fail_input(file.string() + ": cannot open the file");
    try {
        return toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        fail_input(file.string() + ":" + std::to_string(e.source().begin.line) + ":" +
                   std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
    }
}

std::string toml_real(double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

TomlTable::TomlTable(const toml::table& t, std::string file, std::string name)
    : t_(t), file_(std::move(file)), name_(std::move(name)) {}

const toml::node* TomlTable::node(const std::string& key) {
    used_.insert(key);
    return t_.get(key);
}

std::optional<double> TomlTable::real_if(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    if (const auto* i = n->as_integer()) return static_cast<double>(i->get());
    if (const auto* f = n->as_floating_point()) {
        if (!std::isfinite(f->get())) fail_at(*n, key, "expected a finite number");
        return f->get();
    }
    fail_at(*n, key, "expected a number");
}

double TomlTable::real(const std::string& key) {
    const auto v = real_if(key);
    if (!v) fail_table("missing parameter \"" + qualified(key) + "\"");
    return *v;
}

std::optional<int> TomlTable::count_if(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    const auto* i = n->as_integer();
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
    if (!v) fail_table("missing parameter \"" + qualified(key) + "\"");
    return *v;
}

TomlTable TomlTable::table(const std::string& key) {
    const toml::node* n = node(key);
    if (!n) fail_table("missing table \"" + qualified(key) + "\"");
    const auto* t = n->as_table();
    if (!t) fail_at(*n, key, "expected a table");
    return TomlTable(*t, file_, qualified(key));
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

}  // namespace rom
