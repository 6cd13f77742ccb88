#pragma once
// How much memory a run can have, and the check that refuses a table before
// it is allocated when it would need more.
#include <string>

namespace rom {

/// The least of the machine's physical memory, the address-space and data
/// limits of the process (ulimit -v, -d) and the memory limit of its control
/// group, in bytes.
double memory_available();

/// memory_available() and no more than the kernel's estimate of what can be
/// had now without swapping (MemAvailable of /proc/meminfo, where it has one).
double memory_usable();

/// "1.23 GB"
std::string gigabytes(double bytes);

/// Refuses `bytes` for `what` when more than `limit` (memory_available() when
/// 0): "<where>: <what> need <n> GB, more memory than can be had (<m> GB)".
void check_memory(double bytes, const std::string& where, const std::string& what, double limit = 0);

}  // namespace rom
