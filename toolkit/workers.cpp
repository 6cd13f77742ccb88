/*
 * Runs rounds of work on kept threads: run publishes a function and a part count, bumps round_ to
 * wake the workers, does part 0 itself and waits until busy_ falls to zero. The plain fields are
 * written before the release increment of round_ and read after its acquire load, so they need no
 * lock, but only one run may be active at a time.
 */
#include "toolkit/workers.h"

#include <system_error>

namespace rom {

Workers::Workers(int threads) {
    for (int t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([this, t] { work(t); });
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
}

Workers::~Workers() {
    stop_ = true;
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void Workers::work(int index) {
    unsigned seen = 0;
    for (;;) {
        // A short spin first: rounds often follow each other closely.
        for (int s = 0; s < 4000 && round_.load(std::memory_order_acquire) == seen; ++s) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        round_.wait(seen, std::memory_order_acquire);
        seen = round_.load(std::memory_order_acquire);
        if (stop_) return;
        if (index < parts_) {
            try {
                (*part_)(index);
            } catch (...) {
                errors_[static_cast<std::size_t>(index)] = std::current_exception();
            }
        }
        // Workers without a part count down too, since busy_ starts at the number of all workers.
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) busy_.notify_one();
    }
}

void Workers::run(int parts, const std::function<void(int)>& part) {
    part_ = &part;
    parts_ = parts;
    errors_.assign(static_cast<std::size_t>(parts), nullptr);
    busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    try {
        part(0);
    } catch (...) {
        errors_[0] = std::current_exception();
    }
    // Needed even when part 0 threw: workers may still be using `part` and errors_.
    for (int b; (b = busy_.load(std::memory_order_acquire)) != 0;) busy_.wait(b, std::memory_order_acquire);
    for (const std::exception_ptr& e : errors_)
        if (e) std::rethrow_exception(e);
}

}  // namespace rom
