#pragma once
// Column-major tables with 1-based access, as the formulas index them.
#include <cassert>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace rom {

/// Non-owning view of a column-major matrix: element (i, j), 1-based, at
/// data[(i-1) + (j-1)*ld]. Bounds are checked only in debug builds.
template <class T>
class MatView {
public:
    MatView(T* data, int rows, int cols) : data_(data), rows_(rows), cols_(cols) {}
    T& operator()(int i, int j) const {
        assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
        return data_[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * rows_];
    }
    int rows() const noexcept { return rows_; }
    int cols() const noexcept { return cols_; }
    T* data() const noexcept { return data_; }

private:
    T* data_;
    int rows_, cols_;
};

/// Allocator whose value-less construction leaves the value uninitialised:
/// a table that is filled right away is not written twice.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// Tag of the table constructor that leaves the values unset (the caller
/// writes every one of them).
struct Unfilled {};

/// Owning column-major table of up to three extents, 1-based:
/// t(i), t(i, j), t(i, j, k) with the first index running fastest.
template <class T>
class Table {
public:
    Table() = default;
    explicit Table(int n1, int n2 = 1, int n3 = 1, T init = T())
        : n1_(n1 < 0 ? 0 : n1), n2_(n2 < 0 ? 0 : n2), n3_(n3 < 0 ? 0 : n3),
          data_(static_cast<std::size_t>(n1_) * n2_ * n3_, init) {}

    /// Values unset: for tables the caller fills completely at once.
    Table(Unfilled, int n1, int n2 = 1, int n3 = 1) : n1_(n1 < 0 ? 0 : n1), n2_(n2 < 0 ? 0 : n2), n3_(n3 < 0 ? 0 : n3) {
        data_.resize(static_cast<std::size_t>(n1_) * n2_ * n3_);
    }

    /// Takes over `data`, which holds n1 * n2 * n3 values in column-major order.
    Table(int n1, int n2, int n3, std::vector<T>&& data)
        : n1_(n1), n2_(n2), n3_(n3), data_(data.begin(), data.end()) {
        assert(data_.size() == static_cast<std::size_t>(n1_) * n2_ * n3_);
        data = {};
    }
    Table(int n1, int n2, std::vector<T>&& data) : Table(n1, n2, 1, std::move(data)) {}

    T& operator()(int i, int j = 1, int k = 1) { return data_[index(i, j, k)]; }
    const T& operator()(int i, int j = 1, int k = 1) const { return data_[index(i, j, k)]; }

    int extent(int d) const noexcept { return d == 1 ? n1_ : d == 2 ? n2_ : n3_; }
    std::size_t size() const noexcept { return data_.size(); }
    T* data() noexcept { return data_.data(); }
    const T* data() const noexcept { return data_.data(); }
    std::span<T> span() noexcept { return data_; }
    std::span<const T> span() const noexcept { return data_; }
    /// Column j (first index running) of a two-index table, or of slice k.
    /// A table whose first extent is 0 has empty columns.
    std::span<T> column(int j, int k = 1) { return {data_.data() + column_start(j, k), static_cast<std::size_t>(n1_)}; }
    std::span<const T> column(int j, int k = 1) const {
        return {data_.data() + column_start(j, k), static_cast<std::size_t>(n1_)};
    }
    MatView<T> view() { return MatView<T>(data(), n1_, n2_ * n3_); }

private:
    std::size_t column_start(int j, int k) const {
        assert(j >= 1 && j <= n2_ && k >= 1 && k <= n3_);
        return static_cast<std::size_t>(n1_) * (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n2_) * (k - 1));
    }
    std::size_t index(int i, int j, int k) const {
        assert(i >= 1 && i <= n1_ && j >= 1 && j <= n2_ && k >= 1 && k <= n3_);
        return static_cast<std::size_t>(i - 1) +
               static_cast<std::size_t>(n1_) * (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n2_) * (k - 1));
    }
    int n1_ = 0, n2_ = 0, n3_ = 0;
    std::vector<T, DefaultInitAllocator<T>> data_;
};

}  // namespace rom
