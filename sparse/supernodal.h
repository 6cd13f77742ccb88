#pragma once
// Sparse Cholesky factorisation A = L L^T of a symmetric positive definite
// matrix, supernodal and multifrontal: the columns of L that share one row
// structure form a dense block, every front is factorised by dense panel
// kernels, and its Schur complement is added into the parent's front.
//
// The pattern is analysed once (ordering, elimination tree, supernodes, the
// place of every entry of A in the fronts); each factorisation then only
// runs the dense arithmetic. Every entry is computed by one fixed sequence of
// operations, whatever the machine: the kernels are written with GCC's
// generic vectors whose lanes compute what scalar code would, with no
// run-time choice of block size. The update of the fronts has a two-wide
// kernel (SSE2, any x86-64 processor) and a four-wide one (AVX2 without
// fused operations) chosen where the processor has it; both sum every entry's
// products in the same order, so the factors are the same to the bit.
//
// On several threads (use_workers), subtrees of the supernodal elimination
// tree with no common front are factorised on the threads, balanced by their
// operations; the fronts above them follow in waves (a front after the last
// of its children's), the fronts of a wide wave each on one thread, those of
// a narrow one sharing their panels and updates between the threads by rows
// and blocks. Each front sums its children's update matrices in one fixed
// order and no entry's operations change with the split, so the factor is
// the same to the bit for any number of threads; the solve likewise.
#include <span>
#include <utility>
#include <vector>

#include "sparse/solver.h"

namespace rom {
class Workers;
}

namespace rom::sparse {

class SupernodalCholesky {
public:
    using SpMat = Matrix;
    /// Fill-reducing orderings: METIS's nested dissection (the solver's),
    /// Eigen's approximate minimum degree.
    enum class Ordering { Metis, Amd };
    /// The kernels of the fronts' update: two-wide or four-wide vectors.
    enum class Kernel { Two, Four };
    /// Whether this processor runs kernel `k`.
    static bool has_kernel(Kernel k) noexcept;
    /// Chooses the kernel (one the processor does not run: the two-wide one).
    /// The default is the four-wide one where the processor runs it.
    void use_kernel(Kernel k) noexcept;
    Kernel kernel() const noexcept { return kernel_; }

    /// The threads of later factorisations and solves (nullptr: the calling one only).
    /// The pool must outlive the factorisations and is not used by anything
    /// else meanwhile.
    void use_workers(Workers* workers) noexcept { workers_ = workers; }

    /// Analyses the pattern of the lower triangle `lower` (n x n, compressed
    /// columns with sorted rows; a diagonal entry left out counts as zero).
    /// Later factorisations take matrices of exactly this pattern.
    void analyse(const SpMat& lower, Ordering ordering = Ordering::Metis);
    /// Factorises the matrix whose lower triangle has the analysed pattern and
    /// these values (in its storage order). Returns false, leaving no usable
    /// factor, when a pivot is not positive (singular, indefinite or not a number).
    bool factorise(std::span<const double> values);
    /// x = A^-1 b after a successful factorisation (x may alias b).
    void solve(std::span<const double> b, std::span<double> x) const;

    int size() const noexcept { return n_; }
    int supernodes() const noexcept { return static_cast<int>(first_.size()) - 1; }
    long nnz_l() const noexcept { return nnz_l_; }   ///< entries of L held (explicit zeros of merged supernodes too)
    double flops() const noexcept { return flops_; }  ///< floating-point operations of one factorisation
    /// Subtrees the last factorisation gave to the threads (0 on one thread).
    int subtrees() const noexcept { return static_cast<int>(roots_.size()); }
    /// Entries the factorisation holds besides the factor: the update
    /// matrices' stacks and store (after the first factorisation on these threads).
    long work_entries() const noexcept;
    /// The values of the last factor, supernode by supernode.
    std::span<const double> factor() const noexcept { return L_; }

private:
    // What a thread needs to factorise fronts: the stack of the update
    // matrices it made whose parent is still to come, in the order it made
    // them, and the buffers of the fronts' update.
    struct Workspace {
        std::vector<double> stack, pack_rows, pack_cols;
        std::vector<std::pair<int, long>> pending;  // (supernode, start) of the update matrices on the stack
        long top = 0;
        std::vector<double*> colp;
        std::vector<int> colo;
    };
    // The fronts above the subtrees whose children come in earlier waves:
    // apart, nodes[t] for thread t, else nodes[0] in order, sharing their
    // updates between the threads.
    struct Wave {
        bool apart = false;
        std::vector<std::vector<int>> nodes;
    };
    // Splits the tree for `threads` threads (roots_, top_, local_, waves_, own_, ws_, the solve's stores).
    void plan(int threads);
    long place_updates();
    bool factorise_node(int s, std::span<const double> values, Workspace& w, Workers* pool, double* own);
    bool factorise_front(int s, double* L, Workspace& w, Workers* pool);
    void forward_node(int s, double* y, double* t, Workers* pool) const;
    void backward_node(int s, double* y, double* t, Workers* pool) const;
    void update_front(const double* L, int m, int p0, int kb, int c0, int c1, Workspace& w, Workers* pool);

    Kernel kernel_ = has_kernel(Kernel::Four) ? Kernel::Four : Kernel::Two;
    Workers* workers_ = nullptr;
    int n_ = 0;
    long nnz_a_ = 0;
    std::vector<int> new_of_old_, old_of_new_;
    // Supernode s holds the columns first_[s] .. first_[s + 1] - 1 of the
    // permuted matrix; its index list rows_[rptr_[s] ..] starts with them.
    std::vector<int> first_, rptr_, rows_, parent_;
    std::vector<int> chptr_, child_;  // children of s: child_[chptr_[s] .. chptr_[s + 1] - 1], increasing
    std::vector<int> size_;      // supernodes in the subtree of s: s - size_[s] + 1 .. s
    std::vector<double> cost_;   // operations of the front of s
    std::vector<long> lptr_;     // L block of s: lptr_[s] .., m x nc column-major
    std::vector<int> rel_;       // rel_[rptr_[s] + nc + i]: place of row i of s's update in the parent's front
    std::vector<int> aptr_;      // entries of A that start front s: aptr_[s] ..
    std::vector<int> asrc_;      // value index in A
    std::vector<long> adst_;     // place in L
    int max_front_ = 0;
    long nnz_l_ = 0;
    double flops_ = 0;
    std::vector<double> L_;
    mutable std::vector<double> work_;
    // The plan of the factorisation for planned_ threads: roots_, the roots
    // of the subtrees factorised apart, the heaviest first; top_, the
    // supernodes above them, in order; local_[s], the
    // children of s whose update matrices are on the stack of the thread that
    // factorises s; ws_[t], each thread's workspace.
    int planned_ = 0;
    std::vector<int> roots_;
    std::vector<int> top_, local_;
    std::vector<Workspace> ws_;
    std::vector<Wave> waves_;           // on threads: top_ in waves
    std::vector<long> own_;             // on threads: the place of the update matrix of s in top_store_ (-1: on a stack)
    std::vector<double> top_store_;
    std::vector<long> defer_;           // on threads: solve's store of s in deferred_ (-1: above the subtrees)
    std::vector<int> defer_from_;
    mutable std::vector<double> deferred_;
    bool solve_apart_ = false;          // the solve on threads too
    mutable std::vector<std::vector<double>> scratch_;  // the solve's rows below a supernode, per thread
    std::vector<const double*> update_;  // the update matrix of s once made
};

}  // namespace rom::sparse
