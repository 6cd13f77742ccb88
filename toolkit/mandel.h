#pragma once
// The strain and stress convention of the laws and how the states of cells
// and models sit in it. The laws take six Mandel components in the order
// 11, 22, 33, 23, 13, 12, every shear sqrt(2) times its tensor component (the
// dot product of two vectors is then the double contraction of the tensors);
// tangents are 6 x 6, column-major, entry (i, j) = d sig_i / d eps_j.
//
// A state of Dim dimensions holds 3 Dim - 3 of those components: plane
// strain (Dim 2) the three 11, 22, sqrt(2) 12 at positions 0, 1 and 5 of the
// six, the others zero; a solid (Dim 3) all six in the laws' order. The
// conversions below only copy values: no arithmetic, so the bits stay.
#include <array>
#include <cstddef>

namespace rom::mandel {

/// sqrt(2), the shear factor of the Mandel components (the nearest double).
inline constexpr double sqrt2 = 1.4142135623730951;
/// 1/sqrt(2) as the strain-displacement matrices take it (the nearest
/// double, not 1 / sqrt2 evaluated).
inline constexpr double inv_sqrt2 = 0.7071067811865476;

/// Components of the laws' vectors.
inline constexpr int components = 6;
/// The place of each tensor component in the laws' vectors.
inline constexpr int c11 = 0, c22 = 1, c33 = 2, c23 = 3, c13 = 4, c12 = 5;

/// The components of a state of Dim dimensions and their places in the laws' six.
template <int Dim>
struct Embedding;

/// Plane strain: (11, 22, sqrt(2) 12).
template <>
struct Embedding<2> {
    static constexpr int ncomp = 3;
    static constexpr std::array<int, 3> slot{c11, c22, c12};
};

/// The solid: all six components, in the laws' order.
template <>
struct Embedding<3> {
    static constexpr int ncomp = 6;
    static constexpr std::array<int, 6> slot{c11, c22, c33, c23, c13, c12};
};

/// The state `v` (ncomp values) as the laws' six components `e6`: the
/// components it lacks are zero.
template <int Dim>
inline void to_law(const double* v, double* e6) {
    using E = Embedding<Dim>;
    if constexpr (E::ncomp < components)
        for (int i = 0; i < components; ++i) e6[i] = 0.0;
    for (int c = 0; c < E::ncomp; ++c) e6[E::slot[static_cast<std::size_t>(c)]] = v[c];
}

/// The state's components `v` (ncomp values) of the laws' six `s6`.
template <int Dim>
inline void from_law(const double* s6, double* v) {
    using E = Embedding<Dim>;
    for (int c = 0; c < E::ncomp; ++c) v[c] = s6[E::slot[static_cast<std::size_t>(c)]];
}

/// The state's tangent `c` (ncomp x ncomp, column-major) of the laws' 6 x 6 `c6`.
template <int Dim>
inline void tangent_from_law(const double* c6, double* c) {
    using E = Embedding<Dim>;
    for (int j = 0; j < E::ncomp; ++j)
        for (int i = 0; i < E::ncomp; ++i)
            c[i + E::ncomp * j] =
                c6[E::slot[static_cast<std::size_t>(i)] + components * E::slot[static_cast<std::size_t>(j)]];
}

}  // namespace rom::mandel
