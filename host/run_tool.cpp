#include "run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "signal_cleanup.h"

extern char** environ;

namespace corvane {

namespace {

// Starts argv with stdin from /dev/null and the actions' other redirections,
// and makes it the running tool; the pid, or -1. The signals are held while
// the pid is not yet known, and the child starts with the mask of before.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SignalsHeld held;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &held.previous_mask());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    set_running_tool(pid);
    return pid;
}

int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// Whether the tool has ended (waiting for it when `block`), without reaping it:
// until it is reaped its pid names no other process.
bool ended(pid_t pid, bool block) {
    siginfo_t info{};
    for (;;) {
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0) return info.si_pid == pid;
        if (errno != EINTR) return true;  // nothing to wait for; reap() finds out
    }
}

// Reaps the ended tool and forgets it as the running one, with the signals
// held: the cleanup handler never kills a pid that has been reaped.
int reap(pid_t pid) {
    SignalsHeld held;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    set_running_tool(0);
    return exit_status(wstatus);
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult result;
    int pipe_fds[2];
    if (argv.empty() || pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = spawn(argv, actions);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        result.output = argv[0] + ": cannot be started";
        return result;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            result.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    ended(pid, true);
    result.status = reap(pid);
    return result;
}

TimedToolResult run_tool(const std::vector<std::string>& argv, const std::string& output_path, Deadline deadline,
                         const std::function<void(Deadline&)>& watch) {
    TimedToolResult result;
    if (argv.empty()) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t pid = spawn(argv, actions);
    if (pid < 0) return result;
    result.started = true;
    for (;;) {
        if (ended(pid, false)) {
            result.status = reap(pid);
            return result;
        }
        if (watch) watch(deadline);
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            reap(pid);
            result.killed = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace corvane
