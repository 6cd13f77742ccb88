// The material point as a host code sees it, through the installed
// interfaces:
//  - integrations per second on one core, per model, for an elastic and a
//    plastic increment;
//  - the batch call on N points with 1, 2, 4, 8 and all threads this process
//    may run on (its affinity mask), the thread counts in turn in every round:
//    speed-up and parallel efficiency against one thread of the same round,
//    beside those of as many threads that each integrate their share of the
//    points alone (what the cores themselves give);
//  - the C batch against the C++ batch, alternated in this process;
//  - the Python module's batch against the library's own batch on the same
//    numpy arrays, alternated in one Python process (bench_point.py).
//
//   bench_point [--points N] [--repeat R] [--no-python] [--cores K] MODEL...
//
// --cores K first narrows this process's affinity mask to K of its cores
// (as taskset would). Each figure is the median of R rounds after one untimed
// run, wall time with the process's CPU time beside it: on a machine busy
// with other work, CPU time short of threads x wall time is time the threads
// waited for a core. The batch results of every variant are checked bit for
// bit against one thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/timing.h"
#include "toolkit/clock.h"
#include "reduced/driver.h"
#include "rompoint/rompoint.h"
#include "rompoint/rompoint.hpp"

namespace fs = std::filesystem;
using rom::seconds_since;
using rom::WallClock;
using rompoint::Model;
using rompoint::Status;

namespace {

int repeat = 5;

// Median wall and CPU time of R runs after one untimed run.
template <class F>
bench::Times median_of(F&& f) {
    f();
    std::vector<bench::Times> t;
    for (int r = 0; r < repeat; ++r) t.push_back(bench::timed(f));
    return bench::median(t);
}

// Calls of one increment per second on this thread (wall and CPU time): the
// same increment from the same state, repeated for about a tenth of a second
// per timed run.
bench::Times calls_per_second(const Model& model, const double* eps, const std::vector<double>& state) {
    rompoint::Workspace ws(model);
    std::vector<double> out(state.size());
    double sig[3], ctan[9];
    if (model.integrate({eps, 3}, state, out, sig, ctan, ws) != Status::converged) {
        std::fprintf(stderr, "bench_point: the increment does not converge: %s\n", ws.message());
        std::exit(1);
    }
    int calls = 1;
    for (auto t0 = WallClock::now(); seconds_since(t0) < 0.02; calls *= 2)
        for (int c = 0; c < calls; ++c) model.integrate({eps, 3}, state, out, sig, ctan, ws);
    calls = std::max(1, calls * 5);  // about 0.1 s
    const bench::Times t = median_of([&] {
        for (int c = 0; c < calls; ++c) model.integrate({eps, 3}, state, out, sig, ctan, ws);
    });
    return {calls / t.wall, calls / t.cpu};
}

// Sample points whose accumulated plastic strain grows in the increment.
int yielding(const Model& model, const double* eps, const std::vector<double>& state) {
    rompoint::Workspace ws(model);
    std::vector<double> out(state.size());
    double sig[3], ctan[9];
    model.integrate({eps, 3}, state, out, sig, ctan, ws);
    int n = 0;
    for (std::size_t i = static_cast<std::size_t>(model.modes()) + 6; i < state.size(); i += 7) n += out[i] > state[i];
    return n;
}

struct Points {
    std::size_t n = 0, k = 0;
    std::vector<double> strains, states;
};

// n points, each one increment of the driver's path, scaled by one of 11
// factors, from the state the point reached along it: elastic, plastic and
// unloading increments mixed as in a structure.
Points make_points(const Model& model, std::size_t n) {
    const auto path = rom::driver_strain_path();
    const std::size_t k = model.state_size(), stages = 80 * 11;
    std::vector<double> stage_eps(3 * stages), stage_state(k * stages), state(k);
    rompoint::Workspace ws(model);
    for (int f = 0; f < 11; ++f) {
        const double scale = 0.5 + 0.1 * f;
        model.initial_state(state);
        for (int s = 0; s < 80; ++s) {
            const std::size_t j = static_cast<std::size_t>(f * 80 + s);
            const double e[3] = {scale * path[s][0], scale * path[s][1], scale * path[s][2]};
            std::copy(e, e + 3, stage_eps.begin() + static_cast<std::ptrdiff_t>(3 * j));
            std::copy(state.begin(), state.end(), stage_state.begin() + static_cast<std::ptrdiff_t>(k * j));
            double sig[3], ctan[9];
            model.integrate(e, state, state, sig, ctan, ws);
        }
    }
    Points p{n, k, std::vector<double>(3 * n), std::vector<double>(k * n)};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i * 7919) % stages;
        std::copy_n(stage_eps.begin() + static_cast<std::ptrdiff_t>(3 * j), 3,
                    p.strains.begin() + static_cast<std::ptrdiff_t>(3 * i));
        std::copy_n(stage_state.begin() + static_cast<std::ptrdiff_t>(k * j), k,
                    p.states.begin() + static_cast<std::ptrdiff_t>(k * i));
    }
    return p;
}

struct Results {
    std::vector<double> stresses, tangents, states;
    std::vector<Status> statuses;
    explicit Results(const Points& p)
        : stresses(3 * p.n), tangents(9 * p.n), states(p.k * p.n), statuses(p.n) {}
    bool operator==(const Results& o) const {
        return std::memcmp(stresses.data(), o.stresses.data(), 8 * stresses.size()) == 0 &&
               std::memcmp(tangents.data(), o.tangents.data(), 8 * tangents.size()) == 0 &&
               std::memcmp(states.data(), o.states.data(), 8 * states.size()) == 0 && statuses == o.statuses;
    }
};

void cpp_batch(const Model& model, const Points& p, rompoint::ThreadPool& pool, Results& r) {
    model.integrate_batch(p.strains, p.states, r.states, r.stresses, r.tangents, r.statuses, pool);
}

// The machine's own reference for t threads: t threads started for the call,
// each integrating a contiguous t-th of the points alone (a pool of one
// thread each), nothing shared but the model.
void alone_batch(const Model& model, const Points& p, std::vector<std::unique_ptr<rompoint::ThreadPool>>& singles,
                 Results& r) {
    const std::size_t t = singles.size(), k = p.k;
    const auto part = [&](std::size_t i) {
        const std::size_t a = p.n * i / t, n = p.n * (i + 1) / t - a;
        model.integrate_batch(std::span(p.strains).subspan(3 * a, 3 * n), std::span(p.states).subspan(k * a, k * n),
                              std::span(r.states).subspan(k * a, k * n), std::span(r.stresses).subspan(3 * a, 3 * n),
                              std::span(r.tangents).subspan(9 * a, 9 * n), std::span(r.statuses).subspan(a, n),
                              *singles[i]);
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < t; ++i) threads.emplace_back(part, i);
    part(0);
    for (std::thread& th : threads) th.join();
}

std::vector<double> read_doubles(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<double> v(static_cast<std::size_t>(fs::file_size(file)) / 8);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(8 * v.size()));
    return v;
}

void write_doubles(const fs::path& file, const std::vector<double>& v) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(8 * v.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t npoints = 100000;
    bool python = true;
    int cores = 0;
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--points" && i + 1 < argc) {
            npoints = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--cores" && i + 1 < argc) {
            cores = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-python") {
            python = false;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_point [--points N] [--repeat R] [--no-python] [--cores K] MODEL...\n");
            return 2;
        } else {
            models.push_back(a);
        }
    }
    if (models.empty()) models.push_back(ROM_BENCH_DEFAULT_MODEL);
    if (cores > 0) {  // the first K cores of the mask this process was given
        cpu_set_t set, mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
        for (int c = 0, kept = 0; c < CPU_SETSIZE && kept < cores; ++c)
            if (CPU_ISSET(c, &set)) CPU_SET(c, &mine), ++kept;
        if (sched_setaffinity(0, sizeof mine, &mine) != 0) {
            std::perror("bench_point: sched_setaffinity");
            return 1;
        }
    }
    const int usable = bench::usable_cores();
    // The library's default pool must follow the mask too.
    const int pool_default = rompoint::ThreadPool().threads();
    std::printf("bench_point: %d of %d hardware threads usable (affinity mask), the library's default pool %d; "
                "median of %d rounds, wall and CPU time\n\n",
                usable, bench::hardware_threads(), pool_default, repeat);
    bool identical = true;  // every variant's results equal one thread's
    if (pool_default != usable) {
        std::printf("bench_point: the default pool does not follow the affinity mask\n");
        identical = false;
    }

    const auto path = rom::driver_strain_path();
    std::printf("%-16s %5s %9s %6s %16s %16s %10s\n", "model", "modes", "points", "state", "elastic calls/s",
                "plastic calls/s", "yielding");
    for (const std::string& dir : models) {
        const Model model = Model::load(dir);
        std::vector<double> rest(model.state_size()), state(model.state_size());
        model.initial_state(rest);
        state = rest;
        rompoint::Workspace ws(model);
        for (int s = 0; s < 15; ++s) {
            double sig[3], ctan[9];
            model.integrate(path[s], state, state, sig, ctan, ws);
        }
        // A quarter of the first increment: every sample point stays elastic.
        const double small[3] = {0.25 * path[0][0], 0.25 * path[0][1], 0.25 * path[0][2]};
        const bench::Times elastic = calls_per_second(model, small, rest);
        const bench::Times plastic = calls_per_second(model, path[15].data(), state);
        int points = 0;
        for (int p = 1; p <= model.phases(); ++p) points += model.sample_points(p);
        const std::string name = fs::path(dir).filename().string();
        std::printf("%-16s %5d %4d+%-4d %6zu %16.0f %16.0f %4d / %d\n", name.c_str(), model.modes(),
                    model.sample_points(1), points - model.sample_points(1), model.state_size(), elastic.wall,
                    plastic.wall, yielding(model, small, rest), yielding(model, path[15].data(), state));
        std::printf("%-16s %5s %9s %6s %16.0f %16.0f\n", "  per CPU second", "", "", "", elastic.cpu, plastic.cpu);
    }

    // The batch on the first model: every thread count once per round, the
    // order reversed every other round, so that a change of the machine's
    // load falls on all of them.
    const Model model = Model::load(models[0]);
    const Points p = make_points(model, npoints);
    std::vector<int> counts;
    for (int t : {1, 2, 4, 8})
        if (t <= usable) counts.push_back(t);
    counts.push_back(usable);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::vector<std::unique_ptr<rompoint::ThreadPool>> pools;
    std::vector<std::vector<std::unique_ptr<rompoint::ThreadPool>>> singles;
    std::vector<Results> res, res_alone;
    for (int t : counts) {
        pools.push_back(std::make_unique<rompoint::ThreadPool>(t));
        singles.emplace_back();
        for (int i = 0; i < t; ++i) singles.back().push_back(std::make_unique<rompoint::ThreadPool>(1));
        res.emplace_back(p);
        res_alone.emplace_back(p);
        cpp_batch(model, p, *pools.back(), res.back());  // untimed
        alone_batch(model, p, singles.back(), res_alone.back());
    }
    const std::size_t nc = counts.size();
    std::vector<std::vector<bench::Times>> times(nc), times_alone(nc);
    std::vector<std::vector<double>> speedup(nc), speedup_alone(nc);
    for (int r = 0; r < repeat; ++r) {
        std::vector<bench::Times> round(nc), round_alone(nc);
        for (std::size_t j = 0; j < nc; ++j) {
            const std::size_t c = r % 2 ? nc - 1 - j : j;
            const auto pooled = [&] { round[c] = bench::timed([&] { cpp_batch(model, p, *pools[c], res[c]); }); };
            const auto alone = [&] {
                round_alone[c] = bench::timed([&] { alone_batch(model, p, singles[c], res_alone[c]); });
            };
            if (r % 2) alone(), pooled();
            else pooled(), alone();
        }
        for (std::size_t c = 0; c < nc; ++c) {
            times[c].push_back(round[c]);
            times_alone[c].push_back(round_alone[c]);
            speedup[c].push_back(round[0].wall / round[c].wall);
            speedup_alone[c].push_back(round[0].wall / round_alone[c].wall);
        }
    }
    const Results& one = res[0];
    std::printf("\nbatch of %zu points on %s, the thread counts alternated (median of %d rounds)\n", p.n,
                fs::path(models[0]).filename().c_str(), repeat);
    std::printf("%8s %10s %10s %9s %14s %9s %11s %10s %16s\n", "threads", "wall s", "CPU s", "CPU/wall", "points/s",
                "speed-up", "efficiency", "identical", "alone: effic.");
    const bench::Times m1 = bench::median(times[0]);
    for (std::size_t c = 0; c < nc; ++c) {
        const bench::Times m = bench::median(times[c]);
        const double su = bench::median(speedup[c]);
        const bool same = (c == 0 || res[c] == one) && res_alone[c] == one;
        identical = identical && same;
        std::printf("%8d %10.4f %10.4f %9.2f %14.0f %9.2f %10.1f%% %10s %15.1f%%\n", counts[c], m.wall, m.cpu,
                    m.cpu / m.wall, p.n / m.wall, su, 100.0 * su / counts[c], same ? "yes" : "NO",
                    100.0 * bench::median(speedup_alone[c]) / counts[c]);
    }
    std::size_t failed = 0;
    for (Status s : one.statuses) failed += s != Status::converged;
    std::printf("(%zu points did not converge; CPU/wall: cores the threads kept busy; CPU s against one thread's "
                "%.4f: the work the threads added; alone: t threads each on a t-th of the points without the pool, "
                "in turn with it, against the same one-thread run: what the cores give)\n",
                failed, m1.cpu);

    // The C batch against the C++ batch, all usable threads, alternated.
    const int hw = usable;
    rompoint::ThreadPool& pool = *pools.back();
    rompoint_model* cm = nullptr;
    rompoint_pool* cp = nullptr;
    if (rompoint_model_load(models[0].c_str(), &cm) != ROMPOINT_CONVERGED || rompoint_pool_new(hw, &cp) != 0) {
        std::fprintf(stderr, "bench_point: %s\n", rompoint_message());
        return 1;
    }
    Results cres(p), cppres(p);
    std::vector<int> cstatus(p.n);
    const auto c_batch = [&] {
        rompoint_integrate_batch(cm, cp, static_cast<long>(p.n), p.strains.data(), p.states.data(), cres.states.data(),
                                 cres.stresses.data(), cres.tangents.data(), cstatus.data());
    };
    const auto cxx_batch = [&] { cpp_batch(model, p, pool, cppres); };
    c_batch();
    cxx_batch();
    std::vector<bench::Times> tc, tcpp;
    std::vector<double> ratio;
    for (int r = 0; r < repeat; ++r) {
        bench::Times a, b;
        if (r % 2 == 0) {
            a = bench::timed(cxx_batch);
            b = bench::timed(c_batch);
        } else {
            b = bench::timed(c_batch);
            a = bench::timed(cxx_batch);
        }
        tcpp.push_back(a);
        tc.push_back(b);
        ratio.push_back(b.wall / a.wall);
    }
    for (std::size_t i = 0; i < p.n; ++i) cres.statuses[i] = static_cast<Status>(cstatus[i]);
    const bench::Times mcpp = bench::median(tcpp), mc = bench::median(tc);
    std::printf("\ncall overhead, batch of %zu points on %d threads, alternated (median of %d rounds)\n", p.n, hw,
                repeat);
    std::printf("%-26s %10s %10s %8s %10s\n", "interface", "wall s", "CPU s", "ratio", "identical");
    std::printf("%-26s %10.4f %10.4f %8.3f %10s\n", "C++", mcpp.wall, mcpp.cpu, 1.0, cppres == one ? "yes" : "NO");
    std::printf("%-26s %10.4f %10.4f %8.3f %10s\n", "C", mc.wall, mc.cpu, bench::median(ratio),
                cres == one ? "yes" : "NO");
    identical = identical && cppres == one && cres == one;
    rompoint_pool_free(cp);
    rompoint_model_free(cm);

    if (python) {
        // In one Python process: the module's batch from numpy arrays and the
        // library's batch itself on the same arrays, alternated.
        const fs::path tmp = fs::temp_directory_path() / ("bench_point." + std::to_string(::getpid()));
        fs::create_directories(tmp);
        write_doubles(tmp / "strains.bin", p.strains);
        write_doubles(tmp / "states.bin", p.states);
        const std::string cmd = "PYTHONPATH='" ROM_PYTHON_DIR "' '" ROM_PYTHON "' '" ROM_BENCH_PYTHON_SCRIPT "' '" +
                                models[0] + "' '" + tmp.string() + "' " + std::to_string(repeat) + " " +
                                std::to_string(hw) + " '" ROM_LIBROMPOINT "' > '" + (tmp / "seconds").string() + "'";
        bench::Times tpy, tlib;
        double pratio = 0;
        std::string word;
        bool ran = std::system(cmd.c_str()) == 0;
        if (ran) {
            std::ifstream in(tmp / "seconds");
            ran = in >> word >> tpy.wall >> tpy.cpu >> word >> tlib.wall >> tlib.cpu >> word >> pratio && word == "ratio";
        }
        if (ran) {
            Results pres(p);
            pres.stresses = read_doubles(tmp / "stresses.bin");
            pres.states = read_doubles(tmp / "new_states.bin");
            pres.tangents = read_doubles(tmp / "tangents.bin");
            pres.statuses = one.statuses;
            // A failed point's stress and tangent are left unwritten.
            for (std::size_t i = 0; i < p.n && pres.stresses.size() == 3 * p.n && pres.tangents.size() == 9 * p.n; ++i)
                if (one.statuses[i] != Status::converged) {
                    std::copy_n(one.stresses.begin() + static_cast<std::ptrdiff_t>(3 * i), 3,
                                pres.stresses.begin() + static_cast<std::ptrdiff_t>(3 * i));
                    std::copy_n(one.tangents.begin() + static_cast<std::ptrdiff_t>(9 * i), 9,
                                pres.tangents.begin() + static_cast<std::ptrdiff_t>(9 * i));
                }
            const bool same = pres.stresses.size() == one.stresses.size() &&
                              pres.tangents.size() == one.tangents.size() && pres.states.size() == one.states.size() &&
                              pres == one;
            identical = identical && same;
            std::printf("in one Python process, alternated:\n");
            std::printf("%-26s %10.4f %10.4f %8.3f %10s\n", "  library batch (C entry)", tlib.wall, tlib.cpu, 1.0, "");
            std::printf("%-26s %10.4f %10.4f %8.3f %10s\n", "  Python module", tpy.wall, tpy.cpu, pratio,
                        same ? "yes" : "NO");
        } else {
            std::printf("%-26s %10s (the module could not be run: %s)\n", "Python", "-", cmd.c_str());
            identical = false;
        }
        fs::remove_all(tmp);
    }
    std::printf("\nelastic: a quarter of the driver's first increment from rest; plastic: its 16th (loading) from "
                "the state of 15 increments; calls/s on one thread; yielding: sample points whose plastic strain grows in "
                "the elastic / the plastic increment.\n");
    if (!identical) std::printf("bench_point: results differ between the variants\n");
    return identical ? 0 : 1;
}
