#pragma once
// Numbers in error messages: the shortest text that reads back as the value.
#include <charconv>
#include <string>

namespace rom::rve {

inline std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace rom::rve
