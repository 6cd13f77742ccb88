#pragma once
// Pieces the C interface and the user-material entry share with the C++ one.
#include <string_view>

#include "rompoint/rompoint.hpp"

namespace rompoint::detail {

/// This thread's last failure message (what rompoint_message returns).
void set_message(std::string_view text) noexcept;
const char* message() noexcept;

}  // namespace rompoint::detail
