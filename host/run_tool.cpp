/*
 * Starts programs with posix_spawnp and waits for them in two ways. The first form collects the
 * output through a pipe until it closes, then reaps the child. The second sends output to a file
 * and polls, so that it can call the watcher and enforce a deadline. Both prepare the redirections
 * and hand them to spawn, which adds stdin and destroys them.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace corvane {

namespace {

// Starts argv with stdin from /dev/null and the actions' other redirections;
// the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Done on success and failure alike, so callers must not use or destroy the actions after this
    // call.
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    return rc == 0 ? pid : -1;
}

int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

int wait_for(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return exit_status(wstatus);
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult result;
    int pipe_fds[2];
    if (argv.empty() || pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec; the copies made by dup2 are not, so the tool keeps just
    // descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = spawn(argv, actions);
    // While the parent held a write end, the read loop would never see end of file.
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        result.output = argv[0] + ": cannot be started";
        return result;
    }
    char buf[4096];
    for (;;) {
        // Reading comes before waiting: a tool that fills the pipe blocks until someone drains it,
        // and would not exit.
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            result.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    result.status = wait_for(pid);
    return result;
}

TimedToolResult run_tool(const std::vector<std::string>& argv, const std::string& output_path, Deadline deadline,
                         const std::function<void(Deadline&)>& watch) {
    TimedToolResult result;
    if (argv.empty()) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1; sharing one open file keeps a single offset, so the
    // two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t pid = spawn(argv, actions);
    if (pid < 0) return result;
    result.started = true;
    for (;;) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            result.status = exit_status(wstatus);
            return result;
        }
        // Called before the deadline test, so an extension made here counts in the same round.
        if (watch) watch(deadline);
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie stays; status keeps its -1.
            wait_for(pid);
            result.killed = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace corvane
