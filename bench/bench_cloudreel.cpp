// Times cloudreel on its full-size input (the golden cloud set) against a
// plain write of the same output bytes, in the same process and round after
// round (the first of the two swapped every round), and prints the medians of
// wall time, with the process's CPU time beside them. Usage: bench_cloudreel [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "toolkit/clock.h"
#include "toolkit/error.h"
#include "clouds/cloudreel.h"

namespace fs = std::filesystem;

namespace {

using bench::median;

struct Output {
    fs::path path;
    std::string bytes;
};

// The baseline: every output file created, written in one call and closed.
void plain_write(const std::vector<Output>& outputs) {
    for (const auto& o : outputs) {
        const int fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, o.bytes.data(), o.bytes.size()) != static_cast<ssize_t>(o.bytes.size()) ||
            ::close(fd) != 0) {
            std::perror(o.path.c_str());
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    char tmpl[] = "/tmp/bench_cloudreel-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path work = tmpl, cloud = work / "cloud", plain = work / "plain";
    fs::create_directories(cloud);
    fs::create_directories(plain);
    for (const auto& e : fs::directory_iterator(ROM_BENCH_CLOUD_INPUT)) fs::copy_file(e.path(), cloud / e.path().filename());

    const rom::Console quiet;
    auto tool = [&] { rom::cloud::cloudreel(cloud, quiet); };
    try {
        tool();  // warm-up; also produces the bytes of the baseline
    } catch (const rom::Error& e) {
        std::fprintf(stderr, "bench_cloudreel: %s\n", e.what());
        return 1;
    }
    std::vector<Output> outputs;
    std::size_t total = 0;
    for (const auto& e : fs::directory_iterator(cloud)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("eps", 0) != 0 && name.rfind("ellipse", 0) != 0 && name != "gnuscript.gnu") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        outputs.push_back({plain / name, ss.str()});
        total += outputs.back().bytes.size();
    }
    plain_write(outputs);

    std::vector<bench::Times> t_tool, t_plain, t_read;
    std::vector<double> ratio;
    auto input = std::make_unique<rom::cloud::CloudInput>();
    for (int r = 0; r < rounds; ++r) {
        bench::Times a, b;
        if (r % 2 == 0) {
            a = bench::timed(tool);
            b = bench::timed([&] { plain_write(outputs); });
        } else {
            b = bench::timed([&] { plain_write(outputs); });
            a = bench::timed(tool);
        }
        t_read.push_back(bench::timed([&] { rom::cloud::read_cloud_input(cloud, *input); }));
        t_tool.push_back(a);
        t_plain.push_back(b);
        ratio.push_back(a.wall / b.wall);
    }
    const double q = median(ratio);
    const bench::Times mt = median(t_tool), mr = median(t_read), mp = median(t_plain);
    std::printf("cloudreel full-size input: %zu output files, %zu bytes, %d rounds\n", outputs.size(), total, rounds);
    std::printf("                                         wall ms    CPU ms\n");
    std::printf("  cloudreel (read, compute, write) median %8.2f  %8.2f\n", 1e3 * mt.wall, 1e3 * mt.cpu);
    std::printf("    of which reading the input    median %8.2f  %8.2f\n", 1e3 * mr.wall, 1e3 * mr.cpu);
    std::printf("  plain write of the same bytes   median %8.2f  %8.2f\n", 1e3 * mp.wall, 1e3 * mp.cpu);
    std::printf("  ratio (median of per-round ratios)    %8.2f x  (target 3x: %s)\n", q, q <= 3.0 ? "met" : "not met");
    fs::remove_all(work);
    return 0;
}
