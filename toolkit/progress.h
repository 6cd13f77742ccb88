#pragma once
// Progress of a long run: on a terminal a one-line bar redrawn in place,
// "train [#####     ]  40/80  1 min 12 s, about 1 min 12 s left"; into a
// file (a batch job's log) a line every few seconds, each flushed, so that
// the log shows how far the run is while it runs.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace rom::rve {

/// Makes the progress shown on `os` lines every `interval` seconds instead of
/// a bar (for a stream that is not a terminal). The choice belongs to the
/// stream (its iword), so every bar drawn on it follows it.
void use_progress_lines(std::ostream& os, double interval = 10.0);

/// Where a program shows its progress: `os` with a bar when it is a terminal;
/// otherwise `os` with a line every S seconds for `setting` "lines:S", every
/// 10 seconds when `setting` is null or anything else, and nowhere (null)
/// for "none". `setting` is the value of ROM_PROGRESS.
std::ostream* progress_stream(std::ostream& os, bool terminal, const char* setting);

/// "8.4 s", "3 min 12 s", "2 h 05 min": a duration as a person reads it.
std::string readable_duration(double seconds);

class ProgressBar {
public:
    /// Seconds since some fixed moment (a steady clock unless a test gives one).
    using Clock = std::function<double()>;
    /// No bar at all when `os` is null.
    ProgressBar(std::ostream* os, std::string label, int total, Clock clock = {});
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void show(int done);
    /// Takes a bar off its line, so that a console line written to the same
    /// terminal starts on a clean line; the next show() draws it again. Lines
    /// need no clearing.
    void clear();
    /// Ends the bar's line (also when a failure passes through); in lines,
    /// the last line where any was written.
    void finish();

private:
    double now() const;
    /// "  1 min 12 s, about 1 min 12 s left" from the first second on; "" before.
    std::string times(int done) const;

    std::ostream* os_;
    std::string label_;
    int total_;
    Clock clock_;
    double start_ = 0, last_line_ = 0, interval_ = 0;
    bool lines_ = false, wrote_line_ = false;
    int done_ = 0;
    std::size_t drawn_ = 0;  // characters of the bar last drawn, for clearing a longer one
};

}  // namespace rom::rve
