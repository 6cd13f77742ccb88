#pragma once
// The library's model as the programs built with this project's sources load
// it (romfe2): not installed, and hidden in the shared library.
#include <ostream>
#include <string>

#include "rompoint/rompoint.hpp"

namespace rompoint::detail {

struct ProjectAccess {
    /// Loads as Model::load does, but lets the loader's own error pass as it
    /// is (its message names the file within the folder; an allocation that
    /// fails stays std::bad_alloc), so that the program reports it as the
    /// other programs do.
    static Model load_unwrapped(const std::string& folder, std::ostream* report = nullptr);
};

}  // namespace rompoint::detail
