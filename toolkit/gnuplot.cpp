/*
 * Runs gnuplot as a child process in the picture's directory and judges the run by its exit status
 * and by the picture it leaves. The old picture is removed first, so the file found at the end
 * must come from this run. Only a spawn that reports ENOENT returns false; other failures end in
 * `fail_input`.
 */
#include "toolkit/gnuplot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/error.h"

extern char** environ;

namespace rom {

bool run_gnuplot(const std::filesystem::path& dir, const std::string& script, const std::string& png) {
    const std::filesystem::path target = dir / png;
    std::error_code ec;
    std::filesystem::remove(target, ec);  // no picture of an earlier run survives a failed one

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // An empty path cannot be changed into, so it stands for the current directory.
    const std::string where = dir.empty() ? std::string(".") : dir.string();
    posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
    // argv takes pointers to mutable characters, hence the local copies.
    std::string prog = "gnuplot", arg = script;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) return false;
    if (rc != 0) fail_input(png + ": cannot start gnuplot: " + std::strerror(rc));
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) fail_input(png + ": waiting for gnuplot failed: " + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail_input(png + ": gnuplot " + script + " failed (" +
                   (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status))) +
                   ")");
    // Exit status 0 is not enough: a missing or empty file counts as a failure too.
    if (!std::filesystem::is_regular_file(target, ec) || std::filesystem::file_size(target, ec) == 0)
        fail_input(png + ": gnuplot " + script + " drew no picture");
    return true;
}

}  // namespace rom
