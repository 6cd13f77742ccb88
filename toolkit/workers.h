#pragma once
// A fixed set of worker threads that split a range of work between them and
// the calling thread. Started once and kept: on some machines starting a
// thread costs more than the work it would be given.
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rom {

class Workers {
public:
    /// `threads` - 1 workers beside the calling thread (fewer if the system
    /// gives fewer; none for 1).
    explicit Workers(int threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    /// Threads that take part in a split, the calling one included.
    int threads() const noexcept { return static_cast<int>(workers_.size()) + 1; }

    /// Runs body(first, last) on the parts of a fixed split of [0, n) into
    /// contiguous ranges of at least `min_part` (one per thread at most), the
    /// first on the calling thread, and waits for all. The error of a part is
    /// rethrown, the one of the lowest part that failed: the one a single pass
    /// in order would have met first.
    template <class Body>
    void split(int n, const Body& body, int min_part = 64) {
        int parts = min_part > 0 ? n / min_part : n;
        parts = parts < 1 ? 1 : parts > threads() ? threads() : parts;
        if (parts == 1) {
            body(0, n);
            return;
        }
        run(parts, [&](int t) {
            body(static_cast<int>(static_cast<long long>(n) * t / parts),
                 static_cast<int>(static_cast<long long>(n) * (t + 1) / parts));
        });
    }

    /// Runs body(first, last) on the chunks [k chunk, (k + 1) chunk) of [0, n),
    /// each taken by the next thread to come free, and waits for all: work of
    /// uneven cost balances itself (on one thread, or within one chunk:
    /// body(0, n)). The error of the lowest chunk that failed
    /// is rethrown: the one a single pass in order would have met first.
    template <class Body>
    void share(int n, const Body& body, int chunk) {
        const int chunks = chunk > 0 ? (n + chunk - 1) / chunk : 1;
        if (chunks <= 1 || threads() == 1) {
            body(0, n);
            return;
        }
        std::atomic<int> next{0};
        std::mutex guard;
        int lowest = chunks;
        std::exception_ptr error;
        run(chunks < threads() ? chunks : threads(), [&](int) {
            for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
                try {
                    body(k * chunk, k + 1 == chunks ? n : (k + 1) * chunk);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(guard);
                    if (k < lowest) lowest = k, error = std::current_exception();
                }
            }
        });
        if (error) std::rethrow_exception(error);
    }

private:
    void run(int parts, const std::function<void(int)>& part);
    void work(int index);

    std::vector<std::thread> workers_;
    const std::function<void(int)>* part_ = nullptr;
    int parts_ = 0;
    std::vector<std::exception_ptr> errors_;
    std::atomic<unsigned> round_{0};  // a new round of work, or the end
    std::atomic<int> busy_{0};        // workers still at this round's parts
    bool stop_ = false;
};

}  // namespace rom
