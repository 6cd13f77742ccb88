#pragma once
// Running a real program beside the test: started in a folder with its
// standard output on a descriptor (a pipe the test holds), waited for,
// stopped or killed while it writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace romtest::proc {

/// Starts `exe` (a file in bin_dir(), or an absolute path) in `cwd` with
/// `args`, standard input from `in`, standard output on `out` and standard
/// error into `err`.
inline pid_t start(const std::string& exe_name, const std::filesystem::path& cwd, const std::vector<std::string>& args,
                   const std::filesystem::path& in, int out, const std::filesystem::path& err) {
    const std::string exe = std::filesystem::path(exe_name).is_absolute() ? exe_name : (bin_dir() / exe_name).string();
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        const int i = ::open(in.c_str(), O_RDONLY), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || e < 0) ::_exit(121);
        ::dup2(i, 0);
        ::dup2(e, 2);
        ::dup2(out, 1);
        ::close(i);
        ::close(e);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

/// The exit status, or 1000 + the signal that ended it.
inline int wait_status(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : -1;
}

/// A pipe that nobody reads yet, one page large: a program writing its
/// console into it blocks there, in the middle of its run.
inline int blocking_pipe(int& read_end) {
    int p[2];
    // Neither end is inherited past exec: the program's standard output is
    // the only writer, and the test the only reader.
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    ::fcntl(p[1], F_SETPIPE_SZ, 4096);
    read_end = p[0];
    return p[1];
}

/// Reads `fd` to its end and closes it (the program goes on to its end).
inline void drain(int fd) {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
}

/// Lines of a growing file once it has stopped growing for a while (the
/// program blocks on its console); 0 if it never appears.
inline std::size_t settled_lines(const std::filesystem::path& f) {
    std::size_t last = 0;
    int still = 0;
    for (int i = 0; i < 400 && still < 4; ++i) {
        ::usleep(50000);
        const std::size_t n = std::filesystem::exists(f) ? lines_of(read_file(f)).size() : 0;
        still = n == last && n > 0 ? still + 1 : 0;
        last = n;
    }
    return last;
}

}  // namespace romtest::proc
