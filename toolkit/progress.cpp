/*
 * Writes the progress of a counted run to a stream, either as a bar redrawn over itself or as
 * separate lines at least an interval apart. The mode is stored in the stream itself and read
 * once, when a ProgressBar is constructed, so use_progress_lines or progress_stream has to run
 * before that. show() draws, clear() blanks a drawn bar, and finish(), also called by the
 * destructor, closes the output and detaches the stream.
 */
#include "toolkit/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rom::rve {

namespace {

// The iword slot of a stream that shows lines: the interval in milliseconds, 0 for a bar.
int lines_slot() {
    // Allocated once, since each xalloc() call returns a new index.
    static const int slot = std::ios_base::xalloc();
    return slot;
}

}  // namespace

void use_progress_lines(std::ostream& os, double interval) {
    // At least 1, because 0 in the slot means a bar.
    os.iword(lines_slot()) = std::max(1L, static_cast<long>(interval * 1000.0));
}

std::ostream* progress_stream(std::ostream& os, bool terminal, const char* setting) {
    if (terminal) return &os;
    const std::string how = setting ? setting : "";
    if (how == "none") return nullptr;
    use_progress_lines(os, how.rfind("lines:", 0) == 0 ? std::atof(how.c_str() + 6) : 10.0);
    return &os;
}

std::string readable_duration(double seconds) {
    char b[48];
    // Written as a negation so that NaN becomes 0 too.
    if (!(seconds >= 0.0)) seconds = 0.0;
    // The limits sit where rounding would carry over: 59.96 would print as "60.0 s" and instead
    // becomes "1 min 00 s".
    if (seconds < 59.95)
        std::snprintf(b, sizeof b, "%.1f s", seconds);
    else if (seconds < 3600.0 - 0.5) {
        const long s = std::lround(seconds);
        std::snprintf(b, sizeof b, "%ld min %02ld s", s / 60, s % 60);
    } else {
        const long m = std::lround(seconds / 60.0);
        std::snprintf(b, sizeof b, "%ld h %02ld min", m / 60, m % 60);
    }
    return b;
}

ProgressBar::ProgressBar(std::ostream* os, std::string label, int total, Clock clock)
    : os_(os), label_(std::move(label)), total_(total), clock_(std::move(clock)) {
    if (os_) {
        const long ms = os_->iword(lines_slot());
        lines_ = ms > 0;
        interval_ = static_cast<double>(ms) / 1000.0;
    }
    start_ = last_line_ = now();
    show(0);
}

double ProgressBar::now() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ProgressBar::times(int done) const {
    const double elapsed = now() - start_;
    if (elapsed < 1.0) return "";
    std::string s = "  " + readable_duration(elapsed);
    // Assumes a steady rate: 40 of 80 after 72 s leaves 72 * 40 / 40 = 72 s.
    if (done > 0 && done < total_)
        s += ", about " + readable_duration(elapsed * static_cast<double>(total_ - done) / static_cast<double>(done)) +
             " left";
    return s;
}

void ProgressBar::show(int done) {
    if (!os_) return;
    // Stored before the interval test, so that finish() reports the latest count even when no line
    // showed it.
    done_ = done;
    if (lines_) {
        // A line only every interval, so that a short run writes none.
        const double t = now();
        if (t - last_line_ < interval_) return;
        last_line_ = t;
        const int percent = total_ > 0 ? static_cast<int>(100LL * done / total_) : 100;
        *os_ << label_ << ": " << done << "/" << total_ << " (" << percent << " %)" << times(done) << '\n' << std::flush;
        wrote_line_ = true;
        return;
    }
    constexpr int width = 40;
    // 40 of 80 fills 20 of the 40 cells; a total of 0 shows a full bar.
    const int filled = total_ > 0 ? static_cast<int>(static_cast<long long>(width) * done / total_) : width;
    const std::string text = label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                             std::string(static_cast<std::size_t>(std::max(0, width - filled)), ' ') + "] " +
                             std::to_string(done) + "/" + std::to_string(total_) + times(done);
    // Blanks over the rest of a longer line drawn before (the estimate shrinks).
    const std::size_t pad = drawn_ > text.size() ? drawn_ - text.size() : 0;
    *os_ << '\r' << text << std::string(pad, ' ') << std::flush;
    drawn_ = text.size();
}

void ProgressBar::clear() {
    if (!os_ || lines_ || drawn_ == 0) return;
    *os_ << '\r' << std::string(drawn_, ' ') << '\r' << std::flush;
    drawn_ = 0;
}

void ProgressBar::finish() {
    if (!os_) return;
    if (lines_) {
        if (wrote_line_)
            *os_ << label_ << ": " << done_ << "/" << total_ << " in " << readable_duration(now() - start_) << '\n'
                 << std::flush;
    } else {
        *os_ << '\n' << std::flush;
    }
    // Makes later calls, the destructor's among them, do nothing.
    os_ = nullptr;
}

}  // namespace rom::rve
