#include "signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A registration's slot: free, being filled in, or armed (the only state the
// handler acts on). The handler reads a slot's path only once it sees it armed.
enum : int { kFree, kFilling, kArmed };
struct Slot {
    std::atomic<int> state{kFree};
    RemovedOnSignal::Kind kind = RemovedOnSignal::Kind::file;
    char path[PATH_MAX] = {};
};

// A few temporaries live at one time: a link's folder, a file written inside
// it, the output's temporary file.
Slot g_slots[16];
std::atomic<bool> g_installed{false};
std::atomic<pid_t> g_tool{0};

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// Removes the folder's entries and then the folder. getdents64 is the system
// call itself, unlike opendir/readdir, which allocate; what a running tool
// could still add was stopped before this runs.
void remove_folder(const char* path) {
    for (int pass = 0; pass < 3; ++pass) {
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        alignas(8) char buf[4096];
        for (ssize_t n; (n = getdents64(fd, buf, sizeof buf)) > 0;) {
            for (ssize_t off = 0; off < n;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
                const char* name = d->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    unlinkat(fd, name, d->d_type == DT_DIR ? AT_REMOVEDIR : 0);
                off += d->d_reclen;
            }
        }
        close(fd);
        if (rmdir(path) == 0 || errno != ENOTEMPTY) return;
    }
}

extern "C" void on_cleanup_signal(int sig) {
    const int saved_errno = errno;
    const pid_t tool = g_tool.load();
    if (tool > 0) {
        kill(tool, SIGKILL);
        while (waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (Slot& s : g_slots) {
        if (s.state.load() != kArmed) continue;
        if (s.kind == RemovedOnSignal::Kind::file) unlink(s.path);
        else remove_folder(s.path);
    }
    // SA_RESETHAND put back the default action; the signal, held while the
    // handler runs, ends the program as soon as it returns.
    raise(sig);
    errno = saved_errno;
}

}  // namespace

void remove_temporaries_on_signals() {
    if (g_installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = on_cleanup_signal;
    action.sa_mask = cleanup_signals();
    action.sa_flags = SA_RESETHAND;
    for (int s : kSignals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

SignalsHeld::SignalsHeld() {
    const sigset_t set = cleanup_signals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void RemovedOnSignal::arm(const std::string& path, Kind kind) {
    disarm();
    if (!g_installed.load() || path.size() >= PATH_MAX) return;
    for (int i = 0; i < int(std::size(g_slots)); ++i) {
        Slot& s = g_slots[i];
        int expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.kind = kind;
        s.state.store(kArmed);
        slot_ = i;
        return;
    }
}

void RemovedOnSignal::disarm() {
    if (slot_ < 0) return;
    g_slots[slot_].state.store(kFree);
    slot_ = -1;
}

void set_running_tool(pid_t pid) { g_tool.store(pid); }

}  // namespace corvane
