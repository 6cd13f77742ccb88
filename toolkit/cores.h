#pragma once
// How many threads are worth starting: the cores this process may run on.

namespace rom {

/// The cores in this process's affinity mask (taskset, a cgroup's cpuset),
/// not all the machine's, since more threads than those only take turns; the
/// hardware threads where the mask cannot be read. At least 1.
int usable_cores() noexcept;

}  // namespace rom
