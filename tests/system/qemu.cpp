#include "qemu.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

#include "qemu_paths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace corvane {

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "corvane-qemu-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
    path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

QemuRun run_malta(const std::string& elf_path, const QemuOptions& options) {
    TempDir dir;
    const fs::path console = dir.path / "console", output = dir.path / "qemu-output";
    // The same command line as a user's boot: scripts/qemu-malta.sh, which
    // execs QEMU (so the process to wait for and kill is QEMU itself).
    std::vector<std::string> argv = {"/bin/bash", CORVANE_QEMU_MALTA, elf_path, "file:" + console.string()};
    if (options.icount) argv.insert(argv.end(), {"-icount", "shift=0,sleep=off"});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + CORVANE_QEMU_MALTA);

    QemuRun run;
    int wstatus = 0;
    std::optional<std::chrono::steady_clock::time_point> stop_at;
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        const auto now = std::chrono::steady_clock::now();
        if (!stop_at && !options.stop_after.empty() && ends_with(read_text(console), options.stop_after))
            stop_at = now + options.settle;
        run.timed_out = now - start >= options.limit;
        if (run.timed_out || (stop_at && now >= *stop_at)) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            run.killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.board_stopped = !run.killed && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    run.console = read_text(console);
    run.qemu_output = read_text(output);
    return run;
}

}  // namespace corvane
