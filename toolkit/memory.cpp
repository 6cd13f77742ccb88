/*
 * Takes the smallest of several memory limits and compares a planned allocation with it. Each
 * source that is unset or cannot be read yields a huge number instead, so it drops out of the
 * minimum. Nothing is cached: the system is asked again on every call.
 */
#include "toolkit/memory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "toolkit/error.h"

namespace rom {

namespace {

double rlimit_bytes(int resource) {
    struct rlimit r {};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1e300;
    return static_cast<double>(r.rlim_cur);
}

// cgroup v2's memory.max of the process's group ("max" when unlimited).
double cgroup_bytes() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        double v = 0;
        // The word "max" does not parse as a number, so an unlimited group falls through to 1e300.
        if (max >> v && v > 0) return v;
    }
    return 1e300;
}

}  // namespace

double memory_available() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const double physical = pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1e18;
    return std::min({physical, rlimit_bytes(RLIMIT_AS), rlimit_bytes(RLIMIT_DATA), cgroup_bytes()});
}

double memory_usable() {
    double now = 1e300;
    std::ifstream info("/proc/meminfo");
    std::string key;
    double kb = 0;
    while (info >> key >> kb) {
        if (key == "MemAvailable:") {
            now = kb * 1024.0;
            break;
        }
        // Drops the unit after the number, so that the next read starts at a key.
        info.ignore(256, '\n');
    }
    return std::min(memory_available(), now);
}

std::string gigabytes(double bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g GB", bytes / 1e9);
    return buf;
}

void check_memory(double bytes, const std::string& where, const std::string& what, double limit) {
    // Zero or a negative limit selects memory_available(); a need equal to the limit passes.
    if (limit <= 0) limit = memory_available();
    if (bytes > limit)
        fail_input(where + ": " + what + " need " + gigabytes(bytes) + ", more memory than can be had (" +
                   gigabytes(limit) + ")");
}

}  // namespace rom
