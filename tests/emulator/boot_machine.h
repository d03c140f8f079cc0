// The real MIPS boot image on an emulated 24Kc (Unicorn): a boot monitor of
// our own that sets the registers under test and enters the image, a modelled
// UART, and traces of what the loader does to the caches, CP0 and memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "elf_reader.h"

struct uc_struct;

namespace corvane::emu {

// What the harness loads: the raw image and the symbols of its link.
struct LoaderImage {
    std::vector<uint8_t> raw;  // linked bytes from image_link_addr to image_end
    SymbolTable symbols;       // every symbol of the link
    uint32_t symbol(const std::string& name) const { return symbol_value(symbols, name); }
};

// Register numbers of the o32 ABI.
enum Reg : unsigned {
    at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    s0 = 16, s1, s2, s3, s4, s5, s6, s7,
    t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31,
};

// CP0 register numbers (select 0) of the registers the harness sets and traces.
enum Cp0Reg : unsigned {
    cp0_count = 9, cp0_compare = 11, cp0_status = 12, cp0_cause = 13, cp0_config = 16,
    cp0_watchlo = 18, cp0_watchhi = 19,
};

struct Cp0State {
    uint32_t status = 0, cause = 0, config = 0, count = 0, compare = 0, watchlo = 0, watchhi = 0;
};

// The state the boot monitor leaves at startup's entry. The pre-entry stub
// needs $at and $t9: their values at entry are the stub's.
struct EntryState {
    uint32_t gpr[32];
    uint32_t hi, lo;  // the multiply and divide result registers
    Cp0State cp0;
    EntryState();  // distinct, recognisable values in every register
};

enum class StopAt { boot_main, kernel_entry, end };
enum class WriteWatch {
    hooks,     // a hook on every store: exact, for small boots
    snapshot,  // RAM compared with its first state at the kernel entry or the end: for big boots
};

struct MachineSetup {
    EntryState entry;
    std::optional<uint32_t> run_addr;     // where the image is loaded and entered; default image_load_addr
    std::optional<uint32_t> config_read;  // what startup's read of Config returns (the model fixes
                                          // every bit of Config but K0)
    std::optional<std::vector<uint32_t>> globals_fill;  // RAM under the global-word block at entry
    unsigned uart_busy_polls = 0;         // line-status reads that show THRE clear after each byte
    StopAt stop = StopAt::kernel_entry;   // kernel_entry: stop there; end: run the kernel on
    WriteWatch watch = WriteWatch::hooks;
    uint64_t halt_spins = 10000;          // halt-loop turns to watch after the loop is reached
    bool count_instructions = false;      // from startup to the kernel entry
    uint64_t timeout_us = 600'000'000;    // a guard against a runaway image, not a measurement
};

struct UartAccess {
    bool write;
    uint32_t offset;
    unsigned size;
    uint32_t value;
};

// A cache instruction or a sync, in the order the loader executed them.
struct CacheEvent {
    enum Kind { cache, sync } kind;
    uint32_t op;    // cache operation (0x15, 0x10); sync type
    uint32_t addr;  // effective address of a cache operation
    bool operator==(const CacheEvent&) const = default;
};

// A CP0 write (mtc0) or an ehb, in the order the loader executed them, and
// in startup also a plain no-op (sll $0, $0, 0) that fills no delay slot: the
// pause the set-up places between two CP0 writes.
struct Cp0Event {
    enum Kind { mtc0, ehb, nop } kind;
    uint32_t reg = 0, sel = 0, value = 0;
    bool operator==(const Cp0Event&) const = default;
};

struct StrayWrite {
    uint32_t addr, size, pc;
};

enum class End { boot_main, kernel_entry, halted, kernel_halted, error, timeout };
std::string to_string(End e);

struct RunResult {
    End end = End::error;
    std::string error;                    // the emulator's complaint, when end is error
    uint32_t gpr[32] = {};                // at boot_main's or the kernel's entry
    uint32_t hi = 0, lo = 0;              // likewise
    uint32_t pc = 0;
    Cp0State cp0;                         // likewise
    std::string wire;                     // bytes written to the transmit holding register, up to the kernel entry
    std::string kernel_wire;              // and by the kernel after it
    std::vector<UartAccess> uart;         // every access to the UART page
    unsigned uart_overruns = 0;           // bytes written while THRE was clear
    std::optional<size_t> wire_at_halt;   // wire length when a halt loop was first reached
    uint32_t halt_pc = 0;
    std::vector<CacheEvent> cache;        // up to the kernel entry
    std::vector<Cp0Event> cp0_writes;     // up to the kernel entry
    std::vector<std::pair<uint32_t, uint32_t>> global_writes;  // (address, value), by the loader
    std::vector<StrayWrite> stray_writes; // writes outside the loader's regions, up to the kernel entry
    uint64_t writes_watched = 0;          // stores the hook saw (hooks mode): proves the watch works
    uint64_t instructions = 0;            // startup to the kernel entry, when counted
    uint64_t startup_instructions = 0;    // of those, startup's own: up to boot_main
};

class BootMachine {
public:
    BootMachine(const LoaderImage& image, MachineSetup setup);
    ~BootMachine();
    BootMachine(const BootMachine&) = delete;
    BootMachine& operator=(const BootMachine&) = delete;

    RunResult run();

    // RAM as it stands (after run: as the run left it).
    std::span<const uint8_t> ram(uint32_t addr, size_t size) const;
    uint32_t word(uint32_t addr) const;
    // What RAM held at an address before the image was loaded.
    static uint32_t fill_word(uint32_t addr);

    // The regions the loader may write, as [begin, end) ranges.
    std::vector<std::pair<uint32_t, uint32_t>> writable() const { return writable_; }
    // Compares RAM outside the writable regions with its state before the run.
    std::vector<StrayWrite> compare_with_snapshot() const;
    // For the harness's own test: a store the loader never made.
    void poke(uint32_t addr, uint8_t value);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::vector<std::pair<uint32_t, uint32_t>> writable_;
};

}  // namespace corvane::emu
