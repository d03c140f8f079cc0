// Booting a boot image (or a kernel) on QEMU's Malta board, with the board's
// FPGA UART captured: the whole system as a user sees it. Every run is bounded:
// QEMU is killed when it has not stopped by the time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct QemuOptions {
    // -icount shift=0,sleep=off: one instruction per virtual nanosecond, so
    // the CP0 Count value at a given point is the same on every run.
    bool icount = false;
    // QEMU is killed after this long, whatever the console shows.
    std::chrono::milliseconds limit{60'000};
    // When the console ends in this text, QEMU runs on for `settle` (so that
    // anything printed after it is seen) and is then killed.
    std::string stop_after;
    std::chrono::milliseconds settle{500};
};

struct QemuRun {
    std::string console;       // every byte the UART sent
    bool board_stopped = false;  // QEMU exited with status 0: the board reset, which -no-reboot ends
    bool killed = false;       // stopped by us: stop_after seen, or the limit reached
    bool timed_out = false;    // the limit was reached
    std::string qemu_output;   // QEMU's own messages
    double seconds = 0;
};

// Boots elf_path on QEMU's Malta board with scripts/qemu-malta.sh: loaded and
// entered by QEMU's boot code, with a0-a3 set and 256 MiB of RAM.
QemuRun run_malta(const std::string& elf_path, const QemuOptions& options = {});

}  // namespace corvane
