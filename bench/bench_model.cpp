// Loading a large generated model and running the 80 steps on it.
// Prints the load time and MB/s next to a bare std::from_chars pass over the
// same bytes, the peak memory against the doubles held, and the time per
// Newton iteration per sample point of the steps against the vector peak.
// With --models, the time per increment on given model folders.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/ffwrite.h"
#include "reduced/driver.h"
#include "reduced/loader.h"
#include "reduced/macroumat.h"

namespace fs = std::filesystem;
using clk = rom::WallClock;
using rom::seconds_since;

namespace {

// Processor time of this thread: beside the wall time on a loaded machine.
double cpu_seconds() {
    // The thread clock leaves out work done by other threads, so it suits the steps, which are
    // timed from the calling thread.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The high-water mark of the resident memory, in kilobytes on Linux. It never falls, so a
// difference of two readings shows growth beyond the earlier peak and not the memory in use.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes the line and empties it for the next one; clear() keeps the capacity, so long lines of
// modes do not allocate anew each time.
void put(std::FILE* f, std::string& line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
    line.clear();
}

// std::to_chars writes the shortest text that reads back to the same double, at most 24
// characters, so 32 are enough. The space after it separates the values.
void append(std::string& s, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
    s.push_back(' ');
}

// A square grid of n x n nodes, two phases, nn modes, M1 and M2 sample points.
void generate(const fs::path& dir, int n, int nn, int M1, int M2) {
    // A fixed seed gives the same numbers in each run, so timings of different runs refer to the
    // same text.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::string line;
    std::FILE* f = std::fopen((dir / "nodes_micro.dat").c_str(), "w");
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Nodes are numbered from 1, row by row, with coordinates from 0 to 1; n must be at
            // least 2, since the spacing divides by n - 1.
            line = std::to_string(j * n + i + 1) + " 0 ";
            append(line, i / (n - 1.0));
            append(line, j / (n - 1.0));
            put(f, line);
        }
    std::fclose(f);
    f = std::fopen((dir / "elements_micro.dat").c_str(), "w");
    int e = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i + 1;
            // Phase 2 is a disc of radius n/4 about the middle. Its share of the square is pi/16,
            // about 0.196, which agrees with the 0.2 written to modeldata.dat below.
            const int phase = (i - n / 2) * (i - n / 2) + (j - n / 2) * (j - n / 2) < n * n / 16 ? 2 : 1;
            // The four corners run counter-clockwise from the lower left node: for n = 317 the
            // first element has the nodes 1, 2, 319 and 318.
            line = std::to_string(++e) + " 1 " + std::to_string(phase) + " " + std::to_string(a) + " " +
                   std::to_string(a + 1) + " " + std::to_string(a + n + 1) + " " + std::to_string(a + n);
            put(f, line);
        }
    std::fclose(f);
    f = std::fopen((dir / "modes_micro.dat").c_str(), "w");
    for (int k = 0; k < nn; ++k) {
        // One line per mode with two values per node. The default 317 x 317 nodes give 200978
        // values a line, so with 30 modes this file holds about six million numbers and dominates
        // the load time.
        for (int v = 0; v < 2 * n * n; ++v) append(line, 0.01 * u(rng));
        put(f, line);
    }
    std::fclose(f);
    f = std::fopen((dir / "modeldata.dat").c_str(), "w");
    std::fprintf(f, "generated\n%d\n0.8\n%d\n0.2\n", M1, M2);
    std::fclose(f);
    const int Ms[2] = {M1, M2};
    for (int p = 1; p <= 2; ++p) {
        f = std::fopen((dir / ("WW_" + std::to_string(p) + ".dat")).c_str(), "w");
        // Equal weights that sum to 1 in each phase, written with 17 digits so that they read back
        // exactly.
        for (int i = 0; i < Ms[p - 1]; ++i) std::fprintf(f, "%.17g\n", 1.0 / Ms[p - 1]);
        std::fclose(f);
        for (int k = 1; k <= nn; ++k) {
            // One file per phase and mode, with a line of three values for each sample point of
            // that phase.
            f = std::fopen((dir / ("aa_" + std::to_string(p) + "_" + rom::zero_padded(k, 3) + ".dat")).c_str(), "w");
            for (int i = 0; i < Ms[p - 1]; ++i) {
                for (int j = 0; j < 3; ++j) append(line, 0.5 * u(rng));
                put(f, line);
            }
            std::fclose(f);
        }
    }
}

// A bare pass: read() into one reused buffer and from_chars every token.
double bare_pass(const fs::path& dir, std::size_t& bytes, double& checksum) {
    const auto t0 = clk::now();
    std::vector<char> buf(1 << 20);
    for (const auto& e : fs::directory_iterator(dir)) {
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        // Holds the start of a number cut off by the end of a read: if "0.12" arrives now and "34
        // " with the next read, the token is parsed once as 0.1234.
        std::string carry;
        for (;;) {
            const ssize_t got = ::read(fd, buf.data(), buf.size());
            if (got <= 0) break;
            bytes += static_cast<std::size_t>(got);
            carry.append(buf.data(), static_cast<std::size_t>(got));
            const char* p = carry.data();
            const char* end = carry.data() + carry.size();
            // Moves back to just after the last separator; what lies beyond may be an incomplete
            // token and waits for more bytes. The generated files end in a newline, so nothing is
            // left over at their end.
            const char* keep = end;
            while (keep > p && keep[-1] != ' ' && keep[-1] != '\n') --keep;
            while (p < keep) {
                while (p < keep && (*p == ' ' || *p == '\n')) ++p;
                double v;
                const auto r = std::from_chars(p, keep, v);
                // No number starts here, as with the word "generated" in modeldata.dat: skip to
                // the next separator, or the loop would stay on this token forever.
                if (r.ptr == p) {
                    while (p < keep && *p != ' ' && *p != '\n') ++p;
                } else {
                    checksum += v;
                    p = r.ptr;
                }
            }
            carry.erase(0, static_cast<std::size_t>(keep - carry.data()));
        }
        ::close(fd);
    }
    return seconds_since(t0);
}

// The processor's double-precision rate without fused multiply-add: eight
// independent sums and eight independent products of four-wide vectors
// (AVX2 where the processor has it, else two-wide SSE2 pairs).
typedef double v4 __attribute__((vector_size(32), aligned(32)));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// Forced inline so that the loop is compiled for the instruction set of the function that calls
// it; the template argument merely gives each caller its own instance.
template <int>
[[gnu::always_inline]] inline double peak_loop(long n) {
    // Sixteen separate chains let additions and multiplications overlap in the pipeline; with a
    // single chain each operation would wait for the one before, and latency would be measured
    // instead of throughput.
    v4 a0 = {1, 2, 3, 4}, a1 = a0 + 1, a2 = a0 + 2, a3 = a0 + 3, a4 = a0 + 4, a5 = a0 + 5, a6 = a0 + 6, a7 = a0 + 7;
    v4 p0 = {1, 1, 1, 1}, p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0, p6 = p0, p7 = p0;
    // The steps are tiny so that the values stay ordinary numbers: after 20 million passes a sum
    // has grown by 0.02 and a product to about exp(0.002) = 1.002, far from overflow.
    const v4 y = {1e-9, 1e-9, 1e-9, 1e-9}, x = {1.0000000001, 1.0000000001, 1.0000000001, 1.0000000001};
    for (long i = 0; i < n; ++i) {
        a0 += y, a1 += y, a2 += y, a3 += y, a4 += y, a5 += y, a6 += y, a7 += y;
        p0 *= x, p1 *= x, p2 *= x, p3 *= x, p4 *= x, p5 *= x, p6 *= x, p7 *= x;
    }
    // Every chain enters the result, so none of them can be removed as unused.
    const v4 s = ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)) + ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7));
    return (s[0] + s[1]) + (s[2] + s[3]);
}
#pragma GCC diagnostic pop

double peak_two(long n) { return peak_loop<2>(n); }
#if defined(__x86_64__) || defined(__i386__)
// The target enables AVX2 but not FMA, so the products and sums stay separate instructions. It may
// be called only after the processor check in vector_peak.
[[gnu::target("avx2")]] double peak_four(long n) { return peak_loop<4>(n); }
#endif

// GFlop/s of the loop above (64 operations per pass), the better of three runs.
double vector_peak(bool& four) {
    four = false;
#if defined(__x86_64__) || defined(__i386__)
    four = __builtin_cpu_supports("avx2");
#endif
    const long n = 20000000;
    double best = 0, sink = 0;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = clk::now();
#if defined(__x86_64__) || defined(__i386__)
        sink += four ? peak_four(n) : peak_two(n);
#else
        sink += peak_two(n);
#endif
        // Sixteen vector operations of four doubles make the 64 per pass, 1.28e9 per run. The
        // fastest run is the one least disturbed by other load.
        best = std::max(best, 64.0 * n / seconds_since(t0) / 1e9);
    }
    // A use of the sum that the compiler cannot foresee, so the timed loops have to be carried
    // out.
    if (sink == 0.123) std::printf(" ");
    return best;
}

struct StepsRun {
    double seconds = 0, cpu_seconds = 0, write_seconds = 0;
    long iterations = 0;  // residual evaluations ("norm2(RR)=" lines)
};

// The driver's 80 steps on `m` from rest: time without the result lines'
// formatting, processor time likewise.
StepsRun run_steps(const rom::microstrctrvs& m) {
    rom::MacroumatWorkspace ws(m, 3);
    const std::size_t half = rom::history_half(m, 7);
    // The mode coefficients start at 1e-6 instead of zero, the history at zero. xi lives outside
    // the loop and goes into each call as the previous one left it.
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist_old(half, 0.0), hist_new(half, 0.0);
    std::vector<double> sig(3), ctan(9);
    std::ostringstream log;
    // The solver's messages go into a string: this keeps terminal output out of the timing and
    // lets the iterations be counted afterwards.
    const rom::Console out(log);
    const auto path = rom::driver_strain_path(rom::driver_direction, 80);
    StepsRun run;
    std::string lines;
    const auto t0 = clk::now();
    const double c0 = cpu_seconds();
    for (const auto& e : path) {
        const std::vector<double> eps(e.begin(), e.end());
        const rom::MacroumatResult r = rom::macroumat(m, eps, 3, 2, xi, sig, ctan, hist_old, hist_new, 7, ws, out);
        // An unfinished path would give a time that cannot be compared, so the program ends here.
        if (r.status != rom::MacroumatStatus::converged) {
            std::printf("the step did not converge\n");
            std::exit(1);
        }
        // Formatting is timed by itself and taken off both totals below. The processor time is
        // reduced by this wall time too, which takes the formatting as running without
        // interruption.
        const auto w0 = clk::now();
        lines += (rom::Line() << eps[0] << sig[0] << eps[1] << sig[1] << eps[2] << sig[2]).str();
        lines += (rom::Line().reals(xi)).str();
        run.write_seconds += seconds_since(w0);
        // The new history becomes the old one just after a converged step, so the next increment
        // starts from an accepted state.
        std::copy(hist_new.begin(), hist_new.end(), hist_old.begin());
    }
    run.cpu_seconds = cpu_seconds() - c0 - run.write_seconds;
    run.seconds = seconds_since(t0) - run.write_seconds;
    const std::string text = log.str();
    // Counts how often the solver logged its residual norm; the count relies on the text "norm2"
    // in its messages. Stepping p by one past a match keeps find from returning the same place
    // again.
    for (std::size_t p = 0; (p = text.find("norm2", p)) != std::string::npos; ++p) ++run.iterations;
    return run;
}

// bench_model --models DIR...: per model folder its modes, points and the
// time per increment of the 80 steps (the best of `repeat` runs).
int time_models(int argc, char** argv) {
    int repeat = 5;
    std::vector<std::string> dirs;
    // Starts at 2 because argv[1] is --models. --repeat may stand anywhere among the folders and
    // is raised to at least 1, so that best is always filled.
    for (int a = 2; a < argc; ++a) {
        if (std::string(argv[a]) == "--repeat" && a + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++a]));
        else
            dirs.emplace_back(argv[a]);
    }
    std::printf("%6s %12s %14s %14s %10s  %s\n", "modes", "points", "us/increment", "cpu us/incr", "residuals", "model");
    for (const std::string& dir : dirs) {
        rom::microstrctrvs m;
        rom::setmicrostrctrvs(m, 2, 4, rom::Console(), dir);
        std::string points;
        for (int p = 1; p <= m.nph; ++p) points += (p > 1 ? "+" : "") + std::to_string(m.phase(p).M);
        StepsRun best;
        for (int r = 0; r < repeat; ++r) {
            const StepsRun run = run_steps(m);
            // The whole run is kept, so the processor time and the residual count printed belong
            // to the fastest wall time and are not separate minima.
            if (r == 0 || run.seconds < best.seconds) best = run;
        }
        std::printf("%6d %12s %14.1f %14.1f %10ld  %s\n", m.nn, points.c_str(), best.seconds / 80 * 1e6,
                    best.cpu_seconds / 80 * 1e6, best.iterations, dir.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf(
            "Usage: bench_model [NODES_PER_SIDE [MODES]]\n"
            "       bench_model --models DIR... [--repeat N]\n\n"
            "Generates a square model of NODES_PER_SIDE^2 nodes (default 317), MODES\n"
            "modes (default 30) and 300 + 200 sample points, loads it (one thread, then\n"
            "several) and runs the driver's 80 steps on it: their time against the\n"
            "no-FMA vector peak measured in the same run. With --models, the time per\n"
            "increment of the 80 steps on each model folder given (best of N runs,\n"
            "default 5).\n");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--models") return time_models(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 317;  // 100 489 nodes
    const int nn = argc > 2 ? std::atoi(argv[2]) : 30;
    const int M1 = 300, M2 = 200;
    // The process number in the name keeps runs at the same time from writing into each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("bench_model." + std::to_string(::getpid()));
    fs::create_directories(dir);
    generate(dir, n, nn, M1, M2);

    std::size_t bytes = 0;
    double checksum = 0;
    bare_pass(dir, bytes, checksum);  // warm the page cache
    // Drops the bytes counted by the warming pass; otherwise the text size and every MB/s below
    // would come out twice too large.
    bytes = 0;
    const double bare = bare_pass(dir, bytes, checksum);

    // Taken after the generation and the bare passes, so their peak is already included and the
    // growth is what the load adds on top.
    const long rss0 = peak_rss_kb();
    rom::microstrctrvs m;
    auto t0 = clk::now();
    rom::setmicrostrctrvs(m, 2, 4, rom::Console(), dir, 0, 1);
    const double load = seconds_since(t0);
    // Read before the second load below, whose tables would otherwise count towards the peak.
    const long rss1 = peak_rss_kb();
    // The bytes of the tables themselves: 8 for each double and 4 for each integer, the last term
    // being the weights of both phases.
    const double held = 8.0 * (m.psi.size() + m.xx.size() + m.vf.size()) + 4.0 * (m.els.size() + m.mat.size()) +
                        8.0 * (m.phase(1).aa->size() + m.phase(2).aa->size() + M1 + M2);
    double load_threads = 0;
    {
        // The inner block frees this second model before the steps are timed.
        rom::microstrctrvs again;
        t0 = clk::now();
        rom::setmicrostrctrvs(again, 2, 4, rom::Console(), dir);
        load_threads = seconds_since(t0);
        // The modes must agree exactly, not within a tolerance: how the work is split among
        // threads must not change the numbers read. The sizes are compared first because
        // std::equal takes its length from the first range alone.
        if (again.psi.span().size() != m.psi.span().size() ||
            !std::equal(again.psi.span().begin(), again.psi.span().end(), m.psi.span().begin()))
            std::printf("the threaded load gave other modes\n");
    }

    std::printf("model: %d nodes, %d elements, %d modes, M = %d + %d, %.1f MB of text\n", m.numnpmic, m.numelmic,
                m.nn, M1, M2, bytes / 1e6);
    std::printf("load:       %8.3f s  %7.1f MB/s   load / bare = %.2f (one thread)\n", load, bytes / 1e6 / load,
                load / bare);
    std::printf("load:       %8.3f s  %7.1f MB/s   load / bare = %.2f (%u threads on the modes)\n", load_threads,
                bytes / 1e6 / load_threads, load_threads / bare, std::min(8u, std::thread::hardware_concurrency()));
    std::printf("bare pass:  %8.3f s  %7.1f MB/s\n", bare, bytes / 1e6 / bare);
    std::printf("peak memory grew by %.1f MB for %.1f MB of tables: ratio %.2f\n", (rss1 - rss0) / 1e3, held / 1e6,
                (rss1 - rss0) * 1e3 / held);

    // The 80 steps of the driver, their lines into a string, counting Newton
    // iterations; one workspace for all of them, as the programs keep one.
    // The better of three runs, as for the peak below; the first beside it.
    const StepsRun first = run_steps(m);
    StepsRun run = first;
    for (int r = 1; r < 3; ++r)
        if (const StepsRun again = run_steps(m); again.seconds < run.seconds) run = again;
    const double steps = run.seconds;
    const long iterations = run.iterations;
    const double write_time = run.write_seconds;
    std::printf("80 steps:   %8.3f s (%.3f s processor time; the first of three runs %.3f s), %ld Newton iterations, "
                "%.1f ns per iteration per sample point\n",
                steps, run.cpu_seconds, first.seconds, iterations, steps / iterations / (M1 + M2) * 1e9);
    // The arithmetic of one residual evaluation: per point the strains
    // (6 nn), C a (15 nn), the residual (7 nn) and the upper triangle of KK
    // (7 per entry), in operations of two operands.
    const double per_iteration = (M1 + M2) * (28.0 * m.nn + 3.5 * m.nn * (m.nn + 1.0));
    bool four = false;
    // Measured right after the steps, so that both figures see much the same clock rate and
    // machine load.
    const double peak = vector_peak(four);
    // With 30 modes and 500 points an iteration counts 500 x (840 + 3255) = 2047500 operations,
    // printed as 2.05 MFlop.
    const double flops = per_iteration * static_cast<double>(iterations);
    std::printf("peak:       %8.1f GFlop/s, %s without fused multiply-add, measured now\n", peak,
                four ? "AVX2" : "SSE2");
    // The last two figures divide the measured time by the time the same operations would take at
    // the peak, so 1.0x would mean running at full vector speed.
    std::printf("steps:      %8.2f GFlop/s (%.2f MFlop per iteration): %.1fx the time at that peak (first run %.1fx)\n",
                1e-9 * flops / steps, 1e-6 * per_iteration, steps / (flops / (1e9 * peak)),
                first.seconds / (flops / (1e9 * peak)));
    std::printf("writing:    %8.6f s for the 160 result lines\n", write_time);
    fs::remove_all(dir);
    // The comparison makes the exit code depend on the checksum, so the parsing in the bare passes
    // cannot be optimised away.
    return checksum == 12345.678 ? 1 : 0;
}
