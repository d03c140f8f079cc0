/*
 * Runs a linked loader image on an emulated big-endian MIPS32 machine and records what it does.
 * The constructor takes addresses from the image's symbols, fills and snapshots the modelled RAM,
 * writes a stub that sets the entry state, and places hooks. run() starts at the stub; the hooks
 * share one Impl, log into its result and stop the emulation at boot_main, at the kernel entry or
 * in a halt loop. Two flags tell startup, the loader's main part and the kernel apart, because one
 * address can hold code of more than one of them. On request run() then resumes in the kernel.
 */
#include "boot_machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "big_endian.h"
#include "lzma_decoder.h"
#include "stream.h"

namespace corvane::emu {

std::string to_string(End e) {
    switch (e) {
        case End::boot_main: return "boot_main";
        case End::kernel_entry: return "kernel_entry";
        case End::halted: return "halted";
        case End::kernel_halted: return "kernel_halted";
        case End::error: return "error";
        case End::timeout: return "timeout";
    }
    // Reached only by a value that has no case above.
    return "?";
}

EntryState::EntryState() {
    // The register's number stands in both low bytes, so a leftover value shows where it came
    // from: register 5 starts as 0xc0de0505.
    for (unsigned i = 0; i < 32; ++i) gpr[i] = 0xc0de0000u | i << 8 | i;
    gpr[0] = 0;
    gpr[sp] = 0x8badf00c;
    gpr[ra] = 0x0badc0de;
    hi = 0x41c0de41;
    lo = 0x10c0de10;
    // Every bit the model lets software write, set, so that clearing shows.
    cp0 = {.status = 0x00400004,
           .cause = 0x08c00300,
           .config = 0x80000082,
           .count = 0x7fffff00,
           .compare = 0x12345678,
           .watchlo = 0x12345678,
           .watchhi = 0x40ff0ff8};
}

namespace {

// The first 64 MiB of RAM, through KSEG0; the stub lives in a page of its own
// well away from it.
constexpr uint32_t ram_base = 0x80000000;
// Exclusive: the first address past the modelled RAM.
constexpr uint32_t ram_end = 0x84000000;
constexpr uint32_t stub_base = 0x9f000000;
constexpr uint32_t stub_size = 0x1000;
// The stub page has three parts: the entry stub at its start, the CP0 dump code at 0x400 and the
// dumped values at 0x800. The stub is 32 words, or 128 bytes, long and so ends well before the
// dump code.
constexpr uint32_t dump_code = stub_base + 0x400;
constexpr uint32_t dump_area = stub_base + 0x800;
constexpr uint32_t page_mask = 0xfffff000;

// The few MIPS32 encodings the stub and the dump need.
uint32_t lui(unsigned rt, uint32_t v) { return 0x3c000000u | rt << 16 | v >> 16; }
// Takes the low half of `v`, as lui takes the high half, so the pair loads any 32-bit constant:
// 0x9f000800 is split into 0x9f00 and 0x0800.
uint32_t ori(unsigned rt, unsigned rs, uint32_t v) { return 0x34000000u | rs << 21 | rt << 16 | (v & 0xffff); }
uint32_t mtc0(unsigned rt, unsigned rd) { return 0x40800000u | rt << 16 | rd << 11; }
uint32_t mfc0(unsigned rt, unsigned rd) { return 0x40000000u | rt << 16 | rd << 11; }
uint32_t sw(unsigned rt, unsigned offset, unsigned base) { return 0xac000000u | base << 21 | rt << 16 | offset; }
uint32_t jr(unsigned rs) { return rs << 21 | 0x08; }
uint32_t mthi(unsigned rs) { return rs << 21 | 0x11; }
uint32_t mtlo(unsigned rs) { return rs << 21 | 0x13; }
constexpr uint32_t nop = 0, ehb = 0xc0;

// What the traces look for in the loader's code.
bool is_mtc0(uint32_t w) { return (w & 0xffe007f8) == 0x40800000; }
// The mask leaves out the rt, rd and select fields, so a move from any CP0 register matches;
// callers look at rd_of and the low three bits themselves.
bool is_mfc0(uint32_t w) { return (w & 0xffe007f8) == 0x40000000; }
bool is_cache(uint32_t w) { return w >> 26 == 0x2f; }
// The masked-out bits 6 to 10 hold the sync type, which on_traced records.
bool is_sync(uint32_t w) { return (w & 0xfffff83f) == 0x0000000f; }
bool is_self_branch(uint32_t w) { return w == 0x1000ffff; }  // b . (beq $0, $0, -1)
// Whether the next instruction is w's delay slot: jumps, jr, jalr, and the
// branches of the opcode table, REGIMM and the coprocessors.
bool has_delay_slot(uint32_t w) {
    const uint32_t op = w >> 26;
    // Bit 0 is masked out, so function codes 8 (jr) and 9 (jalr) both match.
    if (op == 0) return (w & 0x3e) == 0x08;  // jr, jalr
    if (op >= 16 && op <= 18) return (w >> 21 & 31) == 8;  // bc0, bc1, bc2
    return op == 1 || (op >= 2 && op <= 7) || (op >= 20 && op <= 23);
}
unsigned rt_of(uint32_t w) { return w >> 16 & 31; }
unsigned rd_of(uint32_t w) { return w >> 11 & 31; }

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

}  // namespace

// The state behind a BootMachine and all its hooks. The hooks get its address as their user
// pointer, so it has to stay in one place while the engine exists.
struct BootMachine::Impl {
    uc_engine* uc = nullptr;
    MachineSetup setup;
    // `run` is where the image is copied and entered, `link` the address it was linked for, and
    // `load` the address where the kernel is decoded. `run` equals `load` unless the setup gives
    // another address.
    uint32_t load = 0, link = 0, run = 0, code_end = 0, boot_main = 0, kernel = 0;
    uint32_t globals_start = 0, globals_end = 0, uart_base = 0, uart_lsr = 0, uart_thr = 0;
    uint32_t kernel_bytes = 0;  // the part of the kernel region a decoder may write
    std::vector<uint8_t> ram, snapshot;
    // Points to the machine's own list of regions, set in the constructor; compare_with_snapshot
    // goes by the same list.
    const std::vector<std::pair<uint32_t, uint32_t>>* writable = nullptr;
    RunResult r;
    std::string kernel_wire;

    bool in_main = false;       // boot_main has been entered
    bool loader_phase = true;   // up to the kernel entry
    unsigned busy = 0;          // THRE stays clear for this many more line-status reads
    uint64_t halt_turns = 0, kernel_halt_turns = 0;
    uint64_t last_block = 0;
    std::vector<std::pair<uint32_t, uint32_t>> config_reads;  // (address after the mfc0, rt)

    // The engine uses `ram` directly as guest memory. This body runs before the members are
    // destroyed, so the engine is closed while that buffer still exists.
    ~Impl() {
        if (uc) uc_close(uc);
    }

    uint32_t reg(unsigned n) {
        uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_0 + int(n), &v);
        return v;
    }
    void set_reg(unsigned n, uint32_t v) { uc_reg_write(uc, UC_MIPS_REG_0 + int(n), &v); }
    uint32_t pc() {
        uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &v);
        return v;
    }
    uint32_t fetch(uint64_t addr) {
        uint8_t b[4];
        // An unreadable word comes back as 0, which decodes as a nop and not as a branch, a cache
        // instruction or a CP0 move.
        if (uc_mem_read(uc, addr, b, 4) != UC_ERR_OK) return 0;
        return load_be32(b);
    }
    bool in_ram(uint32_t addr, size_t n) const {
        // The order matters: once addr is known to be at most ram_end, the subtraction cannot
        // wrap, and no sum addr + n is formed that could.
        return addr >= ram_base && addr <= ram_end && n <= ram_end - addr;
    }
    bool writable_range(uint32_t addr, uint32_t n) const {
        // The write must fit into a single region; one that spans two neighbouring regions is not
        // accepted.
        for (auto [b, e] : *writable)
            if (addr >= b && addr < e && n <= e - addr) return true;
        return false;
    }

    void add_code_hook(uint64_t addr, uc_cb_hookcode_t fn) {
        uc_hook h;
        // Begin and end are the same address, so the hook fires for that one instruction and does
        // not slow down the rest.
        check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(fn), this, addr, addr), "code hook");
    }

    // ---- hooks ----

    static void on_boot_main(uc_engine* uc, uint64_t, uint32_t, void* user) {
        auto* m = static_cast<Impl*>(user);
        if (!m->loader_phase) return;
        m->in_main = true;
        m->r.startup_instructions = m->r.instructions;
        if (m->setup.stop == StopAt::boot_main) {
            m->r.end = End::boot_main;
            // Ends the tracing as well as the phase: the CP0 dump that follows runs in the same
            // engine and stores to the stub page, and on_write would otherwise report those stores
            // as stray.
            m->loader_phase = false;
            uc_emu_stop(uc);
        }
    }

    static void on_kernel_entry(uc_engine* uc, uint64_t, uint32_t, void* user) {
        auto* m = static_cast<Impl*>(user);
        // The kernel is entered at the load address. When the image also runs there, startup's
        // first instruction has the same address, so a hit counts only after boot_main has been
        // entered.
        if (!m->in_main || !m->loader_phase) return;
        m->r.end = End::kernel_entry;
        m->loader_phase = false;
        uc_emu_stop(uc);
    }

    static void on_halt_loop(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
        auto* m = static_cast<Impl*>(user);
        if (!m->loader_phase || !is_self_branch(m->fetch(addr))) return;
        if (!m->r.wire_at_halt) {
            m->r.wire_at_halt = m->r.wire.size();
            m->r.halt_pc = uint32_t(addr);
        }
        // With halt_spins at 3, three turns pass and the fourth stops the machine. The turns in
        // between give a loader that keeps sending after its halt the chance to show it.
        if (++m->halt_turns > m->setup.halt_spins) {
            m->r.end = End::halted;
            uc_emu_stop(uc);
        }
    }

    // Cache instructions, syncs, CP0 writes, ehb and startup's no-ops, decoded
    // from the word that is really there (the kernel later lands on the run
    // copy's addresses).
    static void on_traced(uc_engine*, uint64_t addr, uint32_t, void* user) {
        auto* m = static_cast<Impl*>(user);
        if (!m->loader_phase) return;
        const uint32_t w = m->fetch(addr);
        if (is_cache(w)) {
            // Base register plus the sign-extended 16-bit offset, so 0xfff0 means 16 bytes below
            // the base. The hook runs before the instruction, when the base still has the value
            // the instruction will use.
            const uint32_t ea = m->reg(w >> 21 & 31) + uint32_t(int32_t(int16_t(w & 0xffff)));
            m->r.cache.push_back({CacheEvent::cache, rt_of(w), ea});
        } else if (is_sync(w)) {
            m->r.cache.push_back({CacheEvent::sync, w >> 6 & 31, 0});
        } else if (is_mtc0(w)) {
            m->r.cp0_writes.push_back({Cp0Event::mtc0, rd_of(w), w & 7, m->reg(rt_of(w))});
        } else if (w == ehb) {
            m->r.cp0_writes.push_back({Cp0Event::ehb});
        } else if (w == nop) {
            m->r.cp0_writes.push_back({Cp0Event::nop});
        }
    }

    // Runs before the instruction that follows startup's read of Config: the
    // model keeps all of Config but K0 fixed, so the value under test is put in
    // the register the read filled.
    static void on_after_config_read(uc_engine*, uint64_t addr, uint32_t, void* user) {
        auto* m = static_cast<Impl*>(user);
        // Startup's reads alone are replaced, and only when the test asks for a value.
        if (!m->loader_phase || m->in_main || !m->setup.config_read) return;
        // The address tells which register the read filled; the word before it is fetched again to
        // make sure that the mfc0 is still there.
        for (auto [a, rt] : m->config_reads)
            if (a == addr && is_mfc0(m->fetch(addr - 4))) m->set_reg(rt, *m->setup.config_read);
    }

    static void on_write(uc_engine* uc, uc_mem_type, uint64_t addr, int size, int64_t value, void* user) {
        auto* m = static_cast<Impl*>(user);
        if (!m->loader_phase) return;
        const uint32_t a = uint32_t(addr);
        if ((a & page_mask) == (m->uart_base & page_mask)) return;  // the UART model traces these
        ++m->r.writes_watched;
        if (a >= m->globals_start && a < m->globals_end) m->r.global_writes.push_back({a, uint32_t(value)});
        // The list stops at 64 entries so that a runaway loader cannot fill memory, while
        // writes_watched goes on counting.
        if (!m->writable_range(a, uint32_t(size)) && m->r.stray_writes.size() < 64) {
            uint32_t pc = 0;
            uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
            m->r.stray_writes.push_back({a, uint32_t(size), pc});
        }
    }

    static void on_block_count(uc_engine*, uint64_t addr, uint32_t size, void* user) {
        auto* m = static_cast<Impl*>(user);
        // Leaves out the stub page, which belongs to the harness and not to the loader.
        if (!m->loader_phase || (addr & page_mask) == stub_base) return;
        if (m->in_main && addr == m->kernel) return;  // the kernel's first block, about to be stopped
        // A block's size is in bytes and an instruction has 4 of them. The whole block is counted
        // when it is entered.
        m->r.instructions += size / 4;
    }

    // After the kernel entry: the kernel's own halt loop, a block that is one
    // self-branch and its delay slot, seen twice in a row.
    static void on_kernel_block(uc_engine* uc, uint64_t addr, uint32_t size, void* user) {
        auto* m = static_cast<Impl*>(user);
        if (m->loader_phase) return;
        if (addr == m->last_block && size == 8 && is_self_branch(m->fetch(addr))) {
            if (++m->kernel_halt_turns > m->setup.halt_spins) {
                m->r.end = End::kernel_halted;
                m->r.halt_pc = uint32_t(addr);
                uc_emu_stop(uc);
            }
        }
        m->last_block = addr;
    }

    static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* m = static_cast<Impl*>(user);
        uint32_t value = 0;
        if (offset == m->uart_lsr - m->uart_base) {
            // Status reads are what makes time pass for this UART: with uart_busy_polls at 2, two
            // reads after a byte return 0 and the third returns 0x60.
            if (m->busy) --m->busy;
            else value = 0x60;  // THRE and TEMT: idle
        }
        m->r.uart.push_back({false, uint32_t(offset), size, value});
        return value;
    }

    static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* m = static_cast<Impl*>(user);
        m->r.uart.push_back({true, uint32_t(offset), size, uint32_t(value)});
        if (offset != m->uart_thr - m->uart_base) return;
        // A byte sent while the transmitter is busy counts as an overrun but still goes into the
        // text, so a test sees both. The phase decides whether it is the loader's output or the
        // kernel's.
        if (m->busy) ++m->r.uart_overruns;
        (m->loader_phase ? m->r.wire : m->kernel_wire).push_back(char(value & 0xff));
        m->busy = m->setup.uart_busy_polls;
    }

    // ---- phases ----

    void read_registers() {
        for (unsigned i = 0; i < 32; ++i) r.gpr[i] = reg(i);
        uc_reg_read(uc, UC_MIPS_REG_HI, &r.hi);
        uc_reg_read(uc, UC_MIPS_REG_LO, &r.lo);
        // Taken before the dump below moves the PC, and written back at the end, so that run() can
        // go on from the stop.
        r.pc = pc();
        // The model lets the API read Status alone; a few instructions of our
        // own read the rest, with $at and $t9 put back afterwards.
        const uint32_t saved_at = reg(at), saved_t9 = reg(t9);
        // Stops at the address after the last dump instruction: two that load the base, then an
        // mfc0 and a sw for each of the seven registers, 16 words in all.
        check(uc_emu_start(uc, dump_code, dump_code + 4 * (2 + 2 * 7), 0, 0), "CP0 dump");
        uint8_t d[28];
        check(uc_mem_read(uc, dump_area, d, sizeof d), "CP0 dump area");
        // The order has to match both the register list of the dump code in the constructor and
        // the field order of the CP0 state.
        r.cp0 = {load_be32(d),      load_be32(d + 4),  load_be32(d + 8), load_be32(d + 12),
                 load_be32(d + 16), load_be32(d + 20), load_be32(d + 24)};
        set_reg(at, saved_at);
        set_reg(t9, saved_t9);
        uc_reg_write(uc, UC_MIPS_REG_PC, &r.pc);
    }

    // Runs until a hook stops the machine, a fault occurs or the time is up; the end address 0 is
    // not meant to be reached. When neither a timeout nor an error is found, the `end` that a hook
    // set stands.
    void emulate(uint32_t from) {
        uc_err e = uc_emu_start(uc, from, 0, setup.timeout_us, 0);
        size_t timed_out = 0;
        uc_query(uc, UC_QUERY_TIMEOUT, &timed_out);
        // Asked for separately, because a run that the clock stopped can return UC_ERR_OK just
        // like one that a hook stopped.
        if (timed_out) {
            r.end = End::timeout;
        } else if (e != UC_ERR_OK) {
            r.end = End::error;
            char where[32];
            std::snprintf(where, sizeof where, " at pc %08x", pc());
            r.error = std::string(uc_strerror(e)) + where;
        }
    }
};

// The value depends on the address, so untouched memory can be told from zeros and from words
// copied from elsewhere. The four bytes of a word share one value: 0x80000004 to 0x80000007 all
// give 0xdaa5c338.
uint32_t BootMachine::fill_word(uint32_t addr) { return (addr & ~3u) ^ 0x5aa5c33cu; }

// The order of the steps matters: addresses and writable regions come first, then the RAM's
// contents, the snapshot of them, the stub, the registers and the hooks. Failures of the engine's
// setup calls throw std::runtime_error through check().
BootMachine::BootMachine(const LoaderImage& image, MachineSetup setup) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.setup = std::move(setup);
    m.load = image.symbol("image_load_addr");
    m.link = image.symbol("image_link_addr");
    m.run = m.setup.run_addr.value_or(m.load);
    m.code_end = image.symbol("code_end");
    m.boot_main = image.symbol("boot_main");
    m.kernel = m.load;  // the kernel is decoded and entered where the image was loaded
    m.globals_start = image.symbol("globals_start");
    m.globals_end = image.symbol("globals_end");
    m.uart_base = image.symbol("uart_base");
    m.uart_thr = image.symbol("uart_thr");
    m.uart_lsr = image.symbol("uart_lsr");
    const uint32_t stack_top = image.symbol("stack_top");
    const uint32_t stream_start = image.symbol("stream_start");

    // What the stream's header lets the decoder write: its declared size, within
    // the room below the link address, and the probability array for its lc, lp.
    // A header the loader refuses lets it write neither.
    const size_t s = stream_start - m.link;
    uint32_t probs_bytes = 0;
    if (image.raw.size() >= s) {
        try {
            const StreamHeader header = read_stream_header(std::span(image.raw).subspan(s));
            probs_bytes = 4 * lzma_probs_count(header.lc, header.lp);
            // A size field of all ones becomes 0xffffffff in the cast, so the minimum is then the
            // whole room between the load and link addresses.
            m.kernel_bytes = std::min(uint32_t(header.size), m.link - m.load);
        } catch (const std::invalid_argument&) {
        }
    }
    // What lies outside these regions counts as a stray write, including the 16 bytes just below
    // stack_top. The first and last regions are empty when the header was refused.
    writable_ = {{m.kernel, m.kernel + m.kernel_bytes},
                 {m.link, m.globals_start},           // the relocated image and its tail
                 {m.globals_start, m.globals_end},    // the global words
                 {m.globals_end, stack_top - 16},     // the stack, below boot_main's argument area
                 {stack_top, stack_top + probs_bytes}};
    m.writable = &writable_;

    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &m.uc), "uc_open");
    check(uc_ctl_set_cpu_model(m.uc, UC_CPU_MIPS32_24KC), "cpu model");

    m.ram.resize(ram_end - ram_base);
    auto* words = reinterpret_cast<uint32_t*>(m.ram.data());
    // Guest memory is big-endian, so the words are swapped for a little-endian host before they
    // are stored.
    for (uint32_t i = 0; i < m.ram.size() / 4; ++i) words[i] = __builtin_bswap32(fill_word(ram_base + 4 * i));
    // Goes over the fill pattern but before the snapshot, so the values count as the starting
    // state and not as writes.
    if (m.setup.globals_fill)
        for (size_t i = 0; i < m.setup.globals_fill->size(); ++i)
            store_be32(&m.ram[m.globals_start + 4 * i - ram_base], (*m.setup.globals_fill)[i]);
    if (!m.in_ram(m.run, image.raw.size())) throw std::runtime_error("the image does not fit the modelled RAM");
    std::copy(image.raw.begin(), image.raw.end(), m.ram.begin() + (m.run - ram_base));
    // The engine works on this buffer itself, not on a copy. That is why ram(), word() and poke()
    // need no engine call, and why the vector must not be resized from here on.
    check(uc_mem_map_ptr(m.uc, ram_base, m.ram.size(), UC_PROT_ALL, m.ram.data()), "RAM");
    // Taken with the image already in place, so that its own bytes do not show up as changes.
    m.snapshot = m.ram;

    // The boot monitor: CP0 as the test wants it, then a jump to the image.
    const Cp0State& c = m.setup.entry.cp0;
    std::vector<uint32_t> stub;
    // Three instructions per register: lui and ori build the value in $at, and mtc0 moves it over.
    // Seven registers make 21 words.
    for (auto [rd, v] : {std::pair{cp0_watchlo, c.watchlo}, {cp0_watchhi, c.watchhi}, {cp0_cause, c.cause},
                         {cp0_count, c.count}, {cp0_compare, c.compare}, {cp0_config, c.config},
                         {cp0_status, c.status}})
        stub.insert(stub.end(), {lui(at, v), ori(at, at, v), mtc0(at, rd)});
    const EntryState& e = m.setup.entry;
    stub.insert(stub.end(), {lui(at, e.hi), ori(at, at, e.hi), mthi(at), lui(at, e.lo), ori(at, at, e.lo), mtlo(at)});
    // The image therefore starts with the stub's leftovers in two registers, whatever entry.gpr
    // says: $t9 holds the run address and $at the value loaded into LO.
    stub.insert(stub.end(), {ehb, lui(t9, m.run), ori(t9, t9, m.run), jr(t9), nop});
    // Two instructions for the base and two per register. read_registers has this length, the
    // register order and the 28-byte result built in, so another register means changes in both
    // places.
    std::vector<uint32_t> dump = {lui(t9, dump_area), ori(t9, t9, dump_area)};
    unsigned slot = 0;
    for (unsigned rd : {cp0_status, cp0_cause, cp0_config, cp0_count, cp0_compare, cp0_watchlo, cp0_watchhi})
        dump.insert(dump.end(), {mfc0(at, rd), sw(at, 4 * slot++, t9)});
    std::vector<uint8_t> page(stub_size);
    for (size_t i = 0; i < stub.size(); ++i) store_be32(&page[4 * i], stub[i]);
    for (size_t i = 0; i < dump.size(); ++i) store_be32(&page[dump_code - stub_base + 4 * i], dump[i]);
    check(uc_mem_map(m.uc, stub_base, stub_size, UC_PROT_ALL), "stub page");
    check(uc_mem_write(m.uc, stub_base, page.data(), page.size()), "stub");

    check(uc_mmio_map(m.uc, m.uart_base & page_mask, 0x1000, Impl::on_uart_read, &m, Impl::on_uart_write, &m),
          "UART");
    // Starts at 1 because $zero cannot be written.
    for (unsigned i = 1; i < 32; ++i) m.set_reg(i, m.setup.entry.gpr[i]);

    // Hooks on single instructions of the loader, at the link address and, for
    // startup, at the run address too.
    m.add_code_hook(m.boot_main, Impl::on_boot_main);
    m.add_code_hook(m.kernel, Impl::on_kernel_entry);
    // Walks the code word by word in the image as linked, so the raw bytes must reach code_end.
    // Hooks are placed by what the words are now, and the callbacks fetch them again when they
    // run.
    for (uint32_t a = m.link; a < m.code_end; a += 4) {
        const uint32_t w = load_be32(&image.raw[a - m.link]);
        const bool in_startup = a < m.boot_main;
        // A nop counts as a deliberate pause only when it does not fill a delay slot. The first
        // word has no predecessor, and looking for one would index before the image.
        const bool pause =
            in_startup && w == nop && a > m.link && !has_delay_slot(load_be32(&image.raw[a - 4 - m.link]));
        std::vector<uint32_t> at_addrs = {a};
        // Startup can run at both places: a word 0x20 bytes into it is hooked at link + 0x20 and
        // at run + 0x20. When the two addresses are the same a second hook would record every
        // event twice.
        if (m.run != m.link && in_startup) at_addrs.push_back(a - m.link + m.run);
        for (uint32_t x : at_addrs) {
            if (is_cache(w) || is_sync(w) || is_mtc0(w) || w == ehb || pause) m.add_code_hook(x, Impl::on_traced);
            if (is_self_branch(w)) m.add_code_hook(x, Impl::on_halt_loop);
            // Select 0 is Config itself; reads of Config1 and the registers after it are left
            // alone.
            if (is_mfc0(w) && rd_of(w) == cp0_config && (w & 7) == 0) {
                m.config_reads.push_back({x + 4, rt_of(w)});
                m.add_code_hook(x + 4, Impl::on_after_config_read);
            }
        }
    }
    uc_hook h;
    // Unicorn takes a range whose begin is above its end, here 1 and 0, as the whole address
    // space.
    if (m.setup.watch == WriteWatch::hooks)
        check(uc_hook_add(m.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Impl::on_write), &m, 1, 0),
              "write hook");
    if (m.setup.count_instructions)
        check(uc_hook_add(m.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Impl::on_block_count), &m, 1, 0),
              "block hook");
    // The end of the range is inclusive, hence the - 1. With no kernel bytes the end would fall
    // below the begin, which means everywhere to Unicorn, so the hook is left out.
    if (m.setup.stop == StopAt::end && m.kernel_bytes)
        check(uc_hook_add(m.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Impl::on_kernel_block), &m, m.kernel,
                          m.kernel + m.kernel_bytes - 1),
              "kernel block hook");
}

// Defined here, where Impl is complete, since destroying the unique_ptr needs the full type.
BootMachine::~BootMachine() = default;

// Runs the loader and then, if the setup asks for it, the kernel. Nothing is reset at the start: a
// second call would go on with the RAM, counters and result that the first one left.
RunResult BootMachine::run() {
    Impl& m = *impl_;
    m.emulate(stub_base);
    if (m.r.end == End::boot_main || m.r.end == End::kernel_entry) {
        m.read_registers();
        // Compared before the kernel gets to run, since its own writes would look like the
        // loader's.
        if (m.setup.watch == WriteWatch::snapshot) m.r.stray_writes = compare_with_snapshot();
        if (m.r.end == End::kernel_entry && m.setup.stop == StopAt::end) {
            // A placeholder that on_kernel_block replaces with kernel_halted and a timeout with
            // timeout; a kernel that simply stops stays an error.
            m.r.end = End::error;  // unless the kernel reaches its halt loop
            m.emulate(m.r.pc);
        }
    } else if (m.setup.watch == WriteWatch::snapshot) {
        // Covers the runs that ended in a halt, an error or a timeout, so stray writes are
        // reported for those too.
        m.r.stray_writes = compare_with_snapshot();
    }
    m.r.kernel_wire = m.kernel_wire;
    return m.r;
}

// The result is a view of the live memory: it changes with later runs and pokes and is valid only
// as long as the machine.
std::span<const uint8_t> BootMachine::ram(uint32_t addr, size_t size) const {
    if (!impl_->in_ram(addr, size)) throw std::out_of_range("outside the modelled RAM");
    return {impl_->ram.data() + (addr - ram_base), size};
}

uint32_t BootMachine::word(uint32_t addr) const { return load_be32(ram(addr, 4).data()); }

void BootMachine::poke(uint32_t addr, uint8_t value) {
    if (!impl_->in_ram(addr, 1)) throw std::out_of_range("outside the modelled RAM");
    // The snapshot keeps the old byte, so with WriteWatch::snapshot a changed byte outside the
    // writable regions is reported as a stray write.
    impl_->ram[addr - ram_base] = value;
}

// Walks the RAM in stretches, passing over writable regions and comparing the rest with the
// snapshot. It finds changed bytes, not stores: a store of the value already there stays unseen,
// and the pc is given as 0 because the writer is unknown. At most 64 runs are returned.
std::vector<StrayWrite> BootMachine::compare_with_snapshot() const {
    const Impl& m = *impl_;
    std::vector<StrayWrite> out;
    uint32_t a = ram_base;
    while (a < ram_end && out.size() < 64) {
        // Skip a writable region, or compare up to the next one.
        uint32_t next = ram_end;
        bool skip = false;
        // Either finds the region that holds `a`, whose end is the next stop, or lowers `next` to
        // the nearest region start above `a`. The regions need not be sorted for this.
        for (auto [b, e] : writable_) {
            if (b == e) continue;
            if (a >= b && a < e) {
                next = e, skip = true;
                break;
            }
            if (b > a) next = std::min(next, b);
        }
        if (!skip) {
            const uint8_t* now = m.ram.data() + (a - ram_base);
            const uint8_t* was = m.snapshot.data() + (a - ram_base);
            for (uint32_t i = 0; i < next - a && out.size() < 64; ++i) {
                // Passes over an unchanged 4096-byte piece with one memcmp, which keeps the scan
                // of 64 MiB quick. Adding 4095 and the loop's own increment make up the 4096.
                if ((i & 4095) == 0 && next - a - i >= 4096 && std::memcmp(now + i, was + i, 4096) == 0) {
                    i += 4095;
                    continue;
                }
                if (now[i] == was[i]) continue;
                uint32_t n = 1;
                while (i + n < next - a && now[i + n] != was[i + n]) ++n;
                out.push_back({a + i, n, 0});
                // Together with the loop's increment this also steps over the byte that ended the
                // run, which is either unchanged or past the stretch.
                i += n;
            }
        }
        a = next;
    }
    return out;
}

}  // namespace corvane::emu
