// The cross-built loader on an emulated 24Kc: start-up, the main sequence and
// the hand-off, observed from outside through the harness's traces.
#include <gtest/gtest.h>

#include <algorithm>

#include "boot_images.h"
#include "loader_link.h"
#include "payload.h"
#include "report_fields.h"
#include "test_kernel.h"

using namespace corvane::emu;
using corvane::StreamOptions;
using corvane::stream_length_for_end;
using testkernel::kPreservedRegisters;

namespace corvane::emu {

// Readable ends and traces in a failure's message.
void PrintTo(End e, std::ostream* os) { *os << to_string(e); }

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print. Only an mtc0 carries a register and a value; for ehb and nop
// those fields stay zero and are not shown.
void PrintTo(const Cp0Event& e, std::ostream* os) {
    if (e.kind == Cp0Event::mtc0)
        *os << "mtc0 $" << e.reg << "," << e.sel << " <- 0x" << std::hex << e.value << std::dec;
    else
        *os << (e.kind == Cp0Event::ehb ? "ehb" : "nop");
}

}  // namespace corvane::emu

namespace {

// These are the values a CacheEvent carries in op, so traces are compared with them directly. Both
// operations act on the one line that holds the effective address, which is why a pass needs a
// pair per line.
constexpr uint32_t hit_writeback_inv_d = 0x15, hit_invalidate_i = 0x10;

// A stream whose header is refused (properties byte 255): start-up runs in
// full and the main sequence stops before decoding.
std::vector<uint8_t> refused_stream(size_t n) {
    std::vector<uint8_t> s(n);
    // 13 is odd, so no value repeats within 256 successive bytes of the pattern, and a copy
    // shifted by a few bytes can't match by chance.
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(0x3c ^ (i * 13));
    // Needs n of at least 1. The highest properties byte LZMA allows is 224, so 255 is refused
    // whatever follows it.
    s[0] = 0xff;
    return s;
}

// The room for the kernel, from a link: the load address up to the link address.
uint32_t kernel_room() {
    // The stream only serves to get a link done; its 64 bytes don't enter the result, which is the
    // distance between two symbols.
    const LoaderImage probe = linked_image(refused_stream(64));
    return probe.symbol("image_link_addr") - probe.symbol("image_load_addr");
}

// Both operations on every line from `first` up to, not including, `stop`.
std::vector<CacheEvent> line_pass(uint32_t first, uint32_t stop) {
    std::vector<CacheEvent> out;
    // The loop ends on equality, so `stop - first` must be a multiple of 32, or `line` steps over
    // `stop` and the loop never ends. Equal arguments give an empty pass. From 0x80060000 to
    // 0x80060040 it yields four events: 0x15 then 0x10 at 0x80060000, and the same pair at
    // 0x80060020.
    for (uint32_t line = first; line != stop; line += 32) {
        // The data cache comes first: the line must be written back to memory before the
        // instruction cache drops its copy, or a fetch could bring stale bytes back in.
        out.push_back({CacheEvent::cache, hit_writeback_inv_d, line});
        out.push_back({CacheEvent::cache, hit_invalidate_i, line});
    }
    return out;
}

// Comparison covers every field, so a sync of a type other than 0 does not count as this one.
const CacheEvent one_sync{CacheEvent::sync, 0, 0};

// The full, ordered list: a missing, extra or swapped write fails the comparison, as does a lost
// ehb or nop. Only the Status and Config values vary by test. A test not concerned with Config
// passes `r.cp0.config`, which checks that the value written is the one the register holds at the
// stop.
std::vector<Cp0Event> startup_cp0_writes(uint32_t status, uint32_t config) {
    return {{Cp0Event::mtc0, cp0_watchlo, 0, 0}, {Cp0Event::mtc0, cp0_watchhi, 0, 0},
            {Cp0Event::mtc0, cp0_cause, 0, 0},   {Cp0Event::mtc0, cp0_status, 0, status},
            {Cp0Event::ehb},                     {Cp0Event::mtc0, cp0_config, 0, config},
            {Cp0Event::nop},                     {Cp0Event::mtc0, cp0_count, 0, 0},
            {Cp0Event::mtc0, cp0_compare, 0, 0}, {Cp0Event::ehb}};
}

// Registers that reach boot_main as the boot monitor left them: those the
// kernel gets unchanged, v0, v1, hi and lo.
void expect_kept_by_startup(const RunResult& r, const EntryState& entry) {
    std::vector<unsigned> regs{v0, v1};
    for (const auto& reg : kPreservedRegisters) regs.push_back(reg.number);
    // The entry state holds a distinct value in each register, so one that startup used as scratch
    // or swapped with another shows up here.
    for (unsigned reg : regs) EXPECT_EQ(r.gpr[reg], entry.gpr[reg]) << "register " << reg;
    EXPECT_EQ(r.hi, entry.hi) << "hi";
    EXPECT_EQ(r.lo, entry.lo) << "lo";
}

// Text as it reaches the wire: a carriage return after every line feed.
std::string on_wire(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        // The order is line feed, then carriage return: "a\n" becomes the three bytes a, \n, \r.
        // Tests compare the wire exactly, so the reverse order would fail them.
        if (c == '\n') out += '\r';
    }
    return out;
}

const std::string opening =
    on_wire("\n\nCorvane kernel loader for AR7XXX/AR9XXX\nCopyright (C) 2026 The Corvane Authors\n");
// Must be defined after `opening`, since globals in one source file are initialised in the order
// they are defined. The address in the text ties this string to images linked for load address
// 0x80060000.
const std::string good_boot = opening + on_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
const std::string halt_line = on_wire("\nSystem halted!\n");

std::vector<uint8_t> random_kernel(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> k(n);
    // A linear congruential generator modulo 2^32, so the same size and seed give the same kernel
    // in every run. Bits 16 to 23 are taken because the low bits of such a generator repeat after
    // short periods. With seed 1 the first state is 0x41c67ea6 and the first byte 0xc6.
    for (auto& b : k) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    return k;
}

// Cache events after start-up's pass over the copy and its sync.
std::vector<CacheEvent> after_startup(const RunResult& r) {
    // The first sync is taken as the end of startup's pass; a later one stays in the result and
    // fails the callers' comparisons. Without a sync the whole trace comes back, so startup's
    // events can't vanish unnoticed.
    auto sync = std::find(r.cache.begin(), r.cache.end(), one_sync);
    return sync == r.cache.end() ? r.cache : std::vector<CacheEvent>(sync + 1, r.cache.end());
}

// The UART is used as the board's console: whole words, THR written, LSR read.
void expect_console_use(const RunResult& r, const LoaderImage& image) {
    // The trace records offsets within the UART page, so the absolute register addresses from the
    // link are made relative to its base.
    const uint32_t thr = image.symbol("uart_thr") - image.symbol("uart_base");
    const uint32_t lsr = image.symbol("uart_lsr") - image.symbol("uart_base");
    for (const UartAccess& a : r.uart) {
        EXPECT_EQ(a.size, 4u);
        // Any other register fails here too: a write must go to THR and a read must come from LSR.
        EXPECT_EQ(a.offset, a.write ? thr : lsr) << (a.write ? "write" : "read");
    }
    // Zero overruns means the loader waited for THRE before each byte, which matters most when the
    // model is set to report busy.
    EXPECT_EQ(r.uart_overruns, 0u);
}

void expect_no_stray_writes(const RunResult& r) {
    // The message, with its access to element 0, is evaluated only when the check fails, and then
    // the list has at least one entry.
    EXPECT_TRUE(r.stray_writes.empty()) << r.stray_writes.size() << " stray writes, the first at " << std::hex
                                        << r.stray_writes[0].addr << " from pc " << r.stray_writes[0].pc;
}

}  // namespace

TEST(Startup, SetsTheProcessorStateWithStatusReadModifyWrite) {
    struct Case { uint32_t status_in, status_out; };
    // The low five bits are cleared, bit 28 is set and the rest is kept: 0x0000ff1f loses 0x1f to
    // give 0x0000ff00, then gains bit 28 to give 0x1000ff00. The first case shows bit 22
    // surviving, the second that a bit 28 already set stays set.
    for (Case c : {Case{0x00400004, 0x10400000}, Case{0x1000ff01, 0x1000ff00}, Case{0x0000ff1f, 0x1000ff00}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status_in);
        MachineSetup setup;
        setup.entry.cp0.status = c.status_in;
        setup.stop = StopAt::boot_main;
        BootMachine m(linked_image(refused_stream(100)), setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;
        EXPECT_EQ(r.cp0_writes, startup_cp0_writes(c.status_out, r.cp0.config));
        EXPECT_EQ(r.cp0.status, c.status_out);
        EXPECT_EQ(r.cp0.cause, 0u);
        EXPECT_EQ(r.cp0.watchlo, 0u);
        EXPECT_EQ(r.cp0.watchhi, 0u);
    }
}

TEST(Startup, MakesKseg0WriteBackAndKeepsTheRestOfConfig) {
    struct Case { uint32_t read, written; };
    // K0, the low three bits, must be replaced and not merely ORed with 3: 0x80000087 | 3 would
    // stay 0x80000087, while the expected value is 0x80000083. The zero case shows that no upper
    // bit is forced on.
    for (Case c : {Case{0x80000082, 0x80000083}, Case{0x80000087, 0x80000083}, Case{0x00000000, 0x00000003}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.read);
        MachineSetup setup;
        setup.config_read = c.read;
        setup.stop = StopAt::boot_main;
        BootMachine m(linked_image(refused_stream(100)), setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;
        // The value written is checked, not the register afterwards, because `config_read` only
        // replaces what the read returns. 0x10400000 is what the default entry Status becomes.
        EXPECT_EQ(r.cp0_writes, startup_cp0_writes(0x10400000, c.written));
    }
    // Without the read replaced, in the model's own register: K0 is 3 afterwards.
    for (uint32_t k0 : {0u, 2u, 7u}) {
        MachineSetup setup;
        setup.entry.cp0.config = 0x80000080 | k0;
        setup.stop = StopAt::boot_main;
        BootMachine m(linked_image(refused_stream(100)), setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;
        // Only K0 is compared, since the model fixes the other bits of Config.
        EXPECT_EQ(r.cp0.config & 7, 3u) << k0;
    }
}

TEST(Startup, CopiesTheImageToItsLinkAddressAndSyncsTheCachesOverIt) {
    struct Case { uint32_t end_rest; uint32_t load; };
    // image_end on a line (no tail), one past a line (the longest tail), and a
    // load address of another board.
    for (Case c : {Case{0, 0x80060000}, Case{1, 0x80060000}, Case{17, 0x80100000}}) {
        SCOPED_TRACE(testing::Message() << "image_end % 32 = " << c.end_rest << ", load " << std::hex << c.load);
        const LoaderImage image = linked_image(refused_stream(stream_length_for_end(c.end_rest)), c.load);
        const uint32_t link = image.symbol("image_link_addr"), globals = image.symbol("globals_start");
        ASSERT_EQ(image.symbol("image_load_addr"), c.load);
        MachineSetup setup;
        setup.stop = StopAt::boot_main;
        // No word is zero beforehand, so each zero found later must have been stored by startup.
        setup.globals_fill = std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 0xffffffff};
        BootMachine m(image, setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;

        // Every word up to globals_start, the tail being what followed the loaded image.
        auto copy = m.ram(link, globals - link);
        EXPECT_TRUE(std::equal(image.raw.begin(), image.raw.end(), copy.begin()));
        // `a - link + c.load` turns a link address into its place in the loaded image: link + 100
        // is compared with load + 100. Stopping at boot_main matters here, as a decoded kernel
        // would overwrite the source at the load address.
        for (uint32_t a = link + uint32_t(image.raw.size()); a < globals; ++a)
            EXPECT_EQ(copy[a - link], m.ram(a - link + c.load, 1)[0]) << std::hex << a;

        // The lines from the link address up to, not including, globals_start's; then one sync.
        auto expected = line_pass(link, globals);
        expected.push_back(one_sync);
        // An exact comparison, so a line treated twice, left out or taken past globals_start fails
        // as well.
        EXPECT_EQ(r.cache, expected);

        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.word(globals + 4 * i), 0u) << "global word " << i;
        EXPECT_EQ(m.word(image.symbol("globals_end")), BootMachine::fill_word(image.symbol("globals_end")))
            << "the first word of the stack region is not cleared";

        // The 16 bytes above sp are the argument area that the o32 ABI makes a caller reserve for
        // its callee, here boot_main.
        EXPECT_EQ(r.gpr[sp], image.symbol("stack_top") - 16);
        EXPECT_EQ(r.gpr[ra], image.symbol("probe") - link + c.load) << "the probe's run address";
        expect_kept_by_startup(r, setup.entry);
        expect_no_stray_writes(r);
        // Without this, an empty list of stray writes could also mean that the hook never ran.
        EXPECT_GT(r.writes_watched, 0u) << "the write watch saw nothing";
    }
}

TEST(Startup, AtItsLinkAddressMakesNoCopyAndNoCacheOperation) {
    // A remainder of 7 leaves image_end off a word and off a line, so there is a tail to look at.
    const LoaderImage image = linked_image(refused_stream(stream_length_for_end(7)));
    const uint32_t link = image.symbol("image_link_addr"), globals = image.symbol("globals_start");
    MachineSetup setup;
    setup.run_addr = link;
    setup.stop = StopAt::boot_main;
    setup.globals_fill = std::vector<uint32_t>(8, 0xa5a5a5a5);
    BootMachine m(image, setup);
    RunResult r = m.run();
    ASSERT_EQ(r.end, End::boot_main) << r.error;
    EXPECT_TRUE(r.cache.empty());
    EXPECT_EQ(r.cp0_writes, startup_cp0_writes(0x10400000, r.cp0.config));
    // Starts at the first whole word past the image, since the word holding image_end mixes image
    // bytes with RAM's fill. With image_end 7 past a line, (7 + 3) & ~3 = 8, so checking begins 8
    // past that line.
    for (uint32_t a = (link + uint32_t(image.raw.size()) + 3) & ~3u; a < globals; a += 4)
        EXPECT_EQ(m.word(a), BootMachine::fill_word(a)) << "the tail holds what RAM held";
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.word(globals + 4 * i), 0u) << "global word " << i;
    EXPECT_EQ(r.gpr[sp], image.symbol("stack_top") - 16);
    // The image runs where it was linked, so the probe's run address equals its symbol and needs
    // no translation.
    EXPECT_EQ(r.gpr[ra], image.symbol("probe"));
    expect_kept_by_startup(r, setup.entry);
    expect_no_stray_writes(r);
}

// The boot monitor may put the image anywhere apart from the link range: the
// copy's source is the measured run address, whatever the load address.
TEST(Startup, RunsFromWhereverTheBootMonitorPutTheImage) {
    const auto kernel = corvane::make_test_kernel("default", 16 * 1024);
    const LoaderImage image = boot_image(kernel);
    const uint32_t link = image.symbol("image_link_addr"), globals = image.symbol("globals_start");
    const uint32_t load = image.symbol("image_load_addr");
    // Below the link range, off a cache line; and above the workspace.
    for (uint32_t run : {0x80a00004u, 0x82000000u}) {
        SCOPED_TRACE(testing::Message() << "run at " << std::hex << run);
        // If the two were equal, a loader that copied from image_load_addr without measuring
        // anything would pass as well.
        ASSERT_NE(run, load);
        // The ranges are half-open, so a placement that ends exactly at the link address, or
        // begins exactly at globals_start, is allowed.
        ASSERT_TRUE(run + (globals - link) <= link || run >= globals) << "the placement overlaps the link range";
        MachineSetup setup;
        setup.run_addr = run;
        // The kernel has to run to its end, because its own report on the UART is what the checks
        // below read.
        setup.stop = StopAt::end;
        BootMachine m(image, setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::kernel_halted) << r.error;
        EXPECT_EQ(r.wire, good_boot);
        auto copy = m.ram(link, image.raw.size());
        EXPECT_TRUE(std::equal(image.raw.begin(), image.raw.end(), copy.begin())) << "the copy at the link address";
        expect_no_stray_writes(r);

        auto report = corvane::parse_test_kernel_report(r.kernel_wire);
        ASSERT_TRUE(report) << r.kernel_wire;
        EXPECT_TRUE(report->ok) << r.kernel_wire;
        EXPECT_EQ((*report)["size"], kernel.size());
        EXPECT_EQ((*report)["ra"], image.symbol("probe") - link + run) << "the probe's run address";
    }
}

TEST(Harness, SnapshotCompareSeesAByteTheLoaderNeverWrote) {
    const LoaderImage image = linked_image(refused_stream(100));
    MachineSetup setup;
    setup.stop = StopAt::boot_main;
    setup.watch = WriteWatch::snapshot;
    BootMachine m(image, setup);
    RunResult r = m.run();
    ASSERT_EQ(r.end, End::boot_main) << r.error;
    EXPECT_TRUE(r.stray_writes.empty());
    const uint32_t stack_top = image.symbol("stack_top");
    // The complement differs from any byte it replaces, so the change can't be hidden by the value
    // that happened to be there.
    m.poke(stack_top - 1, uint8_t(~m.ram(stack_top - 1, 1)[0]));  // boot_main's argument area
    auto stray = m.compare_with_snapshot();
    // Exactly one entry, at the poked address: the comparison neither misses the byte nor reports
    // its neighbours.
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0].addr, stack_top - 1);
}

TEST(MainSequence, RefusedPropertiesByteHaltsAfterTheOpeningLines) {
    // The properties byte is (pb * 5 + lp) * 9 + lc, with lc up to 8 and lp and pb up to 4. The
    // largest valid value is therefore (4 * 5 + 4) * 9 + 8 = 224, and 225 is the first to be
    // refused.
    for (uint8_t props : {225, 255}) {
        SCOPED_TRACE(int(props));
        std::vector<uint8_t> stream = corvane::compress_kernel(random_kernel(300), StreamOptions{});
        // The rest of the stream stays valid, so the refusal can come from this byte alone.
        stream[0] = props;
        const LoaderImage image = linked_image(stream);
        MachineSetup setup;
        setup.stop = StopAt::end;
        // Far more turns than the default, to give any late output a chance to appear on the wire.
        setup.halt_spins = 1'000'000;
        BootMachine m(image, setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::halted) << r.error;
        EXPECT_EQ(r.wire, opening + on_wire("Incorrect LZMA stream properties!\n") + halt_line);
        // `wire_at_halt` is optional and an empty one equals no size, so this also requires that
        // the halt loop was reached.
        EXPECT_EQ(r.wire.size(), r.wire_at_halt) << "nothing after the halt message";
        // The range check relies on boot_prepare_kernel following boot_halt in the link; a change
        // in the order of these functions would break it.
        EXPECT_GE(r.halt_pc, image.symbol("boot_halt"));
        EXPECT_LT(r.halt_pc, image.symbol("boot_prepare_kernel"));
        EXPECT_TRUE(after_startup(r).empty()) << "no cache pass over a kernel";
        expect_console_use(r, image);
        expect_no_stray_writes(r);

        // After start-up's clearing: the kernel's address, then the stream cursor.
        const uint32_t start = image.symbol("stream_start");
        // Eight clearing writes and the three compared below; with fewer, the iterators would run
        // past the end, hence an assertion that stops the test.
        ASSERT_GE(r.global_writes.size(), 11u);
        const std::vector<std::pair<uint32_t, uint32_t>> set_up(r.global_writes.begin() + 8,
                                                                 r.global_writes.begin() + 11);
        EXPECT_EQ(set_up, (std::vector<std::pair<uint32_t, uint32_t>>{
                              {image.symbol("kernel_load_addr"), image.symbol("image_load_addr")},
                              {image.symbol("image_cursor"), start},
                              {image.symbol("image_remaining"), image.symbol("image_end") - start}}));
    }
}

TEST(MainSequence, PropertiesByte224IsAcceptedAndDecodingAnnounced) {
    // No encoder at hand makes lc 8, lp 4: the data are another stream's, and
    // whether they decode does not matter here.
    std::vector<uint8_t> stream = corvane::compress_kernel(random_kernel(300), StreamOptions{});
    // (4 * 5 + 4) * 9 + 8 = 224, the upper edge of the valid range.
    stream[0] = 224;
    const LoaderImage image = linked_image(stream);
    BootMachine m(image, MachineSetup{});
    RunResult r = m.run();
    ASSERT_TRUE(r.end == End::halted || r.end == End::kernel_entry) << to_string(r.end) << r.error;
    // 24 is the length of "Decompressing kernel... ", trailing space included. What follows
    // depends on how the data decode, so only this prefix is compared.
    EXPECT_EQ(r.wire.substr(0, opening.size() + 24), opening + "Decompressing kernel... ");
    expect_no_stray_writes(r);
}

// Damaged data, a kernel that would reach past its room, and a stream that
// decodes to nothing: the decoder writes nothing at or above the link address
// (the kernel's part of the watched map ends there) and a data error is
// reported; the kernel is never entered.
TEST(MainSequence, DataErrorCompletesTheDecodingLineAndHalts) {
    const std::vector<uint8_t> stream = corvane::compress_kernel(random_kernel(20000), StreamOptions{});
    // The LZMA header takes 13 bytes: properties, a four-byte dictionary size and an eight-byte
    // length. The range decoder then reads five bytes to start, so keeping 13 fails during that
    // start and keeping 18 leaves nothing for the first symbols. `keep` must not exceed the
    // stream's size.
    auto cut = [&](size_t keep) {
        return boot_image_from_stream({stream.begin(), stream.begin() + long(keep)}, Limits::unchecked);
    };
    // 64 bytes more than fit below the link address. Zeros compress to very little, so the
    // oversized kernel still makes a small stream.
    const std::vector<uint8_t> too_big(kernel_room() + 64, 0);
    StreamOptions marker;
    marker.end_marker = true;  // size all ones; with no data the end marker is the first symbol
    struct Case { const char* name; LoaderImage image; };
    const Case cases[] = {
        {"header alone", cut(13)},
        {"five bytes of data", cut(18)},
        {"half the stream", cut(stream.size() / 2)},
        {"kernel beyond its room",
         boot_image_from_stream(corvane::compress_kernel(too_big, StreamOptions{}), Limits::unchecked)},
        {"end marker first, size all ones",
         boot_image_from_stream(corvane::compress_kernel({}, marker), Limits::unchecked)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineSetup setup;  // a kernel entry ends the run at once
        BootMachine m(c.image, setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::halted) << r.error;
        EXPECT_EQ(r.wire, opening + on_wire("Decompressing kernel... failed, data error!\n") + halt_line);
        EXPECT_EQ(r.wire.size(), r.wire_at_halt);
        EXPECT_TRUE(after_startup(r).empty()) << "no cache pass over a kernel";
        // For the oversized kernel this is the central check: a decoder that ran on past the room
        // would store into the loader's own image.
        expect_no_stray_writes(r);
    }
}

TEST(HandOff, EntersTheKernelWithTheBootMonitorsRegisters) {
    const auto kernel = random_kernel(5000);
    struct Case { const char* name; StreamOptions options; unsigned busy; };
    StreamOptions plain;
    plain.lc = 0, plain.lp = 0, plain.pb = 0;
    StreamOptions wide;
    wide.lc = 0, wide.lp = 4, wide.pb = 4;
    // The streams differ in their properties byte: the default gives (2 * 5 + 2) * 9 + 1 = 109,
    // `plain` gives 0, and `wide` gives (4 * 5 + 4) * 9 + 0 = 216. The busy case repeats the
    // default stream with three polls that find THRE clear after each byte.
    for (const Case& c : {Case{"lc1 lp2 pb2", {}, 0}, Case{"busy UART", {}, 3}, Case{"props 0", plain, 0},
                          Case{"lc0 lp4 pb4", wide, 0}}) {
        SCOPED_TRACE(c.name);
        const LoaderImage image = boot_image(kernel, c.options);
        MachineSetup setup;
        setup.uart_busy_polls = c.busy;
        BootMachine m(image, setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::kernel_entry) << r.error;
        EXPECT_EQ(r.wire, good_boot);
        expect_console_use(r, image);

        const uint32_t load = image.symbol("image_load_addr");
        EXPECT_EQ(r.pc, load);
        for (const auto& reg : kPreservedRegisters)
            EXPECT_EQ(r.gpr[reg.number], setup.entry.gpr[reg.number]) << reg.name;
        EXPECT_EQ(r.gpr[sp], image.symbol("stack_top") - 16);
        EXPECT_EQ(r.gpr[ra], image.symbol("probe") - image.symbol("image_link_addr") + load)
            << "no link on the way: ra is still the probe's run address";
        EXPECT_EQ(r.cp0.status, 0x10400000u);
        EXPECT_EQ(r.cp0.config & 7, 3u);
        // The OR is zero only if all three registers are zero.
        EXPECT_EQ(r.cp0.cause | r.cp0.watchlo | r.cp0.watchhi, 0u);

        auto decoded = m.ram(load, kernel.size());
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), decoded.begin()));
        expect_no_stray_writes(r);
    }
}

TEST(KernelCachePass, TreatsEveryLineThatHoldsAByteOfTheKernel) {
    const uint32_t room = kernel_room();
    // Pins the memory layout: the line address expected below for the largest kernel follows from
    // this number.
    ASSERT_EQ(room, 0x17a0000u);
    // One byte and 32 bytes both take one line, 33 bytes take two, and the last size ends exactly
    // at the link address.
    for (size_t size : {size_t(1), size_t(32), size_t(33), size_t(room)}) {
        SCOPED_TRACE(size);
        // A kernel that fills the room is mostly zeros, so that it decodes quickly.
        std::vector<uint8_t> kernel = size == room ? std::vector<uint8_t>(size, 0) : random_kernel(size);
        // A non-zero first byte lets the check after the run tell a decoded kernel from zeroed
        // memory, even when the rest is zeros.
        kernel[0] = 0x42;
        const LoaderImage image = boot_image(kernel);
        const uint32_t load = image.symbol("image_load_addr");
        ASSERT_EQ(image.symbol("image_link_addr") - load, room);
        BootMachine m(image, MachineSetup{});
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::kernel_entry) << r.error;
        // Rounds the address of the last byte down, not that of the byte after it: for 32 bytes,
        // load + 31 gives the line at load, and for 33, load + 32 gives the next one. The size
        // must be at least 1.
        const uint32_t last_line = uint32_t(load + size - 1) & ~31u;
        EXPECT_EQ(after_startup(r), line_pass(load, last_line + 32)) << "data cache first on each line, no sync";
        if (size == room) {
            // 0x80060000 + 0x17a0000 - 1 = 0x817fffff, which rounds down to 0x817fffe0. The next
            // line, at 0x81800000, already belongs to the loader's image.
            EXPECT_EQ(last_line, 0x817fffe0u);
        }
        EXPECT_EQ(m.ram(load, 1)[0], 0x42);
        expect_no_stray_writes(r);
    }
}

TEST(KernelCachePass, EndMarkerBeforeTheDeclaredSizeStillCoversTheDeclaredRangeWithinTheRoom) {
    const auto kernel = random_kernel(3000);
    StreamOptions options;
    options.end_marker = true;  // size field all ones
    std::vector<uint8_t> all_ones = corvane::compress_kernel(kernel, options);
    // The declared 4000 bytes make 125 lines, while the 3000 real bytes would make only 94, so the
    // trace shows which size the pass used.
    const uint32_t declared = uint32_t(kernel.size()) + 1000;
    std::vector<uint8_t> sized = all_ones;
    const std::vector<uint8_t> header = corvane::make_stream_header(all_ones[0], options.dict_size, declared);
    // Only the header is replaced; the compressed data and their end marker stay the same in both
    // streams.
    std::copy(header.begin(), header.end(), sized.begin());
    for (const std::vector<uint8_t>* stream : {&all_ones, &sized}) {
        const bool room = stream == &all_ones;
        SCOPED_TRACE(room ? "size all ones" : "size 1000 bytes more than the data");
        const LoaderImage image = boot_image_from_stream(*stream);
        BootMachine m(image, MachineSetup{});
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::kernel_entry) << r.error;
        EXPECT_EQ(r.wire, good_boot);
        const uint32_t load = image.symbol("image_load_addr");
        // An all-ones size gives no usable end, so the pass is expected to cover the whole room. A
        // declared size is rounded up to a line: 4000 is already a multiple of 32, so the pass
        // stops at load + 4000.
        const uint32_t stop = room ? image.symbol("image_link_addr") : (load + declared + 31) & ~31u;
        EXPECT_EQ(after_startup(r), line_pass(load, stop));
        auto decoded = m.ram(load, kernel.size());
        EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), decoded.begin()));
        expect_no_stray_writes(r);
    }
}

// The product's kernel size, with a kernel that checks itself: the test kernel
// padded with kernel-like content.
TEST(RealisticBoot, TwentyMegabyteTestKernelIsDecodedEnteredAndChecksItself) {
    const auto kernel = corvane::make_test_kernel("default", corvane::kRealisticKernelSize);
    const LoaderImage image = boot_image(kernel);
    MachineSetup setup;
    setup.stop = StopAt::end;
    setup.watch = WriteWatch::snapshot;  // a hook on every store would slow the decoder down
    BootMachine m(image, setup);
    RunResult r = m.run();
    ASSERT_EQ(r.end, End::kernel_halted) << r.error;
    EXPECT_EQ(r.wire, good_boot);
    expect_no_stray_writes(r);
    const uint32_t load = image.symbol("image_load_addr");
    // Rounding the end up gives the same stop as the last byte's line plus 32, for any kernel that
    // isn't empty.
    EXPECT_EQ(after_startup(r), line_pass(load, uint32_t(load + kernel.size() + 31) & ~31u));

    auto report = corvane::parse_test_kernel_report(r.kernel_wire);
    // Stops the test if the kernel's output can't be parsed, as the checks below dereference the
    // report.
    ASSERT_TRUE(report) << r.kernel_wire;
    EXPECT_TRUE(report->ok) << r.kernel_wire;
    EXPECT_EQ((*report)["size"], kernel.size());
    // Here the kernel itself reports what it received, so this covers the hand-off through
    // executed code as well as through the emulator's register view.
    for (const auto& reg : kPreservedRegisters)
        EXPECT_EQ((*report)[reg.name], setup.entry.gpr[reg.number]) << reg.name;
    EXPECT_EQ((*report)["sp"], image.symbol("stack_top") - 16);
    EXPECT_EQ((*report)["ra"], image.symbol("probe") - image.symbol("image_link_addr") + load);
    EXPECT_EQ((*report)["status"], 0x10400000u);
    EXPECT_EQ((*report)["config"] & 7, 3u);
    // Compare is checked here along with the cleared registers. Count is left out because it
    // advances as the processor runs.
    for (const char* zero : {"cause", "watchlo", "watchhi", "compare"}) EXPECT_EQ((*report)[zero], 0u) << zero;
}
