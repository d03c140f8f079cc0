// Temporary files and folders that a program ended by SIGINT, SIGTERM or SIGHUP
// removes on its way out. A program opts in with remove_temporaries_on_signals();
// until then the registrations below cost nothing and do nothing. SIGKILL
// cannot be caught: what it interrupts stays behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <string>

namespace corvane {

// Installs the handler for SIGINT, SIGTERM and SIGHUP (each one that is not
// ignored, so that a program started with the signal ignored keeps it so). The
// handler kills and reaps the tool that is running (run_tool), removes every
// registered temporary and ends the program by the same signal, with the
// default action. It uses only async-signal-safe calls.
void remove_temporaries_on_signals();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: a temporary made and
// registered under it is never left made but not yet registered.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    // The mask that was in force before, for a child that must not inherit the hold.
    const sigset_t& previous_mask() const { return previous_; }

private:
    sigset_t previous_;
};

// While it is armed, the handler removes `path`: a file, or a folder with the
// files in it (one level deep, as the temporary folders are). Make the path
// and arm the object under one SignalsHeld.
class RemovedOnSignal {
public:
    enum class Kind { file, folder };
    RemovedOnSignal() = default;
    ~RemovedOnSignal() { disarm(); }
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

    void arm(const std::string& path, Kind kind);
    void disarm();

private:
    int slot_ = -1;
};

// The tool that is running, which the handler kills (SIGKILL) and reaps before
// it removes anything, so that nothing writes into a folder being removed;
// 0 for none.
void set_running_tool(pid_t pid);

}  // namespace corvane
