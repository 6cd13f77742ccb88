// The material point as a host code sees it, through the installed
// interfaces:
//  - integrations per second on one core, per model, for an elastic and a
//    plastic increment;
//  - the batch call on N points with 1, 2, 4, 8 and all threads (speed-up
//    and parallel efficiency against one thread of the same run);
//  - the C batch and the Python batch against the C++ batch on the same
//    points (ratios of times of the same run).
//
//   bench_point [--points N] [--repeat R] [--no-python] MODEL...
//
// Every figure is the best of R timed runs after one untimed run; the
// batch results of every variant are checked bit for bit against one thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

template <class F>
double best_of(F&& f) {
    f();
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = WallClock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

// Calls of one increment per second on this thread: the same increment from
// the same state, repeated for about a tenth of a second per timed run.
double calls_per_second(const Model& model, const double* eps, const std::vector<double>& state) {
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
    const double t = best_of([&] {
        for (int c = 0; c < calls; ++c) model.integrate({eps, 3}, state, out, sig, ctan, ws);
    });
    return calls / t;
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

double cpp_batch(const Model& model, const Points& p, rompoint::ThreadPool& pool, Results& r) {
    return best_of([&] {
        model.integrate_batch(p.strains, p.states, r.states, r.stresses, r.tangents, r.statuses, pool);
    });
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
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--points" && i + 1 < argc) {
            npoints = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-python") {
            python = false;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_point [--points N] [--repeat R] [--no-python] MODEL...\n");
            return 2;
        } else {
            models.push_back(a);
        }
    }
    if (models.empty()) models.push_back(ROM_BENCH_DEFAULT_MODEL);
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("bench_point: %d hardware threads, best of %d runs\n\n", hw, repeat);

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
        const double elastic = calls_per_second(model, small, rest);
        const double plastic = calls_per_second(model, path[15].data(), state);
        int points = 0;
        for (int p = 1; p <= model.phases(); ++p) points += model.sample_points(p);
        const std::string name = fs::path(dir).filename().string();
        std::printf("%-16s %5d %4d+%-4d %6zu %16.0f %16.0f %4d / %d\n", name.c_str(), model.modes(),
                    model.sample_points(1), points - model.sample_points(1), model.state_size(), elastic, plastic,
                    yielding(model, small, rest), yielding(model, path[15].data(), state));
    }

    // The batch on the first model.
    const Model model = Model::load(models[0]);
    const Points p = make_points(model, npoints);
    std::printf("\nbatch of %zu points on %s\n", p.n, fs::path(models[0]).filename().c_str());
    std::printf("%8s %12s %14s %9s %11s %10s\n", "threads", "seconds", "points/s", "speed-up", "efficiency",
                "identical");
    Results one(p);
    double t1 = 0;
    std::vector<int> counts{1, 2, 4, 8};
    if (hw != 8) counts.push_back(hw);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    bool identical = true;  // every variant's results equal one thread's
    for (int t : counts) {
        rompoint::ThreadPool pool(t);
        Results r(p);
        const double s = cpp_batch(model, p, pool, t == 1 ? one : r);
        if (t == 1) t1 = s;
        identical = identical && (t == 1 || r == one);
        std::printf("%8d %12.4f %14.0f %9.2f %10.1f%% %10s\n", t, s, p.n / s, t1 / s, 100.0 * t1 / s / t,
                    t == 1 || r == one ? "yes" : "NO");
    }
    std::size_t failed = 0;
    for (Status s : one.statuses) failed += s != Status::converged;
    std::printf("(%zu points did not converge)\n", failed);

    // The C batch against the C++ batch, all threads, alternating.
    rompoint::ThreadPool pool(hw);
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
    double tc = 1e300, tcpp = 1e300;
    for (int r = 0; r < 3; ++r) {
        tcpp = std::min(tcpp, cpp_batch(model, p, pool, cppres));
        tc = std::min(tc, best_of(c_batch));
    }
    for (std::size_t i = 0; i < p.n; ++i) cres.statuses[i] = static_cast<Status>(cstatus[i]);
    std::printf("\ncall overhead, batch of %zu points on %d threads (best of %d x 3)\n", p.n, hw, repeat);
    std::printf("%-14s %12s %8s %10s\n", "interface", "seconds", "ratio", "identical");
    std::printf("%-14s %12.4f %8.3f %10s\n", "C++", tcpp, 1.0, cppres == one ? "yes" : "NO");
    std::printf("%-14s %12.4f %8.3f %10s\n", "C", tc, tc / tcpp, cres == one ? "yes" : "NO");
    identical = identical && cppres == one && cres == one;
    rompoint_pool_free(cp);
    rompoint_model_free(cm);

    if (python) {
        // The same points from numpy arrays through the module, timed inside
        // Python around the call.
        const fs::path tmp = fs::temp_directory_path() / ("bench_point." + std::to_string(::getpid()));
        fs::create_directories(tmp);
        write_doubles(tmp / "strains.bin", p.strains);
        write_doubles(tmp / "states.bin", p.states);
        const std::string cmd = "PYTHONPATH='" ROM_PYTHON_DIR "' '" ROM_PYTHON "' '" ROM_BENCH_PYTHON_SCRIPT "' '" +
                                models[0] + "' '" + tmp.string() + "' " + std::to_string(repeat) + " " +
                                std::to_string(hw) + " > '" + (tmp / "seconds").string() + "'";
        double tpy = 0;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(tmp / "seconds");
            in >> tpy;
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
            const double tcpp2 = cpp_batch(model, p, pool, cppres);
            const bool same = pres.stresses.size() == one.stresses.size() &&
                              pres.tangents.size() == one.tangents.size() && pres.states.size() == one.states.size() &&
                              pres == one;
            identical = identical && same;
            std::printf("%-14s %12.4f %8.3f %10s\n", "Python", tpy, tpy / std::min(tcpp, tcpp2), same ? "yes" : "NO");
        } else {
            std::printf("%-14s %12s (the module could not be run: %s)\n", "Python", "-", cmd.c_str());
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
