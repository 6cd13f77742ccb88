#include "reduced/macroumat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/mandel.h"
#include "toolkit/mathroutns.h"
#include "laws/laws.h"

namespace rom {

// The reduced step's sums for three strain components, with the modes
// across vector lanes: every entry sums its products in the order the
// general loops below do, so the results are the same to the bit. Written
// once with GCC's generic four-wide vectors and compiled twice: as such (two
// SSE2 operations per vector) and for AVX2 (no fused operations), the latter
// chosen where the processor has it.
namespace {

bool has_four_wide() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

typedef double v4 __attribute__((vector_size(32), aligned(8)));

// The helpers below are only ever inlined: no vector crosses a call. The
// warning stays off to the end of the file, where the templates among them
// are instantiated.
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline v4 load4(const double* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store4(double* p, v4 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline v4 splat(double x) { return v4{x, x, x, x}; }

/// KK(k + r, l) += vf * sum_i W_i (a_i,k+r . ca_il) for the rows k .. k+KB-1
/// and the eight modes l0 .. l0+7 from l = k + r on: the point loop inside,
/// KB x 8 sums in registers (entries below the diagonal or past nn are
/// formed and left; the rows read past nn are the zeros of the padding). A
/// Diagonal block (l0 = k, KB 8) leaves out the four by four below it.
template <int KB, bool Diagonal>
[[gnu::always_inline]] inline void system_block3(const double* a, const double* ca, std::size_t ks, int M, int nn,
                                                 int k, int l0, const double* WW, double vf, double* KK) {
    {
        v4 t[KB][2];
        for (int r = 0; r < KB; ++r) t[r][0] = t[r][1] = splat(0.0);
        for (int i = 0; i < M; ++i) {
            const double* ai = a + static_cast<std::size_t>(i) * 3 * ks + k;
            const double* cai = ca + static_cast<std::size_t>(i) * 3 * ks + l0;
            const v4 c10 = load4(cai), c20 = load4(cai + ks), c30 = load4(cai + 2 * ks);
            const v4 c11 = load4(cai + 4), c21 = load4(cai + ks + 4), c31 = load4(cai + 2 * ks + 4);
            const v4 w = splat(WW[i]);
            for (int r = 0; r < KB; ++r) {
                const v4 a1 = splat(ai[r]), a2 = splat(ai[ks + r]), a3 = splat(ai[2 * ks + r]);
                if (!Diagonal || r < 4) t[r][0] += w * ((a1 * c10 + a2 * c20) + a3 * c30);
                t[r][1] += w * ((a1 * c11 + a2 * c21) + a3 * c31);
            }
        }
        for (int r = 0; r < KB && k + r < nn; ++r) {
            double out[8];
            store4(out, t[r][0]);
            store4(out + 4, t[r][1]);
            for (int q = 0; q < 8 && l0 + q < nn; ++q)
                if (l0 + q >= k + r) KK[k + r + static_cast<std::size_t>(l0 + q) * nn] += vf * out[q];
        }
    }
}

/// The rows k .. k+KB-1 of KK's upper triangle, block by block.
template <int KB>
[[gnu::always_inline]] inline void system_rows3(const double* a, const double* ca, std::size_t ks, int M, int nn, int k,
                                                const double* WW, double vf, double* KK) {
    int l0 = k;
    if constexpr (KB == 8) {
        system_block3<KB, true>(a, ca, ks, M, nn, k, l0, WW, vf, KK);
        l0 += 8;
    }
    for (; l0 < nn; l0 += 8) system_block3<KB, false>(a, ca, ks, M, nn, k, l0, WW, vf, KK);
}

/// One phase's part of RR and of the upper triangle of KK (see macroumat):
/// `ak` the phase's strains point by point (PointStrains), `sigp` and `cp`
/// the points' stresses (3 each) and tangents (9 each, column-major), `ca`
/// M * 3 * ak.stride values that receive (C_i a_il)_j for the modes that
/// KK reads (what they held before does not matter). KB: the modes k
/// of KK held in registers at a time, 8 where there are sixteen vector
/// registers of four, 2 where a vector takes two.
template <int KB>
[[gnu::always_inline]] inline void phase_sums3(const PointStrains& ak, int M, int nn, const double* WW, double vf,
                                               const double* sigp, const double* cp, double* ca, double* RR,
                                               double* KK) {
    const std::size_t ks = static_cast<std::size_t>(ak.stride);
    const double* a = ak.values.data();
    // The columns of ca that KK reads: to 8 past the last block's first (with
    // KB 8 the blocks start at multiples of 8, with KB 2 at any even mode).
    static_assert(KB == 2 || KB == 8);
    const std::size_t cols = KB == 8 ? std::min(ks, static_cast<std::size_t>((nn - 1) / 8 * 8 + 8)) : ks;
    // The general loops start every sum at 0.0; here the first product
    // stands in for 0.0 + product. The two differ only for a product of -0.0,
    // and every such sum ends in a weighted sum that starts at +0.0, where a
    // zero of either sign changes nothing: the results are the same bits.
    // ca(l; j, i) = (C_i a_il)_j, q = 1..3 in order.
    for (int i = 0; i < M; ++i) {
        const double* ai = a + static_cast<std::size_t>(i) * 3 * ks;
        const double* c = cp + 9 * static_cast<std::size_t>(i);
        double* cai = ca + static_cast<std::size_t>(i) * 3 * ks;
        const v4 c11 = splat(c[0]), c21 = splat(c[1]), c31 = splat(c[2]);  // c_jq = C_i(j, q)
        const v4 c12 = splat(c[3]), c22 = splat(c[4]), c32 = splat(c[5]);
        const v4 c13 = splat(c[6]), c23 = splat(c[7]), c33 = splat(c[8]);
        for (std::size_t l = 0; l < cols; l += 4) {
            const v4 a1 = load4(ai + l), a2 = load4(ai + ks + l), a3 = load4(ai + 2 * ks + l);
            store4(cai + l, (c11 * a1 + c12 * a2) + c13 * a3);
            store4(cai + ks + l, (c21 * a1 + c22 * a2) + c23 * a3);
            store4(cai + 2 * ks + l, (c31 * a1 + c32 * a2) + c33 * a3);
        }
    }
    // RR(k) += vf * sum_i W_i (a_ik . sig_i), eight modes at a time (two
    // sums in flight; the modes past nn read the padding).
    for (int k = 0; k < nn; k += 8) {
        v4 s0 = splat(0.0), s1 = splat(0.0);
        for (int i = 0; i < M; ++i) {
            const double* ai = a + static_cast<std::size_t>(i) * 3 * ks + k;
            const double* sg = sigp + 3 * static_cast<std::size_t>(i);
            const v4 g1 = splat(sg[0]), g2 = splat(sg[1]), g3 = splat(sg[2]), w = splat(WW[i]);
            s0 += w * ((load4(ai) * g1 + load4(ai + ks) * g2) + load4(ai + 2 * ks) * g3);
            s1 += w * ((load4(ai + 4) * g1 + load4(ai + ks + 4) * g2) + load4(ai + 2 * ks + 4) * g3);
        }
        double out[8];
        store4(out, s0);
        store4(out + 4, s1);
        for (int q = 0; q < 8 && k + q < nn; ++q) RR[k + q] += vf * out[q];
    }
    for (int k = 0; k < nn; k += KB) {
        if constexpr (KB == 8)
            if (nn - k <= 4) {  // the last four rows or fewer: a block of four
                system_rows3<4>(a, ca, ks, M, nn, k, WW, vf, KK);
                continue;
            }
        system_rows3<KB>(a, ca, ks, M, nn, k, WW, vf, KK);
    }
}

/// One phase's part of the coupling of the residual to the strain:
/// Gp(k, j) += W_i (C_i a_ik)_j for the points in order, from the phase's
/// ca of the last iteration (see phase_sums3), four modes at a time; Gp is
/// nn x 3, column-major.
[[gnu::always_inline]] inline void coupling3(const double* ca, std::size_t ks, int M, int nn, const double* WW,
                                             double* Gp) {
    const std::size_t n = static_cast<std::size_t>(nn);
    for (int i = 0; i < M; ++i) {
        const double* cai = ca + static_cast<std::size_t>(i) * 3 * ks;
        const v4 w = splat(WW[i]);
        for (std::size_t j = 0; j < 3; ++j) {
            std::size_t k = 0;
            for (; k + 4 <= n; k += 4) store4(Gp + k + j * n, load4(Gp + k + j * n) + w * load4(cai + j * ks + k));
            for (; k < n; ++k) Gp[k + j * n] += WW[i] * cai[j * ks + k];
        }
    }
}

/// B_i(a, b) = sum_k aa(i, a, k) S(k, b) (k in order from 0.0) for the M
/// points of a phase, four points at a time: `aa` M x N x nn, `S` nn x N,
/// B_i at Bp + N * N * (i - 1), column-major.
template <int N>
[[gnu::always_inline]] inline void sensitivities(const double* aa, int M, int nn, const double* S, double* Bp) {
    const std::size_t ld = static_cast<std::size_t>(M), n = static_cast<std::size_t>(nn);
    int i = 0;
    if constexpr (N == 3)  // the nine sums in registers
        for (; i + 4 <= M; i += 4) {
            v4 s[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) s[a][b] = splat(0.0);
            for (std::size_t k = 0; k < n; ++k) {
                const v4 x0 = load4(aa + i + ld * (3 * k)), x1 = load4(aa + i + ld * (1 + 3 * k)),
                         x2 = load4(aa + i + ld * (2 + 3 * k));
                for (int b = 0; b < 3; ++b) {
                    const v4 y = splat(S[k + n * b]);
                    s[0][b] += x0 * y;
                    s[1][b] += x1 * y;
                    s[2][b] += x2 * y;
                }
            }
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    double out[4];
                    store4(out, s[a][b]);
                    for (int q = 0; q < 4; ++q) Bp[9 * static_cast<std::size_t>(i + q) + a + 3 * b] = out[q];
                }
        }
    for (; i + 4 <= M; i += 4)
        for (int a = 0; a < N; ++a) {
            v4 s[N];
            for (int b = 0; b < N; ++b) s[b] = splat(0.0);
            for (std::size_t k = 0; k < n; ++k) {
                const v4 x = load4(aa + i + ld * (a + N * k));
                for (int b = 0; b < N; ++b) s[b] += x * splat(S[k + n * b]);
            }
            for (int b = 0; b < N; ++b) {
                double out[4];
                store4(out, s[b]);
                for (int q = 0; q < 4; ++q) Bp[N * N * static_cast<std::size_t>(i + q) + a + N * b] = out[q];
            }
        }
    for (; i < M; ++i)
        for (int b = 0; b < N; ++b)
            for (int a = 0; a < N; ++a) {
                double s = 0.0;
                for (std::size_t k = 0; k < n; ++k) s += aa[i + ld * (a + N * k)] * S[k + n * b];
                Bp[N * N * static_cast<std::size_t>(i) + a + N * b] = s;
            }
}

/// pt[3 (i - 1) + j - 1] = sum_k aa(i, j, k) xi_k + eps_j for the M points
/// of a phase, four points at a time (aa runs fastest over the points).
[[gnu::always_inline]] inline void point_strains3(const double* aa, int M, int nn, const double* xi, const double* eps,
                                                  double* pt) {
    const std::size_t ld = static_cast<std::size_t>(M);
    int i = 0;
    for (; i + 8 <= M; i += 8) {  // eight points, the three components' sums side by side
        v4 s[3][2];
        for (int j = 0; j < 3; ++j) s[j][0] = s[j][1] = splat(0.0);
        for (int k = 0; k < nn; ++k) {
            const double* col = aa + i + ld * 3 * static_cast<std::size_t>(k);
            const v4 x = splat(xi[k]);
            for (int j = 0; j < 3; ++j) {
                s[j][0] += load4(col + j * ld) * x;
                s[j][1] += load4(col + j * ld + 4) * x;
            }
        }
        for (int j = 0; j < 3; ++j) {
            double out[8];
            store4(out, s[j][0]);
            store4(out + 4, s[j][1]);
            for (int q = 0; q < 8; ++q) pt[3 * (i + q) + j] = out[q] + eps[j];
        }
    }
    for (; i + 4 <= M; i += 4)
        for (int j = 0; j < 3; ++j) {
            v4 s = splat(0.0);
            for (int k = 0; k < nn; ++k) s += load4(aa + i + ld * (j + 3 * static_cast<std::size_t>(k))) * splat(xi[k]);
            double out[4];
            store4(out, s);
            for (int q = 0; q < 4; ++q) pt[3 * (i + q) + j] = out[q] + eps[j];
        }
    for (; i < M; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < nn; ++k) s += aa[i + ld * (j + 3 * static_cast<std::size_t>(k))] * xi[k];
            pt[3 * i + j] = s + eps[j];
        }
}

// The same sums for six components (3-D models): the three-component
// kernels above written for N components, the products of an entry's dot
// product added in component order as the general loops add them. Compiled
// for AVX2 only: as two SSE2 operations per vector they are slower than the
// general loops, which the other processors keep.

/// The block of system_block3 for N components: KB rows from k, eight modes from l0.
template <int N, int KB>
[[gnu::always_inline]] inline void system_blockN(const double* a, const double* ca, std::size_t ks, int M, int nn,
                                                 int k, int l0, const double* WW, double vf, double* KK) {
    v4 t[KB][2];
    for (int r = 0; r < KB; ++r) t[r][0] = t[r][1] = splat(0.0);
    for (int i = 0; i < M; ++i) {
        const double* ai = a + static_cast<std::size_t>(i) * N * ks + k;
        const double* cai = ca + static_cast<std::size_t>(i) * N * ks + l0;
        const v4 w = splat(WW[i]);
        for (int r = 0; r < KB; ++r) {
            v4 d0 = splat(ai[r]) * load4(cai), d1 = splat(ai[r]) * load4(cai + 4);
            for (int j = 1; j < N; ++j) {
                const v4 aj = splat(ai[static_cast<std::size_t>(j) * ks + r]);
                d0 += aj * load4(cai + static_cast<std::size_t>(j) * ks);
                d1 += aj * load4(cai + static_cast<std::size_t>(j) * ks + 4);
            }
            t[r][0] += w * d0;
            t[r][1] += w * d1;
        }
    }
    for (int r = 0; r < KB && k + r < nn; ++r) {
        double out[8];
        store4(out, t[r][0]);
        store4(out + 4, t[r][1]);
        for (int q = 0; q < 8 && l0 + q < nn; ++q)
            if (l0 + q >= k + r) KK[k + r + static_cast<std::size_t>(l0 + q) * nn] += vf * out[q];
    }
}

/// phase_sums3 for N components: `sigp` N per point, `cp` N x N per point
/// (column-major), `ca` M * N * ak.stride values. KB: the rows of KK held at a
/// time (blocks of KB rows from multiples of KB, each reading ca to eight
/// columns past its first, within the stride).
template <int N, int KB>
[[gnu::always_inline]] inline void phase_sumsN(const PointStrains& ak, int M, int nn, const double* WW, double vf,
                                               const double* sigp, const double* cp, double* ca, double* RR,
                                               double* KK) {
    const std::size_t ks = static_cast<std::size_t>(ak.stride);
    const double* a = ak.values.data();
    // ca(l; j, i) = (C_i a_il)_j: the first product stands in for 0.0 +
    // product (see phase_sums3), the others added in order of q. Only the
    // columns of the modes are formed: those past them, which the blocks
    // below read as well, feed entries that are never stored.
    const std::size_t cols = (static_cast<std::size_t>(nn) + 3) / 4 * 4;
    for (int i = 0; i < M; ++i) {
        const double* ai = a + static_cast<std::size_t>(i) * N * ks;
        const double* c = cp + static_cast<std::size_t>(N * N) * static_cast<std::size_t>(i);
        double* cai = ca + static_cast<std::size_t>(i) * N * ks;
        for (std::size_t l = 0; l < cols; l += 4) {
            v4 aq[N];
            for (int q = 0; q < N; ++q) aq[q] = load4(ai + static_cast<std::size_t>(q) * ks + l);
            for (int j = 0; j < N; ++j) {
                v4 s = splat(c[j]) * aq[0];
                for (int q = 1; q < N; ++q) s += splat(c[j + N * q]) * aq[q];
                store4(cai + static_cast<std::size_t>(j) * ks + l, s);
            }
        }
    }
    // RR(k) += vf * sum_i W_i (a_ik . sig_i), eight modes at a time.
    for (int k = 0; k < nn; k += 8) {
        v4 s0 = splat(0.0), s1 = splat(0.0);
        for (int i = 0; i < M; ++i) {
            const double* ai = a + static_cast<std::size_t>(i) * N * ks + k;
            const double* sg = sigp + static_cast<std::size_t>(N) * static_cast<std::size_t>(i);
            const v4 w = splat(WW[i]);
            v4 d0 = load4(ai) * splat(sg[0]), d1 = load4(ai + 4) * splat(sg[0]);
            for (int j = 1; j < N; ++j) {
                const v4 g = splat(sg[j]);
                d0 += load4(ai + static_cast<std::size_t>(j) * ks) * g;
                d1 += load4(ai + static_cast<std::size_t>(j) * ks + 4) * g;
            }
            s0 += w * d0;
            s1 += w * d1;
        }
        double out[8];
        store4(out, s0);
        store4(out + 4, s1);
        for (int q = 0; q < 8 && k + q < nn; ++q) RR[k + q] += vf * out[q];
    }
    for (int k = 0; k < nn; k += KB)
        for (int l0 = k; l0 < nn; l0 += 8) system_blockN<N, KB>(a, ca, ks, M, nn, k, l0, WW, vf, KK);
}

/// coupling3 for N components: Gp nn x N, column-major.
template <int N>
[[gnu::always_inline]] inline void couplingN(const double* ca, std::size_t ks, int M, int nn, const double* WW,
                                             double* Gp) {
    const std::size_t n = static_cast<std::size_t>(nn);
    for (int i = 0; i < M; ++i) {
        const double* cai = ca + static_cast<std::size_t>(i) * N * ks;
        const v4 w = splat(WW[i]);
        for (std::size_t j = 0; j < N; ++j) {
            std::size_t k = 0;
            for (; k + 4 <= n; k += 4) store4(Gp + k + j * n, load4(Gp + k + j * n) + w * load4(cai + j * ks + k));
            for (; k < n; ++k) Gp[k + j * n] += WW[i] * cai[j * ks + k];
        }
    }
}

/// point_strains3 for N components: pt[N (i - 1) + j - 1], four points at a time.
template <int N>
[[gnu::always_inline]] inline void point_strainsN(const double* aa, int M, int nn, const double* xi, const double* eps,
                                                  double* pt) {
    const std::size_t ld = static_cast<std::size_t>(M);
    int i = 0;
    for (; i + 4 <= M; i += 4) {
        v4 s[N];
        for (int j = 0; j < N; ++j) s[j] = splat(0.0);
        for (int k = 0; k < nn; ++k) {
            const double* col = aa + i + ld * N * static_cast<std::size_t>(k);
            const v4 x = splat(xi[k]);
            for (int j = 0; j < N; ++j) s[j] += load4(col + static_cast<std::size_t>(j) * ld) * x;
        }
        for (int j = 0; j < N; ++j) {
            double out[4];
            store4(out, s[j]);
            for (int q = 0; q < 4; ++q) pt[N * (i + q) + j] = out[q] + eps[j];
        }
    }
    for (; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0.0;
            for (int k = 0; k < nn; ++k) s += aa[i + ld * (j + N * static_cast<std::size_t>(k))] * xi[k];
            pt[N * i + j] = s + eps[j];
        }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void point_strains6_four(const double* aa, int M, int nn, const double* xi, const double* eps,
                                                double* pt) {
    point_strainsN<6>(aa, M, nn, xi, eps, pt);
}

[[gnu::target("avx2")]] void phase_sums6_four(const PointStrains& ak, int M, int nn, const double* WW, double vf,
                                             const double* sigp, const double* cp, double* ca, double* RR,
                                             double* KK) {
    phase_sumsN<6, 4>(ak, M, nn, WW, vf, sigp, cp, ca, RR, KK);
}

[[gnu::target("avx2")]] void coupling6_four(const double* ca, std::size_t ks, int M, int nn, const double* WW,
                                           double* Gp) {
    couplingN<6>(ca, ks, M, nn, WW, Gp);
}
#endif

void point_strains3_two(const double* aa, int M, int nn, const double* xi, const double* eps, double* pt) {
    point_strains3(aa, M, nn, xi, eps, pt);
}

void phase_sums3_two(const PointStrains& ak, int M, int nn, const double* WW, double vf, const double* sigp,
                     const double* cp, double* ca, double* RR, double* KK) {
    phase_sums3<2>(ak, M, nn, WW, vf, sigp, cp, ca, RR, KK);
}

void coupling3_two(const double* ca, std::size_t ks, int M, int nn, const double* WW, double* Gp) {
    coupling3(ca, ks, M, nn, WW, Gp);
}

void sensitivities3_two(const double* aa, int M, int nn, const double* S, double* Bp) {
    sensitivities<3>(aa, M, nn, S, Bp);
}

void sensitivities6_two(const double* aa, int M, int nn, const double* S, double* Bp) {
    sensitivities<6>(aa, M, nn, S, Bp);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void point_strains3_four(const double* aa, int M, int nn, const double* xi, const double* eps,
                                                double* pt) {
    point_strains3(aa, M, nn, xi, eps, pt);
}

[[gnu::target("avx2")]] void phase_sums3_four(const PointStrains& ak, int M, int nn, const double* WW, double vf,
                                             const double* sigp, const double* cp, double* ca, double* RR,
                                             double* KK) {
    phase_sums3<8>(ak, M, nn, WW, vf, sigp, cp, ca, RR, KK);
}

[[gnu::target("avx2")]] void coupling3_four(const double* ca, std::size_t ks, int M, int nn, const double* WW,
                                           double* Gp) {
    coupling3(ca, ks, M, nn, WW, Gp);
}

[[gnu::target("avx2")]] void sensitivities3_four(const double* aa, int M, int nn, const double* S, double* Bp) {
    sensitivities<3>(aa, M, nn, S, Bp);
}

[[gnu::target("avx2")]] void sensitivities6_four(const double* aa, int M, int nn, const double* S, double* Bp) {
    sensitivities<6>(aa, M, nn, S, Bp);
}
#endif

struct Kernels {
    void (*point_strains3)(const double*, int, int, const double*, const double*, double*);
    void (*phase_sums3)(const PointStrains&, int, int, const double*, double, const double*, const double*, double*,
                        double*, double*);
    void (*coupling3)(const double*, std::size_t, int, int, const double*, double*);
    void (*sensitivities3)(const double*, int, int, const double*, double*);
    void (*sensitivities6)(const double*, int, int, const double*, double*);
    void (*point_strains6)(const double*, int, int, const double*, const double*, double*);
    void (*phase_sums6)(const PointStrains&, int, int, const double*, double, const double*, const double*, double*,
                        double*, double*);
    void (*coupling6)(const double*, std::size_t, int, int, const double*, double*);
};

std::atomic<bool> g_four{has_four_wide()};

Kernels kernels() {
#if defined(__x86_64__) || defined(__i386__)
    if (g_four.load(std::memory_order_relaxed))
        return {point_strains3_four, phase_sums3_four, coupling3_four, sensitivities3_four, sensitivities6_four,
                point_strains6_four, phase_sums6_four, coupling6_four};
#endif
    // Six components two-wide: the general loops, faster there than the
    // kernels (bench_point3d).
    return {point_strains3_two, phase_sums3_two, coupling3_two, sensitivities3_two, sensitivities6_two,
            nullptr, nullptr, nullptr};
}

}  // namespace

int point_strains_stride(int nn) { return (nn + 10) / 4 * 4; }

void build_point_strains(Phsvrstpe& ph, int ntens, int nn) {
    PointStrains& ak = ph.ak;
    const int M = ph.aa ? ph.aa->extent(1) : 0;
    ak.ntens = ntens;
    ak.stride = point_strains_stride(nn);
    ak.values.assign(static_cast<std::size_t>(M) * static_cast<std::size_t>(ntens) * static_cast<std::size_t>(ak.stride), 0.0);
    for (int i = 1; i <= M; ++i)
        for (int j = 1; j <= ntens; ++j)
            for (int k = 1; k <= nn; ++k)
                ak.values[(static_cast<std::size_t>(i - 1) * ntens + static_cast<std::size_t>(j - 1)) * ak.stride + static_cast<std::size_t>(k - 1)] =
                    (*ph.aa)(i, j, k);
}

void detail::use_four_wide(bool four) { g_four.store(four && has_four_wide(), std::memory_order_relaxed); }

std::size_t history_half(const microstrctrvs& m, int nhist) {
    std::size_t points = 0;
    for (int p = 1; p <= m.nph; ++p)
        if (m.law(p).has_history() && m.phase(p).M > 0)
            points += static_cast<std::size_t>(m.phase(p).M) * static_cast<std::size_t>(history_stride(m.law(p), nhist));
    return points;
}

MacroumatWorkspace::MacroumatWorkspace(const microstrctrvs& m, int ntens_)
    : ntens(ntens_), nn(m.nn), nph(m.nph), Mmax(0) {
    for (int p = 1; p <= nph; ++p) Mmax = std::max(Mmax, m.phase(p).M > 0 ? m.phase(p).M : 0);
    sigp = Table<double>(ntens, Mmax, nph);
    cp = Table<double>(ntens * ntens, Mmax, nph);
    Ca = Table<double>(ntens, Mmax, nn * nph);
    RR = Table<double>(nn);
    KK = Table<double>(nn, nn);
    G = Table<double>(nn, ntens);
    Gp = Table<double>(nn, ntens);
    S = Table<double>(nn, ntens);
    ssum = Table<double>(ntens);
    tsum = Table<double>(ntens, ntens);
    B = Table<double>(ntens, ntens);
    const auto n = static_cast<std::size_t>(ntens);
    pt.resize(n);
    Bp.assign(n * n * static_cast<std::size_t>(Mmax), 0.0);
    if (ntens == 3 || ntens == 6) {
        ca_phase = static_cast<std::size_t>(Mmax) * n * static_cast<std::size_t>(point_strains_stride(nn));
        ca.assign(ca_phase * static_cast<std::size_t>(nph), 0.0);
        pt3.assign(n * static_cast<std::size_t>(Mmax), 0.0);
    }
    inverse_work.resize(static_cast<std::size_t>(nn) * static_cast<std::size_t>(nn));
    inverse_pivots.resize(static_cast<std::size_t>(nn));
}

void macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
               std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist, int nhist,
               const Console& out) {
    int iterations = 0;
    detail::macroumat(m, eps, dt, ntens, ndim, xi, sig, ctan, hist, nhist, out, iterations);
}

void detail::macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
                       std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist,
                       int nhist, const Console& out, int& iterations) {
    MacroumatWorkspace ws(m, ntens);
    ws.dt = dt;
    const std::size_t half = history_half(m, nhist);
    const MacroumatResult r = macroumat(m, eps, ntens, ndim, xi, sig, ctan, hist.first(half), hist.subspan(half, half),
                                        nhist, ws, out);
    iterations = r.iterations;
    if (r.status == MacroumatStatus::not_converged) fail_stop("Stop: Newton not converging.");
    if (r.status == MacroumatStatus::singular)
        fail_message("ERROR: Problems in computing inverse. STOP" + std::to_string(r.inverse_stop) + "!");
}

MacroumatResult macroumat(const microstrctrvs& m, std::span<const double> eps, int ntens, int ndim,
                          std::span<double> xi, std::span<double> sig, std::span<double> ctan,
                          std::span<const double> hist_old, std::span<double> hist_new, int nhist,
                          MacroumatWorkspace& ws, const Console& out) {
    const Kinematics kin = ndim == 3 ? Kinematics::solid_hex8() : Kinematics::plane_strain_quad4();
    if (ndim != kin.dim || ntens != kin.ncomp)
        fail_input("the reduced step: " + std::to_string(ntens) + " components in " + std::to_string(ndim) +
                   " dimensions; it takes 3 in 2 (plane strain) or 6 in 3");
    return macroumat(m, eps, kin, xi, sig, ctan, hist_old, hist_new, nhist, ws, out);
}

namespace {

// The largest norm2(RR) that stresses off by the laws' resolution at every
// sample point can make: law_stress_resolution times the sum over the points
// of vf W_i times the Frobenius norm of a_i (components by modes).
double resolution_residual(const microstrctrvs& m) {
    double sum = 0.0;
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        if (ph.M <= 0 || !ph.aa || !ph.WW) continue;
        const Table<double>& aa = *ph.aa;
        const int nc = aa.extent(2);
        for (int i = 1; i <= ph.M; ++i) {
            double sq = 0.0;
            for (int j = 1; j <= nc; ++j)
                for (int k = 1; k <= m.nn; ++k) sq += aa(i, j, k) * aa(i, j, k);
            sum += m.vf(p) * (*ph.WW)(i) * std::sqrt(sq);
        }
    }
    return law_stress_resolution * sum;
}

// The step for states of Dim dimensions (mandel::Embedding<Dim>).
template <int Dim>
MacroumatResult reduced_step(const microstrctrvs& m, std::span<const double> eps, std::span<double> xi,
                             std::span<double> sig, std::span<double> ctan, std::span<const double> hist_old,
                             std::span<double> hist_new, int nhist, MacroumatWorkspace& ws, const Console& out) {
    constexpr int ntens = mandel::Embedding<Dim>::ncomp;
    const int nn = m.nn, nph = m.nph;
    const auto npoints = [&](int p) { return m.phase(p).M > 0 ? m.phase(p).M : 0; };

    Table<double>&sigp = ws.sigp, &cp = ws.cp, &Ca = ws.Ca;
    Table<double>&RR = ws.RR, &KK = ws.KK, &G = ws.G, &Gp = ws.Gp, &S = ws.S;
    Table<double>&ssum = ws.ssum, &tsum = ws.tsum, &B = ws.B;
    std::vector<double>& pt = ws.pt;
    std::array<double, 6> e6{}, s6{};
    std::array<double, 36> c6{};
    double energy = 0.0;
    const Kernels kern = kernels();
    // The points' strains at hand (three or six components): the kernels with
    // the modes (or the points) across vector lanes. ca(p) holds phase p's C_i a_il
    // of the last iteration, Ca(., ., (p - 1) nn + l) the general loops' own.
    const auto lanes = [&](int p) {
        const Phsvrstpe& ph = m.phase(p);
        const int M = npoints(p);
        return M > 0 && (ntens == 3 || kern.phase_sums6) && ph.ak.ntens == ntens &&
               ph.ak.stride == point_strains_stride(nn) &&
               ph.ak.values.size() == static_cast<std::size_t>(M) * ntens * static_cast<std::size_t>(ph.ak.stride) &&
               ws.ca_phase >= ph.ak.values.size();
    };
    const auto ca = [&](int p) { return ws.ca.data() + ws.ca_phase * static_cast<std::size_t>(p - 1); };

    int corrections = 0;  // of the laws, unused
    int iterations = 0;

    bool asymmetric = false;
    for (int p = 1; p <= nph; ++p) asymmetric = asymmetric || !m.law(p).symmetric_tangent();
    // C_i(a, b) - C_i(b, a) of point i of phase p.
    const auto skew = [&](int a, int b, int i, int p) {
        return cp(a + (b - 1) * ntens, i, p) - cp(b + (a - 1) * ntens, i, p);
    };
    const auto skew_rows = [&](int p) {
        const Table<double>& aa = *m.phase(p).aa;
        const Table<double>& WW = *m.phase(p).WW;
        for (int l = 2; l <= nn; ++l)
            for (int k = 1; k < l; ++k) {
                double s = 0.0;
                for (int i = 1; i <= npoints(p); ++i) {
                    double dot = 0.0;
                    for (int a = 1; a <= ntens; ++a)
                        for (int b = 1; b <= ntens; ++b) dot += aa(i, a, l) * skew(a, b, i, p) * aa(i, b, k);
                    s += WW(i) * dot;
                }
                KK(l, k) += m.vf(p) * s;
            }
    };

    for (int budget = 20;;) {
        for (int k = 1; k <= nn; ++k) {
            RR(k) = 0.0;
            for (int l = 1; l <= nn; ++l) KK(k, l) = 0.0;
        }
        std::size_t offset = 0;  // first history value of phase p within a half
        for (int p = 1; p <= nph; ++p) {
            const Phsvrstpe& ph = m.phase(p);
            const PhaseLaw& law = m.law(p);
            const int stride = history_stride(law, nhist);  // nhist, and a law's backstresses
            const Table<double>& aa = *ph.aa;
            const Table<double>& WW = *ph.WW;
            const int M = npoints(p);
            const bool vec = lanes(p);
            if (vec)
                (ntens == 3 ? kern.point_strains3 : kern.point_strains6)(aa.data(), M, nn, xi.data(), eps.data(),
                                                                         ws.pt3.data());
            for (int i = 1; i <= M; ++i) {
                if (vec) {
                    for (int j = 0; j < ntens; ++j)
                        pt[j] = ws.pt3[ntens * static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j)];
                } else {
                    for (int j = 1; j <= ntens; ++j) {
                        double s = 0.0;
                        for (int k = 1; k <= nn; ++k) s += aa(i, j, k) * xi[k - 1];
                        pt[j - 1] = s + eps[j - 1];
                    }
                }
                mandel::to_law<Dim>(pt.data(), e6.data());
                std::span<double> newslot;
                if (law.has_history()) {
                    const std::size_t slot = offset + static_cast<std::size_t>(i - 1) * stride;
                    const double* oldslot = hist_old.data() + slot;
                    newslot = hist_new.subspan(slot, static_cast<std::size_t>(stride));
                    for (int h = 0; h < stride; ++h) newslot[h] = oldslot[h];
                }
                integrate_law(law, e6, s6, c6, newslot, energy, corrections, ws.dt);
                mandel::from_law<Dim>(s6.data(), &sigp(1, i, p));
                mandel::tangent_from_law<Dim>(c6.data(), &cp(1, i, p));
            }
            if (nn >= 1 && vec) {
                (ntens == 3 ? kern.phase_sums3 : kern.phase_sums6)(ph.ak, M, nn, WW.data(), m.vf(p), &sigp(1, 1, p),
                                                                   &cp(1, 1, p), ca(p), RR.data(), KK.data());
            } else if (nn >= 1) {
                // C_i * a_il for every point and mode, formed once per
                // iteration instead of once per (k, l) pair: the same
                // products in the same order.
                const int base = (p - 1) * nn;
                for (int l = 1; l <= nn; ++l)
                    for (int i = 1; i <= M; ++i)
                        for (int j = 1; j <= ntens; ++j) {
                            double c = 0.0;
                            for (int q = 1; q <= ntens; ++q) c += cp(j + (q - 1) * ntens, i, p) * aa(i, q, l);
                            Ca(j, i, base + l) = c;
                        }
                for (int k = 1; k <= nn; ++k) {
                    double s = 0.0;
                    for (int i = 1; i <= M; ++i) {
                        double r = 0.0;
                        for (int j = 1; j <= ntens; ++j) r += aa(i, j, k) * sigp(j, i, p);
                        s += WW(i) * r;
                    }
                    RR(k) += m.vf(p) * s;
                    for (int l = k; l <= nn; ++l) {
                        double tt = 0.0;
                        for (int i = 1; i <= M; ++i) {
                            double dot = 0.0;
                            for (int j = 1; j <= ntens; ++j) dot += aa(i, j, k) * Ca(j, i, base + l);
                            tt += WW(i) * dot;
                        }
                        KK(k, l) += m.vf(p) * tt;
                    }
                }
            }
            if (law.has_history()) offset += static_cast<std::size_t>(M) * stride;
        }
        // Only the upper triangle comes from the point tangents: the system
        // matrix is taken as symmetric.
        if (nn > 1)
            for (int l = 1; l <= nn; ++l)
                for (int k = 1; k < l; ++k) KK(l, k) = KK(k, l);
        // Laws whose tangent is not symmetric (backstresses that recover):
        // the lower triangle gains sum_i W_i a_il . (C_i - C_i^T) a_ik.
        if (nn > 1 && asymmetric)
            for (int p = 1; p <= nph; ++p)
                if (!m.law(p).symmetric_tangent()) skew_rows(p);
        // The inverse serves the correction below and, once converged, the
        // sensitivities; a singular matrix stops the step either way.
        if (const int k = calcinverse(KK.span(), nn, ws.inverse_work, ws.inverse_pivots); k != 0)
            return {MacroumatStatus::singular, k, iterations};
        const double norm = norm2(RR.span());
        if (!out.quiet()) out.put(Line() << "norm2(RR)=" << norm);  // quiet: not even the line is formed
        if (norm < 1e-10) {  // a NaN never passes
            if (!out.quiet()) {
                out.put(Line() << "converged.");
                out.put(Line() << " ");
            }
            break;
        }
        // The last iterate the budget allows: where the iteration has stalled
        // at the laws' resolution (a point on the edge of yielding, the
        // iterates on either side of it in turn), it is as good as any.
        if (budget == 1 && norm <= resolution_residual(m)) {
            if (!out.quiet()) {
                out.put(Line() << "converged.");
                out.put(Line() << " ");
            }
            break;
        }
        for (int k = 1; k <= nn; ++k) {
            double s = 0.0;
            for (int l = 1; l <= nn; ++l) s += KK(k, l) * RR(l);
            xi[k - 1] = xi[k - 1] - s;
        }
        ++iterations;
        if (--budget == 0) return {MacroumatStatus::not_converged, 0, iterations};
    }

    // Coupling of the residual to the macroscopic strain: sum_i W_i C_i a_ik
    // from the C_i a_ik that the converged iteration formed (the same
    // products, 0.0 + c1 + c2 + c3 against c1 + c2 + c3: see phase_sums3).
    for (int k = 1; k <= nn; ++k)
        for (int j = 1; j <= ntens; ++j) G(k, j) = 0.0;
    for (int p = 1; p <= nph; ++p) {
        const Table<double>& WW = *m.phase(p).WW;
        const int M = npoints(p);
        for (int k = 1; k <= nn; ++k)
            for (int j = 1; j <= ntens; ++j) Gp(k, j) = 0.0;
        if (nn >= 1 && lanes(p)) {
            (ntens == 3 ? kern.coupling3 : kern.coupling6)(ca(p), static_cast<std::size_t>(m.phase(p).ak.stride), M, nn,
                                                           WW.data(), Gp.data());
        } else {
            const int base = (p - 1) * nn;
            for (int i = 1; i <= M; ++i)
                for (int k = 1; k <= nn; ++k)
                    for (int j = 1; j <= ntens; ++j) Gp(k, j) += WW(i) * Ca(j, i, base + k);
        }
        for (int k = 1; k <= nn; ++k)
            for (int j = 1; j <= ntens; ++j) G(k, j) += m.vf(p) * Gp(k, j);
        // A tangent that is not symmetric: dR_k / deps_j = sum_i W_i (C_i^T a_ik)_j.
        if (!m.law(p).symmetric_tangent())
            for (int k = 1; k <= nn; ++k)
                for (int j = 1; j <= ntens; ++j) {
                    double s = 0.0;
                    for (int i = 1; i <= M; ++i) {
                        double c = 0.0;
                        for (int q = 1; q <= ntens; ++q) c += skew(q, j, i, p) * (*m.phase(p).aa)(i, q, k);
                        s += WW(i) * c;
                    }
                    G(k, j) += m.vf(p) * s;
                }
    }
    // Sensitivity of the mode coefficients, with the converged inverse.
    for (int k = 1; k <= nn; ++k)
        for (int j = 1; j <= ntens; ++j) {
            double s = 0.0;
            for (int l = 1; l <= nn; ++l) s += KK(k, l) * G(l, j);
            S(k, j) = -s;
        }

    for (int a = 0; a < ntens; ++a) sig[a] = 0.0;
    for (int a = 0; a < ntens * ntens; ++a) ctan[a] = 0.0;
    for (int p = 1; p <= nph; ++p) {
        const Table<double>& aa = *m.phase(p).aa;
        const Table<double>& WW = *m.phase(p).WW;
        const int M = npoints(p);
        for (int a = 1; a <= ntens; ++a) {
            ssum(a) = 0.0;
            for (int b = 1; b <= ntens; ++b) tsum(a, b) = 0.0;
        }
        // B_i = sum_k a_ik (x) S_k for every point (the dyads of the modes
        // summed in order from 0.0), then I + B_i.
        if (M > 0) (ntens == 3 ? kern.sensitivities3 : kern.sensitivities6)(aa.data(), M, nn, S.data(), ws.Bp.data());
        for (int i = 1; i <= M; ++i) {
            for (int a = 1; a <= ntens; ++a) ssum(a) += WW(i) * sigp(a, i, p);
            const double* Bi = ws.Bp.data() + static_cast<std::size_t>(ntens * ntens) * static_cast<std::size_t>(i - 1);
            for (int b = 1; b <= ntens; ++b)
                for (int a = 1; a <= ntens; ++a) B(a, b) = Bi[(a - 1) + (b - 1) * ntens];
            for (int a = 1; a <= ntens; ++a) B(a, a) += 1.0;
            for (int a = 1; a <= ntens; ++a)
                for (int b = 1; b <= ntens; ++b) {
                    double c = 0.0;
                    for (int q = 1; q <= ntens; ++q) c += cp(a + (q - 1) * ntens, i, p) * B(q, b);
                    tsum(a, b) += WW(i) * c;
                }
        }
        for (int a = 1; a <= ntens; ++a) sig[a - 1] += m.vf(p) * ssum(a);
        for (int a = 1; a <= ntens; ++a)
            for (int b = 1; b <= ntens; ++b) ctan[(a - 1) + (b - 1) * ntens] += m.vf(p) * tsum(a, b);
    }
    return {MacroumatStatus::converged, 0, iterations};
}

}  // namespace

MacroumatResult macroumat(const microstrctrvs& m, std::span<const double> eps, const Kinematics& kin,
                          std::span<double> xi, std::span<double> sig, std::span<double> ctan,
                          std::span<const double> hist_old, std::span<double> hist_new, int nhist,
                          MacroumatWorkspace& ws, const Console& out) {
    switch (kin.dim) {
    case 2:
        return reduced_step<2>(m, eps, xi, sig, ctan, hist_old, hist_new, nhist, ws, out);
    case 3:
        return reduced_step<3>(m, eps, xi, sig, ctan, hist_old, hist_new, nhist, ws, out);
    default:
        fail_unsupported(kin, "the reduced step");
    }
}

}  // namespace rom
