// The console's machine port for host tests: a 16550 that can hold THRE busy
// and records every register access, and a fatal stop that returns control to
// the test instead of looping for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

// Every bit but THRE: a poll that tested any other bit would take it for ready.
constexpr uint32_t LSR_BUSY = 0xffffffdf;
constexpr uint32_t LSR_READY = 0x00000020;

struct FakeUart {
    int busy_polls_after_store = 0;  // and after every store
    std::vector<uint32_t> thr;       // words stored to THR, in order
    std::string trace;               // "busy ", "ready ", "thr=0x00000041 " per access

    int busy_left = 0;
    void reset(int first, int after_store);
    std::string wire() const;  // the low bytes of the THR words
};

extern FakeUart fake_uart;

// Thrown by console_fatal_stop in place of its endless loop; on_fatal_stop runs
// first, while the caller's frame is still there to look at.
struct FatalStop {};
extern std::function<void()> on_fatal_stop;

}  // namespace corvane::test

namespace corvane::test {

// A byte string as a test name shows it: printable ASCII as is, other bytes as
// \xNN, long ones cut with their length.
std::string shown(const std::string& bytes);

}  // namespace corvane::test
