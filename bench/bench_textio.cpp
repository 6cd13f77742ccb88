// Text I/O speed: the free-format reader and line writer against bare
// std::from_chars / std::to_chars loops over the same bytes, in one run.
// Both readers parse into the same preallocated array of every value.
//
//   bench_textio [--values N] [--per-line K] [--rounds R] [--dir D]
//
// Prints ns/value and MB/s of each method (median wall time of the rounds,
// the process's CPU time beside it) and the ratios (median of the per-round
// ratios; the two sides of each in turn, the order swapped every round).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/timing.h"
#include "toolkit/clock.h"
#include "toolkit/ffread.h"
#include "toolkit/ffwrite.h"

namespace {

using bench::median;
using bench::Times;

// Bare reader: a reused aligned 1 MiB buffer filled by read(), blanks and
// line ends skipped, every value by from_chars, a value cut at the end of a
// chunk moved to the front.
std::size_t bare_read(const std::string& path, std::vector<double>& out) {
    constexpr std::size_t chunk = std::size_t(1) << 20, pre = 4096;
    static char* buf = static_cast<char*>(std::aligned_alloc(4096, pre + chunk));
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::size_t got = 0, keep = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + pre, chunk);
        if (n < 0) std::abort();
        const char* p = buf + pre - keep;
        const char* end = buf + pre + n;
        const bool last = n == 0;
        for (;;) {
            while (p < end && (*p == ' ' || *p == '\n')) ++p;
            if (p == end) {
                keep = 0;
                break;
            }
            const char* q = p;
            while (q < end && *q != ' ' && *q != '\n') ++q;
            if (q == end && !last) {  // cut: keep its text for the next chunk
                keep = static_cast<std::size_t>(q - p);
                std::memmove(buf + pre - keep, p, keep);
                break;
            }
            std::from_chars(p, q, out[got++]);
            p = q;
        }
        if (last) break;
    }
    ::close(fd);
    return got;
}

// Bare writer: to_chars(scientific, 16) into a 1 MiB buffer, one blank
// before each value, a line end after every `per_line`, written by write().
void bare_write(const std::string& path, const std::vector<double>& v, std::size_t per_line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) std::abort();
    std::string buf;
    buf.resize((std::size_t(1) << 20) + 4096);
    std::size_t at = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        buf[at++] = ' ';
        at = static_cast<std::size_t>(
            std::to_chars(buf.data() + at, buf.data() + buf.size(), v[i], std::chars_format::scientific, 16).ptr -
            buf.data());
        if ((i + 1) % per_line == 0) buf[at++] = '\n';
        if (at >= (std::size_t(1) << 20)) {
            if (::write(fd, buf.data(), at) != static_cast<ssize_t>(at)) std::abort();
            at = 0;
        }
    }
    if (at && ::write(fd, buf.data(), at) != static_cast<ssize_t>(at)) std::abort();
    ::close(fd);
}

void our_write(const std::string& path, const std::vector<double>& v, std::size_t per_line) {
    rom::OutFile f(path);
    rom::Line line;
    for (std::size_t i = 0; i < v.size(); i += per_line) {
        line.clear();
        line.reals(std::span(v).subspan(i, std::min(per_line, v.size() - i)));
        f.put(line);
    }
    f.close();
}

void our_read(const std::string& path, std::vector<double>& out, std::size_t per_line) {
    rom::FreeReader r(path);
    for (std::size_t i = 0; i < out.size(); i += per_line)
        r.reals(std::span(out).subspan(i, std::min(per_line, out.size() - i)));
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = 4'000'000, per_line = 5;
    int rounds = 5;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--values") n = std::stoul(argv[i + 1]);
        else if (a == "--per-line") per_line = std::stoul(argv[i + 1]);
        else if (a == "--rounds") rounds = std::stoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
    }
    // Values of every magnitude the system writes: fixed and exponent forms.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mant(1.0, 10.0), expo(-6.0, 20.0);
    std::vector<double> values(n);
    for (auto& x : values) x = (rng() & 1 ? -1 : 1) * mant(rng) * std::pow(10.0, std::floor(expo(rng)));

    const std::string ours = (dir / ("bench_textio_ours_" + std::to_string(::getpid()) + ".dat")).string();
    const std::string bare = (dir / ("bench_textio_bare_" + std::to_string(::getpid()) + ".dat")).string();

    std::vector<Times> t_wo, t_wb, t_ro, t_rb;
    std::vector<double> r_w, r_r;
    std::vector<double> back(n), back_bare(n);
    bool same = true;
    // Each pair in turn, the first of the two swapped every round.
    const auto pair = [&](int r, auto&& a, auto&& b, std::vector<Times>& ta, std::vector<Times>& tb,
                          std::vector<double>& ratio) {
        if (r % 2 == 0) {
            ta.push_back(bench::timed(a));
            tb.push_back(bench::timed(b));
        } else {
            tb.push_back(bench::timed(b));
            ta.push_back(bench::timed(a));
        }
        ratio.push_back(ta.back().wall / tb.back().wall);
    };
    for (int r = 0; r < rounds; ++r) {
        pair(r, [&] { our_write(ours, values, per_line); }, [&] { bare_write(bare, values, per_line); }, t_wo, t_wb,
             r_w);
        // Each reader into its own preallocated array, cleared and checked untimed.
        std::fill(back.begin(), back.end(), 0.0);
        std::fill(back_bare.begin(), back_bare.end(), 0.0);
        std::size_t got = 0;
        pair(r, [&] { our_read(ours, back, per_line); }, [&] { got = bare_read(ours, back_bare); }, t_ro, t_rb, r_r);
        same = same && back == values && got == n && back_bare == values;
    }
    const double mb_ours = static_cast<double>(std::filesystem::file_size(ours)) / 1e6;
    const double mb_bare = static_cast<double>(std::filesystem::file_size(bare)) / 1e6;
    std::filesystem::remove(ours);
    std::filesystem::remove(bare);

    auto row = [&](const char* what, const std::vector<Times>& t, double mb) {
        const Times m = bench::median(t);
        std::printf("  %-44s %8.1f ns/value %8.1f MB/s %8.1f CPU ns/value\n", what, m.wall / static_cast<double>(n) * 1e9,
                    mb / m.wall, m.cpu / static_cast<double>(n) * 1e9);
    };
    std::printf("%zu values, %zu per line, median of %d rounds; free-format file %.1f MB\n", n, per_line, rounds,
                mb_ours);
    std::printf("write\n");
    row("rom::Line + append_real25 + OutFile", t_wo, mb_ours);
    row("bare to_chars(scientific, 16) + write()", t_wb, mb_bare);
    std::printf("  ratio ours/bare: %.2f (per value)\n", median(r_w));
    std::printf("read (the free-format file, into the same preallocated array)\n");
    row("rom::FreeReader, one read per line", t_ro, mb_ours);
    row("bare read() + from_chars loop", t_rb, mb_ours);
    std::printf("  ratio ours/bare: %.2f\n", median(r_r));
    std::printf("values read back identical: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
