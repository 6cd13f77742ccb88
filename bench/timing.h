#pragma once
// What every benchmark times with: wall time and the process's CPU time side
// by side (on a loaded machine a thread that waits for a core shows as CPU
// time short of threads x wall time), the median of per-round figures, and
// the cores this process may run on (its affinity mask, so that a run under
// taskset or a container's cpuset asks for no more threads than it has).
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/cores.h"

namespace bench {

/// CPU seconds of every thread of this process so far.
inline double process_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

/// CPU seconds of the children this process has waited for (and of theirs).
inline double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Times {
    double wall = 0, cpu = 0;
};

/// Wall and CPU time of one call of f; `cpu` is this process's, or with
/// `children` that of the child processes it waited for.
template <class F>
Times timed(F&& f, bool children = false) {
    const double c0 = children ? children_cpu() : process_cpu();
    const auto t0 = rom::WallClock::now();
    f();
    const double wall = rom::seconds_since(t0);
    return {wall, (children ? children_cpu() : process_cpu()) - c0};
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

/// Median wall and median CPU time of a series of rounds.
inline Times median(const std::vector<Times>& v) {
    std::vector<double> w, c;
    for (const Times& t : v) w.push_back(t.wall), c.push_back(t.cpu);
    return {median(w), median(c)};
}

using rom::usable_cores;

inline int hardware_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace bench
