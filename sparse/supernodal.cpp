#include "sparse/supernodal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <numeric>

#include <Eigen/OrderingMethods>

#include "sparse/metis.h"
#include "toolkit/workers.h"

namespace rom::sparse {

namespace {

// Two doubles; element-wise arithmetic only, so every lane computes what
// the scalar code would (no fused operations under -ffp-contract=off).
typedef double v2d __attribute__((vector_size(16), aligned(8)));

inline v2d load2(const double* p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Columns per panel of a front, and per block inside a panel (measured on
// the default cell; 32 .. 128 differ by a few per cent).
constexpr int outer_panel = 64, inner_panel = 32;

/// Start of column j of a lower triangle of order n stored packed by columns.
inline long packed_column(long n, long j) { return j * n - j * (j - 1) / 2; }

/// Pattern in compressed columns.
struct Pattern {
    std::vector<int> ptr, idx;
};

/// The strict upper triangle of P A P^T by columns (row i < column j), from
/// the lower triangle of A, with rows sorted.
Pattern permuted_upper(const SupernodalCholesky::SpMat& A, const std::vector<int>& new_of_old) {
    const int n = static_cast<int>(A.cols());
    Pattern u;
    u.ptr.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 0; j < n; ++j)
        for (SupernodalCholesky::SpMat::InnerIterator it(A, j); it; ++it) {
            const int a = new_of_old[static_cast<std::size_t>(it.row())], b = new_of_old[static_cast<std::size_t>(j)];
            if (a != b) ++u.ptr[static_cast<std::size_t>(std::max(a, b)) + 1];
        }
    std::partial_sum(u.ptr.begin(), u.ptr.end(), u.ptr.begin());
    u.idx.resize(static_cast<std::size_t>(u.ptr.back()));
    std::vector<int> next(u.ptr.begin(), u.ptr.end() - 1);
    for (int j = 0; j < n; ++j)
        for (SupernodalCholesky::SpMat::InnerIterator it(A, j); it; ++it) {
            const int a = new_of_old[static_cast<std::size_t>(it.row())], b = new_of_old[static_cast<std::size_t>(j)];
            if (a != b) u.idx[static_cast<std::size_t>(next[static_cast<std::size_t>(std::max(a, b))]++)] = std::min(a, b);
        }
    for (int j = 0; j < n; ++j)
        std::sort(u.idx.begin() + u.ptr[static_cast<std::size_t>(j)], u.idx.begin() + u.ptr[static_cast<std::size_t>(j) + 1]);
    return u;
}

/// Elimination tree of the matrix whose strict upper triangle is u (Liu's algorithm).
std::vector<int> etree(const Pattern& u, int n) {
    std::vector<int> parent(static_cast<std::size_t>(n), -1), ancestor(static_cast<std::size_t>(n), -1);
    for (int k = 0; k < n; ++k)
        for (int p = u.ptr[static_cast<std::size_t>(k)]; p < u.ptr[static_cast<std::size_t>(k) + 1]; ++p) {
            for (int i = u.idx[static_cast<std::size_t>(p)]; i != -1 && i < k;) {
                const int next = ancestor[static_cast<std::size_t>(i)];
                ancestor[static_cast<std::size_t>(i)] = k;
                if (next == -1) parent[static_cast<std::size_t>(i)] = k;
                i = next;
            }
        }
    return parent;
}

/// Postorder of a forest: post[k] is the node visited k-th (children in increasing order).
std::vector<int> postorder(const std::vector<int>& parent) {
    const int n = static_cast<int>(parent.size());
    std::vector<int> head(static_cast<std::size_t>(n), -1), next(static_cast<std::size_t>(n), -1), post, stack;
    post.reserve(static_cast<std::size_t>(n));
    for (int j = n - 1; j >= 0; --j) {
        const int p = parent[static_cast<std::size_t>(j)];
        if (p < 0) continue;
        next[static_cast<std::size_t>(j)] = head[static_cast<std::size_t>(p)];
        head[static_cast<std::size_t>(p)] = j;
    }
    for (int r = 0; r < n; ++r) {
        if (parent[static_cast<std::size_t>(r)] >= 0) continue;
        stack.push_back(r);
        while (!stack.empty()) {
            const int p = stack.back();
            const int c = head[static_cast<std::size_t>(p)];
            if (c == -1) {
                stack.pop_back();
                post.push_back(p);
            } else {
                head[static_cast<std::size_t>(p)] = next[static_cast<std::size_t>(c)];
                stack.push_back(c);
            }
        }
    }
    return post;
}

/// Fill-reducing ordering of the symmetric matrix with lower triangle A: old_of_new.
std::vector<int> fill_ordering(const SupernodalCholesky::SpMat& A, SupernodalCholesky::Ordering ordering) {
    if (ordering == SupernodalCholesky::Ordering::Metis) return nested_dissection(A);
    const int n = static_cast<int>(A.cols());
    const SupernodalCholesky::SpMat full = A.selfadjointView<Eigen::Lower>();
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> p;
    Eigen::AMDOrdering<int>()(full, p);
    return std::vector<int>(p.indices().data(), p.indices().data() + n);
}

}  // namespace

void SupernodalCholesky::analyse(const SpMat& A, Ordering ordering) {
    const int n = static_cast<int>(A.cols());
    n_ = n;
    nnz_a_ = A.nonZeros();
    if (n == 0) {
        first_ = rptr_ = aptr_ = {0};
        lptr_ = {0};
        nnz_l_ = 0, flops_ = 0, max_front_ = 0;
        parent_.clear(), child_.clear(), size_.clear(), cost_.clear(), update_.clear();
        chptr_ = {0};
        planned_ = 0;
        plan(1);
        return;
    }
    const auto at = [](auto& v, long i) -> auto& { return v[static_cast<std::size_t>(i)]; };

    // Ordering, made a postorder of its elimination tree (same fill, and the
    // subtrees become contiguous ranges of columns).
    std::vector<int> old_of_new = fill_ordering(A, ordering), new_of_old(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) at(new_of_old, at(old_of_new, k)) = k;
    {
        const std::vector<int> post = postorder(etree(permuted_upper(A, new_of_old), n));
        std::vector<int> o(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) at(o, k) = at(old_of_new, at(post, k));
        old_of_new = std::move(o);
        for (int k = 0; k < n; ++k) at(new_of_old, at(old_of_new, k)) = k;
    }
    const Pattern u = permuted_upper(A, new_of_old);
    const std::vector<int> parent = etree(u, n);

    // Column counts of L (diagonal included) from the row subtrees.
    std::vector<long> count(static_cast<std::size_t>(n), 1);
    {
        std::vector<int> mark(static_cast<std::size_t>(n), -1);
        for (int k = 0; k < n; ++k) {
            at(mark, k) = k;
            for (int p = at(u.ptr, k); p < at(u.ptr, k + 1); ++p)
                for (int i = at(u.idx, p); at(mark, i) != k; i = at(parent, i)) {
                    at(mark, i) = k;
                    ++at(count, i);
                }
        }
    }

    // Fundamental supernodes: j joins j - 1 when it is its parent and has the
    // same structure below.
    std::vector<int> fund{0};
    for (int j = 1; j < n; ++j)
        if (!(at(parent, j - 1) == j && at(count, j - 1) == at(count, j) + 1)) fund.push_back(j);
    fund.push_back(n);
    const int nf = static_cast<int>(fund.size()) - 1;
    std::vector<int> snode_of(static_cast<std::size_t>(n));
    for (int s = 0; s < nf; ++s)
        for (int j = at(fund, s); j < at(fund, s + 1); ++j) at(snode_of, j) = s;

    // Relaxed amalgamation: a chain of supernodes, each the last child of the
    // next, is merged while the explicit zeros it adds stay few.
    first_.assign(1, 0);
    {
        long nc = at(fund, 1) - at(fund, 0), m = at(count, at(fund, 0));
        double zeros = 0;
        for (int s = 0; s + 1 < nf; ++s) {
            const int top = at(fund, s + 1) - 1;
            const long nc2 = at(fund, s + 2) - at(fund, s + 1), m2 = at(count, at(fund, s + 1));
            bool merge = false;
            const long ncm = nc + nc2, mm = nc + m2;
            const double zm = zeros + static_cast<double>(nc) * static_cast<double>(nc + m2 - m);
            if (at(parent, top) == at(fund, s + 1)) {
                const double total = static_cast<double>(ncm) * static_cast<double>(mm) -
                                     0.5 * static_cast<double>(ncm) * static_cast<double>(ncm - 1);
                const double frac = zm / total;
                merge = ncm <= 4 || (ncm <= 16 && frac < 0.8) || (ncm <= 48 && frac < 0.1) || frac < 0.05;
            }
            if (merge) {
                nc = ncm, m = mm, zeros = zm;
            } else {
                first_.push_back(at(fund, s + 1));
                nc = nc2, m = m2, zeros = 0;
            }
        }
        first_.push_back(n);
    }
    const int ns = static_cast<int>(first_.size()) - 1;
    for (int s = 0; s < ns; ++s)
        for (int j = at(first_, s); j < at(first_, s + 1); ++j) at(snode_of, j) = s;

    // Index lists: the supernode's columns, then the union of the rows of A
    // below them and of its children's lists below them.
    std::vector<int> lower_ptr(static_cast<std::size_t>(n) + 1, 0), lower_idx(u.idx.size());
    {  // the strict lower triangle of P A P^T by columns
        for (int j = 0; j < n; ++j)
            for (int p = at(u.ptr, j); p < at(u.ptr, j + 1); ++p) ++at(lower_ptr, at(u.idx, p) + 1);
        std::partial_sum(lower_ptr.begin(), lower_ptr.end(), lower_ptr.begin());
        std::vector<int> next(lower_ptr.begin(), lower_ptr.end() - 1);
        for (int j = 0; j < n; ++j)
            for (int p = at(u.ptr, j); p < at(u.ptr, j + 1); ++p) at(lower_idx, next[static_cast<std::size_t>(at(u.idx, p))]++) = j;
    }
    parent_.assign(static_cast<std::size_t>(ns), -1);
    rptr_.assign(1, 0);
    rows_.clear();
    std::vector<std::vector<int>> children(static_cast<std::size_t>(ns));
    std::vector<int> mark(static_cast<std::size_t>(n), -1), pos(static_cast<std::size_t>(n), -1);
    rel_.clear();
    for (int s = 0; s < ns; ++s) {
        const int f = at(first_, s), l = at(first_, s + 1);
        const std::size_t start = rows_.size();
        for (int j = f; j < l; ++j) rows_.push_back(j);
        for (int j = f; j < l; ++j)
            for (int p = at(lower_ptr, j); p < at(lower_ptr, j + 1); ++p) {
                const int i = at(lower_idx, p);
                if (i >= l && at(mark, i) != s) at(mark, i) = s, rows_.push_back(i);
            }
        for (const int c : at(children, s))
            for (int p = at(rptr_, c) + (at(first_, c + 1) - at(first_, c)); p < at(rptr_, c + 1); ++p) {
                const int i = at(rows_, p);
                if (i >= l && at(mark, i) != s) at(mark, i) = s, rows_.push_back(i);
            }
        std::sort(rows_.begin() + static_cast<long>(start) + (l - f), rows_.end());
        rptr_.push_back(static_cast<int>(rows_.size()));
        if (rows_.size() > start + static_cast<std::size_t>(l - f)) {
            const int p = at(snode_of, at(rows_, static_cast<long>(start) + (l - f)));
            at(parent_, s) = p;
            at(children, p).push_back(s);
        }
    }
    // Places of the children's update rows in the parent's list.
    rel_.assign(rows_.size(), -1);
    for (int s = 0; s < ns; ++s) {
        for (int p = at(rptr_, s); p < at(rptr_, s + 1); ++p) at(pos, at(rows_, p)) = p - at(rptr_, s);
        for (const int c : at(children, s))
            for (int p = at(rptr_, c) + (at(first_, c + 1) - at(first_, c)); p < at(rptr_, c + 1); ++p)
                at(rel_, p) = at(pos, at(rows_, p));
    }

    // The tree by children, subtree sizes.
    chptr_.assign(1, 0);
    child_.clear();
    for (int s = 0; s < ns; ++s) {
        child_.insert(child_.end(), at(children, s).begin(), at(children, s).end());
        chptr_.push_back(static_cast<int>(child_.size()));
    }
    size_.assign(static_cast<std::size_t>(ns), 1);
    for (int s = 0; s < ns; ++s)
        if (at(parent_, s) >= 0) at(size_, at(parent_, s)) += at(size_, s);

    // L storage, flop count.
    lptr_.assign(static_cast<std::size_t>(ns) + 1, 0);
    cost_.assign(static_cast<std::size_t>(ns), 0.0);
    flops_ = 0;
    max_front_ = 0;
    for (int s = 0; s < ns; ++s) {
        const long nc = at(first_, s + 1) - at(first_, s), m = at(rptr_, s + 1) - at(rptr_, s);
        at(lptr_, s + 1) = at(lptr_, s) + m * nc;
        max_front_ = std::max(max_front_, static_cast<int>(m));
        for (long j = 0; j < nc; ++j) {
            const double below = static_cast<double>(m - j - 1);
            at(cost_, s) += 1 + 2 * below + below * below;
        }
        flops_ += at(cost_, s);
    }
    nnz_l_ = at(lptr_, ns);

    // Where every entry of A starts: the front of the supernode of its column.
    aptr_.assign(static_cast<std::size_t>(ns) + 1, 0);
    asrc_.assign(static_cast<std::size_t>(nnz_a_), 0);
    adst_.assign(static_cast<std::size_t>(nnz_a_), 0);
    {
        std::vector<int> sn(static_cast<std::size_t>(nnz_a_));
        std::vector<long> dst(static_cast<std::size_t>(nnz_a_));
        for (int j = 0; j < n; ++j)
            for (SpMat::InnerIterator it(A, j); it; ++it) {
                const int a = at(new_of_old, it.row()), b = at(new_of_old, j);
                const int c = std::min(a, b), r = std::max(a, b), s = at(snode_of, c);
                const int* lb = &rows_[static_cast<std::size_t>(at(rptr_, s))];
                const int* le = &rows_[static_cast<std::size_t>(at(rptr_, s + 1) - 1)] + 1;
                const long i = std::lower_bound(lb, le, r) - lb;
                const long m = at(rptr_, s + 1) - at(rptr_, s);
                const long v = &it.value() - A.valuePtr();
                at(sn, v) = s;
                at(dst, v) = at(lptr_, s) + i + m * (c - at(first_, s));
                ++at(aptr_, s + 1);
            }
        std::partial_sum(aptr_.begin(), aptr_.end(), aptr_.begin());
        std::vector<int> next(aptr_.begin(), aptr_.end() - 1);
        for (long v = 0; v < nnz_a_; ++v) {
            const int k = next[static_cast<std::size_t>(at(sn, v))]++;
            at(asrc_, k) = static_cast<int>(v);
            at(adst_, k) = at(dst, v);
        }
    }
    new_of_old_ = std::move(new_of_old);
    old_of_new_ = std::move(old_of_new);
    L_.assign(static_cast<std::size_t>(nnz_l_), 0.0);
    update_.assign(static_cast<std::size_t>(ns), nullptr);
    work_.assign(2 * static_cast<std::size_t>(n), 0.0);
    planned_ = 0;
    plan(1);
}

namespace {

/// Rows a .. b - 1 of column j of an m-row block (column-major, leading
/// dimension m) less the products of the columns k0 .. j - 1, four at a time
/// ((l0 c0 + l1 c1) + (l2 c2 + l3 c3)), then one by one. Every row's
/// operations are its own: any split of the rows gives the same values.
inline void subtract_columns(double* L, int m, int k0, int j, int a, int b) {
    double* cj = L + static_cast<long>(m) * j;
    int p = k0;
    for (; p + 4 <= j; p += 4) {
        const double* c0 = L + static_cast<long>(m) * p;
        const double* c1 = c0 + m;
        const double* c2 = c1 + m;
        const double* c3 = c2 + m;
        const v2d l0 = {c0[j], c0[j]}, l1 = {c1[j], c1[j]}, l2 = {c2[j], c2[j]}, l3 = {c3[j], c3[j]};
        int i = a;
        for (; i + 2 <= b; i += 2) {
            const v2d r = load2(cj + i) - ((l0 * load2(c0 + i) + l1 * load2(c1 + i)) + (l2 * load2(c2 + i) + l3 * load2(c3 + i)));
            std::memcpy(cj + i, &r, sizeof r);
        }
        for (; i < b; ++i) cj[i] -= (c0[j] * c0[i] + c1[j] * c1[i]) + (c2[j] * c2[i] + c3[j] * c3[i]);
    }
    for (; p < j; ++p) {
        const double* cp = L + static_cast<long>(m) * p;
        const v2d l2 = {cp[j], cp[j]};
        int i = a;
        for (; i + 2 <= b; i += 2) {
            const v2d r = load2(cj + i) - l2 * load2(cp + i);
            std::memcpy(cj + i, &r, sizeof r);
        }
        for (; i < b; ++i) cj[i] -= cp[j] * cp[i];
    }
}

/// Rows a .. b - 1 of column j times inv.
inline void scale_rows(double* cj, double inv, int a, int b) {
    const v2d inv2 = {inv, inv};
    int i = a;
    for (; i + 2 <= b; i += 2) {
        const v2d v = load2(cj + i) * inv2;
        std::memcpy(cj + i, &v, sizeof v);
    }
    for (; i < b; ++i) cj[i] *= inv;
}

/// Cholesky factorisation of the diagonal block of the columns k0 .. k1 - 1
/// of an m-row block whose earlier columns are applied already: each column
/// takes the updates of the columns k0 .. j - 1, then is scaled by its
/// pivot's root, which takes the diagonal's place. False where a pivot is
/// not positive or not a number.
bool factor_diagonal(double* L, int m, int k0, int k1) {
    for (int j = k0; j < k1; ++j) {
        double* cj = L + static_cast<long>(m) * j;
        subtract_columns(L, m, k0, j, j, k1);
        const double d = cj[j];
        if (!(d > 0) || !std::isfinite(d)) return false;
        const double r = std::sqrt(d), inv = 1.0 / r;
        cj[j] = r;
        scale_rows(cj, inv, j + 1, k1);
    }
    return true;
}

/// The rows a .. b - 1 (below the diagonal block) of the columns k0 .. k1 - 1
/// after factor_diagonal: the same operations as the block's own rows.
void factor_below(double* L, int m, int k0, int k1, int a, int b) {
    for (int j = k0; j < k1; ++j) {
        subtract_columns(L, m, k0, j, a, b);
        double* cj = L + static_cast<long>(m) * j;
        scale_rows(cj, 1.0 / cj[j], a, b);
    }
}

// Work (operations, or entries moved) below which a step of a front stays on
// one thread: the split would cost more than it gains.
constexpr double min_split_work = 2.5e5;

/// body(a, b) on a split of [0, n) between the threads of `pool` where the
/// work is worth it (bound(q, parts): the start of part q), else on [0, n).
template <class Bound, class Body>
void shared(Workers* pool, double work, int n, const Bound& bound, const Body& body) {
    const int parts = pool != nullptr && work >= min_split_work ? pool->threads() : 1;
    if (parts == 1) return body(0, n);
    pool->split(
        parts,
        [&](int first, int last) {
            for (int q = first; q < last; ++q) body(bound(q, parts), q + 1 == parts ? n : bound(q + 1, parts));
        },
        1);
}

/// Even parts of [0, n).
inline auto even_parts(int n) {
    return [n](int q, int parts) { return static_cast<int>(static_cast<long>(n) * q / parts); };
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
#define ROM_FOUR_WIDE 1
#include <immintrin.h>
namespace {

typedef double v4d __attribute__((vector_size(32), aligned(8)));

// Only ever inlined into the AVX2 kernel: no vector crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// Unaligned loads and stores as single instructions: GCC lowers a memcpy of
// a 32-byte vector through a stack slot, and the store-to-load forwarding
// stall that follows costs the kernel more than half its speed.
[[gnu::target("avx2"), gnu::always_inline]] inline v4d load4(const double* p) {
    return reinterpret_cast<v4d>(_mm256_loadu_pd(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store4(double* p, v4d v) {
    _mm256_storeu_pd(p, reinterpret_cast<__m256d>(v));
}
// One value in every lane, straight from memory (one instruction).
[[gnu::target("avx2"), gnu::always_inline]] inline v4d bcast(const double* p) {
    return reinterpret_cast<v4d>(_mm256_broadcast_sd(p));
}

// Subtracts the sums of the block at rows i0 .., columns j0 .. of the front
// (below the diagonal: `below`).
[[gnu::target("avx2"), gnu::always_inline]] inline void apply_block4(const v4d (&acc)[4], int i0, int j0, bool below,
                                                                    int c1, int m, double* const* colp,
                                                                    const int* colo) {
    if (below && i0 + 4 <= m && j0 + 4 <= c1) {  // a whole block below the diagonal
        for (int q = 0; q < 4; ++q) {
            double* cj = colp[j0 + q] + (i0 - colo[j0 + q]);
            store4(cj, load4(cj) - acc[q]);
        }
        return;
    }
    for (int q = 0; q < 4 && j0 + q < c1; ++q) {
        const int j = j0 + q;
        double* cj = colp[j];
        const int o = colo[j];
        for (int r = 0; r < 4; ++r) {
            const int i = i0 + r;
            if (i >= j && i < m) cj[i - o] -= acc[q][r];
        }
    }
}
#pragma GCC diagnostic pop

// The blocks bi0 .. bi1 - 1 of the block column bj of update_front with
// four-wide vectors (AVX2, no fused operations): every entry sums the same kb
// products in the same order as in the two-wide kernel and is subtracted
// once, so the factors are the same to the bit. Two blocks of rows at a time
// keep eight sums going.
[[gnu::target("avx2")]] void update_blocks_four(const double* pr, int kb, int bj, int bi0, int bi1, int c0, int c1, int m,
                                               double* const* colp, const int* colo) {
    const double* bcol = pr + 4L * bj * kb;
    for (int bi = bi0; bi < bi1; bi += 2) {
        const bool pair = bi + 1 < bi1;
        const double* a0p = pr + 4L * bi * kb;
        const double* a1p = pair ? a0p + 4L * kb : a0p;
        // Named sums, kept in registers through the loop.
        v4d s0{}, s1{}, s2{}, s3{}, t0{}, t1{}, t2{}, t3{};
        for (int kk = 0; kk < kb; ++kk) {
            const v4d a0 = load4(a0p + 4 * kk), a1 = load4(a1p + 4 * kk);
            const double* b = bcol + 4 * kk;
            const v4d b0 = bcast(b), b1 = bcast(b + 1), b2 = bcast(b + 2), b3 = bcast(b + 3);
            s0 += a0 * b0, t0 += a1 * b0;
            s1 += a0 * b1, t1 += a1 * b1;
            s2 += a0 * b2, t2 += a1 * b2;
            s3 += a0 * b3, t3 += a1 * b3;
        }
        const v4d c[4] = {s0, s1, s2, s3}, d[4] = {t0, t1, t2, t3};
        apply_block4(c, c0 + 4 * bi, c0 + 4 * bj, bi > bj, c1, m, colp, colo);
        if (pair) apply_block4(d, c0 + 4 * (bi + 1), c0 + 4 * bj, true, c1, m, colp, colo);
    }
}

}  // namespace
#else
#define ROM_FOUR_WIDE 0
#endif

bool SupernodalCholesky::has_kernel(Kernel k) noexcept {
    if (k == Kernel::Two) return true;
#if ROM_FOUR_WIDE
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void SupernodalCholesky::use_kernel(Kernel k) noexcept { kernel_ = has_kernel(k) ? k : Kernel::Two; }

namespace {

// Entries of L in the subtrees below which the solve stays on one thread
// (measured on the unit cell: 0.6 million, none of 56 x 56, slower on four
// threads; 2.7 million, 112 x 112, 1.3 to 1.6 times faster).
constexpr double min_solve_apart = 1 << 20;

// A subtree goes to one thread whole when its work is at most the share of
// a thread over this: smaller pieces balance the threads better, but their
// roots, left to the fronts above, run less parallel (4, 8 and 16 within
// noise of each other on 112 x 112 on 4 threads).
constexpr double subtree_grain = 8;

}  // namespace

// C -= P P^T on the lower triangle of the front's rows and columns c0 ..,
// columns below c1, with P the rows c0 .. m - 1 of the factored columns
// p0 .. p0 + kb - 1. Entry (i, j) of the front is w.colp[j][i - w.colo[j]].
// P is packed in blocks of four rows (pr) and, for the columns' side of the
// two-wide kernel, with every value twice (pc); each 4 x 4 block of C sums
// its kb products in order, so the blocks may be shared between threads.
void SupernodalCholesky::update_front(const double* L, int m, int p0, int kb, int c0, int c1, Workspace& w,
                                      Workers* pool) {
    const int t = m - c0, nb = (t + 3) / 4, nbc = (c1 - c0 + 3) / 4;
    double* pr = w.pack_rows.data();
    double* pc = w.pack_cols.data();
    const bool four = kernel_ == Kernel::Four;
    shared(pool, 8.0 * nb * kb, nb, even_parts(nb), [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
        double* prb = pr + 4L * b * kb;
        double* pcb = pc + 8L * b * kb;
        const int i0 = c0 + 4 * b;
        if (four) {  // the four-wide kernel broadcasts from the rows' packing
            for (int kk = 0; kk < kb; ++kk)
                for (int q = 0; q < 4; ++q) prb[4 * kk + q] = i0 + q < m ? L[static_cast<long>(m) * (p0 + kk) + i0 + q] : 0.0;
        } else if (i0 + 4 <= m) {
            for (int kk = 0; kk < kb; ++kk) {
                const double* src = L + static_cast<long>(m) * (p0 + kk) + i0;
                for (int q = 0; q < 4; ++q) prb[4 * kk + q] = src[q], pcb[8 * kk + 2 * q] = src[q], pcb[8 * kk + 2 * q + 1] = src[q];
            }
        } else {
            for (int kk = 0; kk < kb; ++kk)
                for (int q = 0; q < 4; ++q) {
                    const double v = i0 + q < m ? L[static_cast<long>(m) * (p0 + kk) + i0 + q] : 0.0;
                    prb[4 * kk + q] = v, pcb[8 * kk + 2 * q] = v, pcb[8 * kk + 2 * q + 1] = v;
                }
        }
    }
    });
    double* const* colp = w.colp.data();
    const int* colo = w.colo.data();
    // The blocks bi0 .. bi1 - 1 of block column bj.
    const auto column = [&](int bj, int bi0, int bi1) {
#if ROM_FOUR_WIDE
        if (four) return update_blocks_four(pr, kb, bj, bi0, bi1, c0, c1, m, colp, colo);
#endif
        const double* bcol = pc + 8L * bj * kb;
        for (int bi = bi0; bi < bi1; ++bi) {
            const double* arow = pr + 4L * bi * kb;
            v2d c00{0, 0}, c01{0, 0}, c10{0, 0}, c11{0, 0}, c20{0, 0}, c21{0, 0}, c30{0, 0}, c31{0, 0};
            for (int kk = 0; kk < kb; ++kk) {
                const v2d a0 = load2(arow + 4 * kk), a1 = load2(arow + 4 * kk + 2);
                const v2d b0 = load2(bcol + 8 * kk), b1 = load2(bcol + 8 * kk + 2);
                const v2d b2 = load2(bcol + 8 * kk + 4), b3 = load2(bcol + 8 * kk + 6);
                c00 += a0 * b0, c01 += a1 * b0;
                c10 += a0 * b1, c11 += a1 * b1;
                c20 += a0 * b2, c21 += a1 * b2;
                c30 += a0 * b3, c31 += a1 * b3;
            }
            const v2d acc[4][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}};
            const int i0 = c0 + 4 * bi, j0 = c0 + 4 * bj;
            if (bi > bj && i0 + 4 <= m && j0 + 4 <= c1) {  // a whole block below the diagonal
                for (int q = 0; q < 4; ++q) {
                    double* cj = colp[j0 + q] + (i0 - colo[j0 + q]);
                    const v2d lo = load2(cj) - acc[q][0], hi = load2(cj + 2) - acc[q][1];
                    std::memcpy(cj, &lo, sizeof lo);
                    std::memcpy(cj + 2, &hi, sizeof hi);
                }
                continue;
            }
            for (int q = 0; q < 4 && j0 + q < c1; ++q) {
                const int j = j0 + q;
                double* cj = colp[j];
                const int o = colo[j];
                for (int r = 0; r < 4; ++r) {
                    const int i = i0 + r;
                    if (i >= j && i < m) cj[i - o] -= acc[q][r / 2][r % 2];
                }
            }
        }
    };
    // The blocks numbered column by column: block (bi, bj) is start(bj) + bi - bj.
    const long blocks = static_cast<long>(nbc) * nb - static_cast<long>(nbc) * (nbc - 1) / 2;
    const auto range = [&](long f0, long f1) {
        for (int bj = 0; bj < nbc; ++bj) {
            const long start = static_cast<long>(bj) * nb - static_cast<long>(bj) * (bj - 1) / 2, count = nb - bj;
            if (start + count <= f0) continue;
            if (start >= f1) break;
            column(bj, bj + static_cast<int>(std::max(0L, f0 - start)), bj + static_cast<int>(std::min(count, f1 - start)));
        }
    };
    const int parts = pool != nullptr && 32.0 * static_cast<double>(blocks) * kb >= min_split_work ? pool->threads() : 1;
    if (parts > 1)
        pool->split(
            parts,
            [&](int first, int last) {
                for (int q = first; q < last; ++q) range(blocks * q / parts, blocks * (q + 1) / parts);
            },
            1);
    else
        range(0, blocks);
}

// The front of supernode s: columns 0 .. nc - 1 in its L block (m rows),
// the rest in the update matrix (w.colp, w.colo). Panels of `outer` columns
// update the rest of the front; inside a panel, blocks of `inner` columns
// update the rest of the panel.
bool SupernodalCholesky::factorise_front(int s, double* L, Workspace& w, Workers* pool) {
    const int nc = first_[static_cast<std::size_t>(s) + 1] - first_[static_cast<std::size_t>(s)];
    const int m = rptr_[static_cast<std::size_t>(s) + 1] - rptr_[static_cast<std::size_t>(s)];
    for (int K0 = 0; K0 < nc; K0 += outer_panel) {
        const int K1 = std::min(nc, K0 + outer_panel);
        for (int k0 = K0; k0 < K1; k0 += inner_panel) {
            const int k1 = std::min(K1, k0 + inner_panel);
            if (!factor_diagonal(L, m, k0, k1)) return false;
            const int kb = k1 - k0;
            shared(pool, 1.0 * kb * kb * (m - k1), m - k1, even_parts(m - k1),
                   [&](int a, int b) { factor_below(L, m, k0, k1, k1 + a, k1 + b); });
            if (k1 < K1) update_front(L, m, k0, k1 - k0, k1, K1, w, pool);
        }
        if (K1 < m) update_front(L, m, K0, K1 - K0, K1, m, w, pool);
    }
    return true;
}

// Assembles and factorises the front of s, and leaves its update matrix on
// w's stack, or in `own` where given. The update matrices of s's children on
// w's stack (local_[s] of them) are the last ones there: the thread
// factorises its supernodes in postorder.
bool SupernodalCholesky::factorise_node(int s, std::span<const double> values, Workspace& w, Workers* pool, double* own) {
    const std::size_t su = static_cast<std::size_t>(s);
    const int nc = first_[su + 1] - first_[su];
    const int m = rptr_[su + 1] - rptr_[su], nr = m - nc;
    double* L = L_.data() + lptr_[su];
    double* U = own != nullptr ? own : w.stack.data() + w.top;
    const long usize = static_cast<long>(nr) * (nr + 1) / 2;
    for (int j = 0; j < nc; ++j) std::fill(L + static_cast<long>(m) * j + j, L + static_cast<long>(m) * (j + 1), 0.0);
    std::fill(U, U + usize, 0.0);
    for (int k = aptr_[su]; k < aptr_[su + 1]; ++k)
        L_[static_cast<std::size_t>(adst_[static_cast<std::size_t>(k)])] = values[static_cast<std::size_t>(asrc_[static_cast<std::size_t>(k)])];
    for (int j = 0; j < nc; ++j) w.colp[static_cast<std::size_t>(j)] = L + static_cast<long>(m) * j, w.colo[static_cast<std::size_t>(j)] = 0;
    for (int jj = 0; jj < nr; ++jj)
        w.colp[static_cast<std::size_t>(nc + jj)] = U + packed_column(nr, jj), w.colo[static_cast<std::size_t>(nc + jj)] = nc + jj;
    // Extend-add of the children's update matrices, the last child first.
    for (int c = chptr_[su + 1] - 1; c >= chptr_[su]; --c) {
        const int cs = child_[static_cast<std::size_t>(c)];
        const int ncc = first_[static_cast<std::size_t>(cs) + 1] - first_[static_cast<std::size_t>(cs)];
        const int nrc = rptr_[static_cast<std::size_t>(cs) + 1] - rptr_[static_cast<std::size_t>(cs)] - ncc;
        const double* Uc = update_[static_cast<std::size_t>(cs)];
        const int* rel = &rel_[static_cast<std::size_t>(rptr_[static_cast<std::size_t>(cs)] + ncc)];
        // Column jj goes to its own column of the front: the columns may be
        // shared between threads, split by their lengths.
        const auto by_length = [nrc](int q, int parts) {
            return static_cast<int>(nrc * (1.0 - std::sqrt(1.0 - static_cast<double>(q) / parts)));
        };
        shared(pool, 4.0 * nrc * nrc, nrc, by_length, [&](int j0, int j1) {
            for (int jj = j0; jj < j1; ++jj) {
                const int pj = rel[jj], o = w.colo[static_cast<std::size_t>(pj)];
                double* dst = w.colp[static_cast<std::size_t>(pj)];
                const double* src = Uc + packed_column(nrc, jj) - jj;
                for (int ii = jj; ii < nrc; ++ii) dst[rel[ii] - o] += src[ii];
            }
        });
    }
    const std::size_t nl = static_cast<std::size_t>(local_[su]);
    const long base = nl > 0 ? w.pending[w.pending.size() - nl].second : w.top;
    w.pending.resize(w.pending.size() - nl);
    if (own != nullptr) {
        if (!factorise_front(s, L, w, pool)) return false;
        update_[su] = own;
        w.top = base;
        return true;
    }
    if (!factorise_front(s, L, w, pool)) return false;
    if (nr > 0) {
        std::memmove(w.stack.data() + base, U, sizeof(double) * static_cast<std::size_t>(usize));
        w.pending.emplace_back(s, base);
        update_[su] = w.stack.data() + base;
    }
    w.top = base + usize;
    return true;
}

// The places of the update matrices made in their own place (roots_ and
// top_) in one store, returning its length. An update matrix is needed from
// the step that makes it to the one that adds it into its parent's front;
// the steps are the subtrees (all at once), then each wide wave and each
// front of a narrow one. Matrices needed at one step never share a place
// (those a step makes are cleared while it reads its children's), so any
// two fronts that may run at once write apart; a place is free again after
// its matrix's last step. First fit, in the order of the steps: the plan
// depends on the pattern only.
long SupernodalCholesky::place_updates() {
    const int ns = supernodes();
    const auto update_size = [&](int s) {
        const long nr = rptr_[static_cast<std::size_t>(s) + 1] - rptr_[static_cast<std::size_t>(s)] -
                        (first_[static_cast<std::size_t>(s) + 1] - first_[static_cast<std::size_t>(s)]);
        return nr * (nr + 1) / 2;
    };
    std::vector<int> step(static_cast<std::size_t>(ns), 0);
    std::vector<std::vector<int>> made(1, roots_);  // made[k]: the supernodes step k makes
    for (const Wave& wave : waves_) {
        if (wave.apart) made.emplace_back();
        for (const std::vector<int>& f : wave.nodes)
            for (const int s : f) {
                if (!wave.apart) made.emplace_back();
                made.back().push_back(s);
            }
    }
    std::vector<std::vector<int>> last(made.size());  // last[k]: those whose last step is k
    for (std::size_t k = 0; k < made.size(); ++k)
        for (const int s : made[k]) step[static_cast<std::size_t>(s)] = static_cast<int>(k);
    for (std::size_t k = 0; k < made.size(); ++k)
        for (const int s : made[k]) {
            const int p = parent_[static_cast<std::size_t>(s)];
            if (p >= 0 && update_size(s) > 0) last[static_cast<std::size_t>(step[static_cast<std::size_t>(p)])].push_back(s);
        }
    std::map<long, long> free;  // place -> length of the free stretches below `end`, apart
    long end = 0;
    for (std::size_t k = 0; k < made.size(); ++k) {
        for (const int s : made[k]) {
            const long size = update_size(s);
            if (size == 0) {
                own_[static_cast<std::size_t>(s)] = 0;
                continue;
            }
            auto it = std::find_if(free.begin(), free.end(), [size](const auto& f) { return f.second >= size; });
            if (it == free.end() && !free.empty() && std::prev(free.end())->first + std::prev(free.end())->second == end) {
                it = std::prev(free.end());  // the last stretch, grown to fit
                end = it->first + size;
                it->second = size;
            }
            if (it == free.end()) {
                own_[static_cast<std::size_t>(s)] = end;
                end += size;
                continue;
            }
            own_[static_cast<std::size_t>(s)] = it->first;
            if (it->second > size) free.emplace(it->first + size, it->second - size);
            free.erase(it);
        }
        for (const int s : last[k]) {
            long at = own_[static_cast<std::size_t>(s)], size = update_size(s);
            auto next = free.lower_bound(at);
            if (next != free.end() && next->first == at + size) size += next->second, next = free.erase(next);
            if (next != free.begin() && std::prev(next)->first + std::prev(next)->second == at) {
                const auto before = std::prev(next);
                at = before->first, size += before->second;
                free.erase(before);
            }
            free.emplace(at, size);
        }
    }
    return end;
}

void SupernodalCholesky::plan(int threads) {
    const int ns = supernodes();
    const auto at = [](auto& v, long i) -> auto& { return v[static_cast<std::size_t>(i)]; };
    roots_.clear();
    std::vector<char> top(static_cast<std::size_t>(ns), 1);
    if (threads > 1) {
        // The work of every subtree; the heaviest subtree is split into its
        // children's (its root left above) while it holds more than a piece
        // of a thread's share. Ties go to the lower supernode: the plan
        // depends on the pattern only.
        std::vector<double> sub(cost_);
        for (int s = 0; s < ns; ++s)
            if (at(parent_, s) >= 0) at(sub, at(parent_, s)) += at(sub, s);
        const auto lighter = [&](int a, int b) { return at(sub, a) < at(sub, b) || (at(sub, a) == at(sub, b) && a > b); };
        std::vector<int> heap, whole;
        double total = 0;
        for (int s = 0; s < ns; ++s)
            if (at(parent_, s) < 0) heap.push_back(s), total += at(sub, s);
        std::make_heap(heap.begin(), heap.end(), lighter);
        while (!heap.empty() && at(sub, heap.front()) > total / (subtree_grain * threads)) {
            std::pop_heap(heap.begin(), heap.end(), lighter);
            const int r = heap.back();
            heap.pop_back();
            if (at(chptr_, r) == at(chptr_, r + 1)) {  // a leaf: it stays whole
                whole.push_back(r);
                continue;
            }
            total -= at(cost_, r);
            for (int c = at(chptr_, r); c < at(chptr_, r + 1); ++c) {
                heap.push_back(at(child_, c));
                std::push_heap(heap.begin(), heap.end(), lighter);
            }
        }
        whole.insert(whole.end(), heap.begin(), heap.end());
        // The heaviest first, each taken by the next thread to come free.
        std::sort(whole.begin(), whole.end(), [&](int a, int b) { return lighter(b, a); });
        roots_ = whole;
        for (const int r : whole)
            for (int s = r - at(size_, r) + 1; s <= r; ++s) at(top, s) = 0;
    }
    top_.clear();
    local_.assign(static_cast<std::size_t>(ns), 0);
    for (int s = 0; s < ns; ++s) {
        if (at(top, s)) top_.push_back(s);
        for (int c = at(chptr_, s); c < at(chptr_, s + 1); ++c) at(local_, s) += at(top, s) == at(top, at(child_, c));
    }
    // On threads, the fronts above the subtrees in waves: a front comes in
    // the wave after the last of its children's. The fronts of a wide wave
    // go to the threads whole (the heaviest first, each to the thread with
    // the least work), those of a narrow one share their updates; every one
    // keeps its update matrix in a place of its own (a subtree's root too:
    // any thread may factorise the subtree).
    waves_.clear();
    own_.assign(static_cast<std::size_t>(ns), -1);
    long store = 0;
    if (threads > 1) {
        std::vector<int> height(static_cast<std::size_t>(ns), 0);
        for (const int s : top_) {
            at(local_, s) = 0;
            for (int c = at(chptr_, s); c < at(chptr_, s + 1); ++c)
                if (at(top, at(child_, c))) at(height, s) = std::max(at(height, s), at(height, at(child_, c)) + 1);
            if (at(height, s) >= static_cast<int>(waves_.size())) waves_.resize(static_cast<std::size_t>(at(height, s)) + 1);
            waves_[static_cast<std::size_t>(at(height, s))].nodes.resize(1);
            waves_[static_cast<std::size_t>(at(height, s))].nodes[0].push_back(s);
        }
        for (Wave& wave : waves_) {
            std::vector<int> fronts = wave.nodes[0];
            wave.apart = fronts.size() >= 2 && 2 * fronts.size() >= static_cast<std::size_t>(threads);
            if (!wave.apart) continue;
            std::stable_sort(fronts.begin(), fronts.end(), [&](int a, int b) { return at(cost_, a) > at(cost_, b); });
            wave.nodes.assign(static_cast<std::size_t>(threads), {});
            std::vector<double> load(static_cast<std::size_t>(threads), 0.0);
            for (const int s : fronts) {
                const std::size_t t = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
                load[t] += at(cost_, s);
                wave.nodes[t].push_back(s);
            }
            for (std::vector<int>& f : wave.nodes) std::sort(f.begin(), f.end());
        }
        store = place_updates();
    }
    top_store_.assign(static_cast<std::size_t>(store), 0.0);
    // The solve on threads: what the rows of each supernode in a subtree take
    // off the rows above the subtree (from row defer_from_[s] of its list),
    // kept at defer_[s].
    defer_.assign(static_cast<std::size_t>(ns), -1);
    defer_from_.assign(static_cast<std::size_t>(ns), 0);
    scratch_.assign(static_cast<std::size_t>(threads), {});
    long kept = 0;
    if (threads > 1) {
        for (std::vector<double>& sc : scratch_) sc.assign(static_cast<std::size_t>(max_front_), 0.0);
        for (const int r : roots_)
                for (int s = r - at(size_, r) + 1; s <= r; ++s) {
                    const int* idx = &rows_[static_cast<std::size_t>(at(rptr_, s))];
                    const int m = at(rptr_, s + 1) - at(rptr_, s), nc = at(first_, s + 1) - at(first_, s);
                    at(defer_from_, s) = static_cast<int>(std::lower_bound(idx + nc, idx + m, at(first_, r + 1)) - idx);
                    at(defer_, s) = kept;
                    kept += m - at(defer_from_, s);
                }
    }
    deferred_.assign(static_cast<std::size_t>(kept), 0.0);
    // The solve reads every entry of L once each way: apart only where the
    // subtrees hold enough of them to repay the threads' start.
    double apart = 0;
    for (int s = 0; s < ns; ++s)
        if (at(defer_, s) >= 0) apart += static_cast<double>(at(lptr_, s + 1) - at(lptr_, s));
    solve_apart_ = threads > 1 && apart >= min_solve_apart;
    // Every thread's stack as deep as the deepest sequence of supernodes it
    // may factorise takes it (one subtree, or on one thread all of them).
    const auto depth_of = [&](int first, int last) {
        long depth = 0, peak = 0;
        std::vector<long> pending;  // starts of the update matrices on the stack
        for (int s = first; s <= last; ++s) {
            const long nr = at(rptr_, s + 1) - at(rptr_, s) - (at(first_, s + 1) - at(first_, s)), usize = nr * (nr + 1) / 2;
            const std::size_t nl = static_cast<std::size_t>(at(local_, s));
            const long base = nl > 0 ? pending[pending.size() - nl] : depth;
            pending.resize(pending.size() - nl);
            if (at(own_, s) >= 0) {  // made in its own place
                depth = base;
                continue;
            }
            peak = std::max(peak, depth + usize);
            if (nr > 0) pending.push_back(base);
            depth = base + usize;
        }
        return peak;
    };
    long peak = threads == 1 ? depth_of(0, ns - 1) : 0;
    for (const int r : roots_) peak = std::max(peak, depth_of(r - at(size_, r) + 1, r));
    ws_.resize(static_cast<std::size_t>(threads));
    const std::size_t packed = static_cast<std::size_t>(max_front_ + 3) / 4 * 4 * static_cast<std::size_t>(outer_panel);
    for (int t = 0; t < threads; ++t) {
        Workspace& w = at(ws_, t);
        w.stack.assign(static_cast<std::size_t>(peak), 0.0);
        w.pack_rows.assign(packed, 0.0);
        w.pack_cols.assign(2 * packed, 0.0);
        w.colp.assign(static_cast<std::size_t>(max_front_), nullptr);
        w.colo.assign(static_cast<std::size_t>(max_front_), 0);
    }
    planned_ = threads;
}

long SupernodalCholesky::work_entries() const noexcept {
    long n = static_cast<long>(top_store_.size());
    for (const Workspace& w : ws_) n += static_cast<long>(w.stack.size());
    return n;
}

bool SupernodalCholesky::factorise(std::span<const double> values) {
    const int threads = workers_ != nullptr ? workers_->threads() : 1;
    if (threads != planned_) plan(threads);
    for (Workspace& w : ws_) w.pending.clear(), w.top = 0;
    const auto own = [&](int s) {
        const long o = own_[static_cast<std::size_t>(s)];
        return o >= 0 ? top_store_.data() + o : nullptr;
    };
    // Each thread t factorises the nodes walk(t, node) hands it on ws_[t],
    // each keeping its update matrix in its own place; node(s) false: stop.
    // False once any has failed (the others stop at their next node).
    const auto apart = [&](const auto& walk) {
        std::atomic<bool> failed{false};
        workers_->split(
            threads,
            [&](int first, int last) {
                for (int t = first; t < last; ++t)
                    walk(t, [&](int s) {
                        if (failed.load(std::memory_order_relaxed) ||
                            !factorise_node(s, values, ws_[static_cast<std::size_t>(t)], nullptr, own(s))) {
                            failed.store(true, std::memory_order_relaxed);
                            return false;
                        }
                        return true;
                    });
            },
            1);
        return !failed.load();
    };
    if (threads == 1) {
        for (const int s : top_)
            if (!factorise_node(s, values, ws_[0], nullptr, nullptr)) return false;
        return true;
    }
    // The subtrees, each taken by the next thread to come free.
    std::atomic<std::size_t> next{0};
    if (!apart([&](int, const auto& node) {
            for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < roots_.size();) {
                const int r = roots_[k];
                for (int s = r - size_[static_cast<std::size_t>(r)] + 1; s <= r; ++s)
                    if (!node(s)) return;
            }
        }))
        return false;
    // The fronts above them, wave by wave.
    for (const Wave& wave : waves_) {
        if (!wave.apart) {
            for (const int s : wave.nodes[0])
                if (!factorise_node(s, values, ws_[0], workers_, own(s))) return false;
            continue;
        }
        if (!apart([&](int t, const auto& node) {
                for (const int s : wave.nodes[static_cast<std::size_t>(t)])
                    if (!node(s)) return;
            }))
            return false;
    }
    return true;
}

// L y = P b at supernode s: its columns of y, and in t[nc ..] what the rows
// below take off y (left to the caller); the rows below may be shared
// between the threads of `pool`, each row's sum in column order.
void SupernodalCholesky::forward_node(int s, double* y, double* t, Workers* pool) const {
    const int f = first_[static_cast<std::size_t>(s)], nc = first_[static_cast<std::size_t>(s) + 1] - f;
    const int m = rptr_[static_cast<std::size_t>(s) + 1] - rptr_[static_cast<std::size_t>(s)];
    const double* L = L_.data() + lptr_[static_cast<std::size_t>(s)];
    double* ys = y + f;
    if (pool == nullptr) {  // one pass over each column
        for (int i = nc; i < m; ++i) t[i] = 0.0;
        for (int j = 0; j < nc; ++j) {
            const double* cj = L + static_cast<long>(m) * j;
            const double yj = ys[j] / cj[j];
            ys[j] = yj;
            for (int i = j + 1; i < nc; ++i) ys[i] -= cj[i] * yj;
            const v2d y2 = {yj, yj};
            int i = nc;
            for (; i + 2 <= m; i += 2) {
                const v2d r = load2(t + i) + load2(cj + i) * y2;
                std::memcpy(t + i, &r, sizeof r);
            }
            for (; i < m; ++i) t[i] += cj[i] * yj;
        }
        return;
    }
    for (int j = 0; j < nc; ++j) {
        const double* cj = L + static_cast<long>(m) * j;
        const double yj = ys[j] / cj[j];
        ys[j] = yj;
        for (int i = j + 1; i < nc; ++i) ys[i] -= cj[i] * yj;
    }
    shared(pool, 2.0 * nc * (m - nc), m - nc, even_parts(m - nc), [&](int a, int b) {
        for (int i = nc + a; i < nc + b; ++i) t[i] = 0.0;
        for (int j = 0; j < nc; ++j) {
            const double* cj = L + static_cast<long>(m) * j;
            const double yj = ys[j];
            const v2d y2 = {yj, yj};
            int i = nc + a;
            for (; i + 2 <= nc + b; i += 2) {
                const v2d r = load2(t + i) + load2(cj + i) * y2;
                std::memcpy(t + i, &r, sizeof r);
            }
            for (; i < nc + b; ++i) t[i] += cj[i] * yj;
        }
    });
}

namespace {

// Column cj's rows nc .. m-1 times t: two partial sums (even and odd rows),
// then the odd row left over.
inline double below_sum(const double* cj, const double* t, int nc, int m) {
    v2d acc = {0.0, 0.0};
    int i = nc;
    for (; i + 2 <= m; i += 2) acc += load2(cj + i) * load2(t + i);
    double sum = acc[0] + acc[1];
    for (; i < m; ++i) sum += cj[i] * t[i];
    return sum;
}

}  // namespace

// L^T x = y at supernode s, the rows below it done (t: scratch). The sums of
// the rows below come first, column by column (shared between the threads
// of `pool`), then the diagonal block's.
void SupernodalCholesky::backward_node(int s, double* y, double* t, Workers* pool) const {
    const int f = first_[static_cast<std::size_t>(s)], nc = first_[static_cast<std::size_t>(s) + 1] - f;
    const int* idx = &rows_[static_cast<std::size_t>(rptr_[static_cast<std::size_t>(s)])];
    const int m = rptr_[static_cast<std::size_t>(s) + 1] - rptr_[static_cast<std::size_t>(s)];
    const double* L = L_.data() + lptr_[static_cast<std::size_t>(s)];
    double* ys = y + f;
    for (int i = nc; i < m; ++i) t[i] = y[idx[i]];
    if (pool == nullptr) {  // one pass over each column
        for (int j = nc - 1; j >= 0; --j) {
            const double* cj = L + static_cast<long>(m) * j;
            double sum = below_sum(cj, t, nc, m);  // then the diagonal block's rows
            for (int k = j + 1; k < nc; ++k) sum += cj[k] * ys[k];
            ys[j] = (ys[j] - sum) / cj[j];
        }
        return;
    }
    // t[j], j < nc: the sum of column j's rows below
    shared(pool, 2.0 * nc * (m - nc), nc, even_parts(nc), [&](int a, int b) {
        for (int j = a; j < b; ++j) {
            t[j] = below_sum(L + static_cast<long>(m) * j, t, nc, m);
        }
    });
    for (int j = nc - 1; j >= 0; --j) {
        const double* cj = L + static_cast<long>(m) * j;
        double sum = t[j];
        for (int k = j + 1; k < nc; ++k) sum += cj[k] * ys[k];
        ys[j] = (ys[j] - sum) / cj[j];
    }
}

// On threads, the forward substitution runs the subtrees apart, taking off
// the rows inside a subtree at once and keeping what the rows above take, to
// take it off in the order of one thread afterwards (the supernodes in
// order, those above the subtrees among them); the backward one runs the
// fronts above first, then the subtrees apart. Every entry's operations are
// those of one thread.
void SupernodalCholesky::solve(std::span<const double> b, std::span<double> x) const {
    const int ns = supernodes();
    double* y = work_.data();
    double* t = work_.data() + n_;  // the rows below a supernode, gathered
    const auto at = [](auto& v, long i) -> auto& { return v[static_cast<std::size_t>(i)]; };
    for (int k = 0; k < n_; ++k) y[k] = b[static_cast<std::size_t>(old_of_new_[static_cast<std::size_t>(k)])];
    const bool apart = solve_apart_ && workers_ != nullptr && workers_->threads() == planned_;
    const auto take_off = [&](int s, const double* ts, int i0) {
        const int* idx = &rows_[static_cast<std::size_t>(rptr_[static_cast<std::size_t>(s)])];
        const int m = rptr_[static_cast<std::size_t>(s) + 1] - rptr_[static_cast<std::size_t>(s)];
        for (int i = i0; i < m; ++i) y[idx[i]] -= ts[i];
    };
    const auto ncols = [&](int s) { return at(first_, s + 1) - at(first_, s); };
    if (!apart) {
        for (int s = 0; s < ns; ++s) forward_node(s, y, t, nullptr), take_off(s, t, ncols(s));
        for (int s = ns - 1; s >= 0; --s) backward_node(s, y, t, nullptr);
    } else {
        std::atomic<std::size_t> next{0};
        workers_->split(
            planned_,
            [&](int first, int last) {
                for (int q = first; q < last; ++q) {
                    double* tq = at(scratch_, q).data();
                    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < roots_.size();) {
                        const int r = roots_[k];
                        for (int s = r - at(size_, r) + 1; s <= r; ++s) {
                            forward_node(s, y, tq, nullptr);
                            const int* idx = &rows_[static_cast<std::size_t>(at(rptr_, s))];
                            const int m = at(rptr_, s + 1) - at(rptr_, s), i0 = at(defer_from_, s);
                            for (int i = ncols(s); i < i0; ++i) y[idx[i]] -= tq[i];
                            std::copy(tq + i0, tq + m, deferred_.data() + at(defer_, s));
                        }
                    }
                }
            },
            1);
        for (int s = 0; s < ns; ++s) {
            if (at(defer_, s) >= 0) {
                const int* idx = &rows_[static_cast<std::size_t>(at(rptr_, s))];
                const int m = at(rptr_, s + 1) - at(rptr_, s), i0 = at(defer_from_, s);
                const double* kept = deferred_.data() + at(defer_, s) - i0;
                for (int i = i0; i < m; ++i) y[idx[i]] -= kept[i];
            } else {
                forward_node(s, y, t, workers_), take_off(s, t, ncols(s));
            }
        }
        for (auto s = top_.rbegin(); s != top_.rend(); ++s) backward_node(*s, y, t, workers_);
        next = 0;
        workers_->split(
            planned_,
            [&](int first, int last) {
                for (int q = first; q < last; ++q)
                    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < roots_.size();) {
                        const int r = roots_[k];
                        for (int s = r; s > r - at(size_, r); --s) backward_node(s, y, at(scratch_, q).data(), nullptr);
                    }
            },
            1);
    }
    for (int k = 0; k < n_; ++k) x[static_cast<std::size_t>(old_of_new_[static_cast<std::size_t>(k)])] = y[k];
}

}  // namespace rom::sparse
