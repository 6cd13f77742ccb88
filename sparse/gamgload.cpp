/*
 * Forwards the gamg functions to entry points looked up in a shared library. Every call that needs
 * the library goes through module(), which fills one table for the process and hands out the same
 * one afterwards. start_gamg_service() must come before serve_gamg() and end_gamg_service(): it
 * sets the flag they test, and without a rank of 0 or more they do nothing.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "sparse/gamg.h"
#include "toolkit/error.h"

// The solver itself is the module libromgamg.so (gamg.cpp), opened here on
// first use: a program that never solves with it does not load PETSc and MPI
// (some 80 libraries, a fifth of a second at every start).
namespace rom::sparse {

namespace {

struct Module {
    Solver* (*make)(const GamgOptions*) = nullptr;
    void (*reason)(int, std::string*) = nullptr;
    int (*start)() = nullptr;
    void (*serve)() = nullptr;
    void (*end)() = nullptr;
};

/// The module beside the program, else where the build put it.
const Module& module() {
    static Module m;
    static std::once_flag once;
    static std::string failed;
    std::call_once(once, [] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        void* h = nullptr;
        std::string tried;
        // Where the program's own path cannot be read, the first candidate is empty and skipped,
        // which leaves the build's path.
        for (const std::filesystem::path& p : {ec ? std::filesystem::path() : exe.parent_path() / "libromgamg.so",
                                               std::filesystem::path(ROM_GAMG_MODULE)}) {
            if (p.empty()) continue;
            // RTLD_NOW resolves the library's functions here, so a missing one fails this attempt
            // instead of a later call.
            h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (h) break;
            const char* e = dlerror();
            tried += std::string(tried.empty() ? "" : "; ") + (e ? e : p.string());
        }
        if (!h) {
            failed = "gamg: the solver's module could not be loaded: " + tried;
            return;
        }
        m.make = reinterpret_cast<Solver* (*)(const GamgOptions*)>(dlsym(h, "rom_gamg_make"));
        m.reason = reinterpret_cast<void (*)(int, std::string*)>(dlsym(h, "rom_gamg_reason"));
        m.start = reinterpret_cast<int (*)()>(dlsym(h, "rom_gamg_start_service"));
        m.serve = reinterpret_cast<void (*)()>(dlsym(h, "rom_gamg_serve"));
        m.end = reinterpret_cast<void (*)()>(dlsym(h, "rom_gamg_end_service"));
        if (!m.make || !m.reason || !m.start || !m.serve || !m.end) {
            m = Module();
            failed = "gamg: the solver's module lacks its entry points";
        }
    });
    // Tested outside call_once: the lambda returns normally on failure and does not run again, so
    // later callers must meet the stored message too.
    if (!failed.empty()) fail_stop(failed);
    return m;
}

// PMI_SIZE counts only where the other variable is unset; a text that is not a number reads as 0,
// hence false.
bool under_mpirun() {
    const char* size = std::getenv("OMPI_COMM_WORLD_SIZE");
    if (size == nullptr) size = std::getenv("PMI_SIZE");
    return size != nullptr && std::atoi(size) > 1;
}

bool started = false;  // the service started (this process under mpirun)

}  // namespace

std::unique_ptr<Solver> make_gamg_solver(const GamgOptions& opts) {
    // Written as a negation so that a tolerance that is not a number is refused too.
    if (!(opts.rtol > 0 && opts.rtol < 1)) fail_input("gamg: the relative tolerance must lie between 0 and 1");
    if (opts.max_iter < 1) fail_input("gamg: at least one iteration");
    return std::unique_ptr<Solver>(module().make(&opts));
}

std::string petsc_reason(int reason) {
    std::string name;
    module().reason(reason, &name);
    return name;
}

int start_gamg_service() {
    if (!under_mpirun()) return -1;
    const int rank = module().start();
    started = rank >= 0;
    return rank;
}

void serve_gamg() {
    if (started) module().serve();
}

void end_gamg_service() {
    if (started) module().end();
}

}  // namespace rom::sparse
