#include "toolkit/progress.h"

#include <algorithm>

namespace rom::rve {

void ProgressBar::show(int done) {
    if (!os_) return;
    constexpr int width = 40;
    const int filled = total_ > 0 ? static_cast<int>(static_cast<long long>(width) * done / total_) : width;
    const std::string count = std::to_string(done) + "/" + std::to_string(total_);
    *os_ << '\r' << label_ << " [" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(std::max(0, width - filled)), ' ') << "] " << count << std::flush;
}

void ProgressBar::finish() {
    if (!os_) return;
    *os_ << '\n' << std::flush;
    os_ = nullptr;
}

}  // namespace rom::rve
