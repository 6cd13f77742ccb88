#pragma once
// A one-line progress bar on a terminal: "solve [#####     ]  40/80".
#include <ostream>
#include <string>

namespace rom::rve {

class ProgressBar {
public:
    /// No bar at all when `os` is null.
    ProgressBar(std::ostream* os, std::string label, int total) : os_(os), label_(std::move(label)), total_(total) {
        show(0);
    }
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(int done);
    /// Ends the bar's line (also when a failure passes through).
    void finish();

private:
    std::ostream* os_;
    std::string label_;
    int total_;
};

}  // namespace rom::rve
