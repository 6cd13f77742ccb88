#pragma once
// Container positions from the int numbers of the mesh, the points, the
// processes, the tables of a model and PETSc's rows, which never index below
// zero where they index.
#include <concepts>
#include <cstddef>

namespace rom::fe2 {

template <std::integral I>
constexpr std::size_t idx(I i) noexcept {
    return static_cast<std::size_t>(i);
}

}  // namespace rom::fe2
