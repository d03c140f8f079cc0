// The cross-built loader on an emulated 24Kc: start-up, the main sequence and
// the hand-off, observed from outside through the harness's traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "boot_images.h"

using namespace corvane::emu;

namespace {

constexpr unsigned cp0_count = 9, cp0_compare = 11, cp0_status = 12, cp0_cause = 13, cp0_config = 16,
                   cp0_watchlo = 18, cp0_watchhi = 19;
constexpr uint32_t hit_writeback_inv_d = 0x15, hit_invalidate_i = 0x10;

// A stream whose header is refused (properties byte 255): start-up runs in
// full and the main sequence stops before decoding.
std::vector<uint8_t> refused_stream(size_t n) {
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(0x3c ^ (i * 13));
    s[0] = 0xff;
    return s;
}

// The stream length that puts image_end at (a multiple of 32) + rest.
size_t stream_length_for_end(uint32_t rest) {
    LoaderImage probe = link_image(refused_stream(64));
    size_t n = 64;
    while ((probe.symbol("stream_start") + n) % 32 != rest) ++n;
    return n;
}

// Both operations on every line from `first` up to, not including, `stop`.
std::vector<CacheEvent> line_pass(uint32_t first, uint32_t stop) {
    std::vector<CacheEvent> out;
    for (uint32_t line = first; line != stop; line += 32) {
        out.push_back({CacheEvent::cache, hit_writeback_inv_d, line});
        out.push_back({CacheEvent::cache, hit_invalidate_i, line});
    }
    return out;
}

const CacheEvent one_sync{CacheEvent::sync, 0, 0};

std::vector<Cp0Event> startup_cp0_writes(uint32_t status, uint32_t config) {
    return {{Cp0Event::mtc0, cp0_watchlo, 0, 0}, {Cp0Event::mtc0, cp0_watchhi, 0, 0},
            {Cp0Event::mtc0, cp0_cause, 0, 0},   {Cp0Event::mtc0, cp0_status, 0, status},
            {Cp0Event::ehb},                     {Cp0Event::mtc0, cp0_config, 0, config},
            {Cp0Event::mtc0, cp0_count, 0, 0},   {Cp0Event::mtc0, cp0_compare, 0, 0},
            {Cp0Event::ehb}};
}

// Registers that reach boot_main as the boot monitor left them.
constexpr unsigned kept_by_startup[] = {v0, v1, a0, a1, a2, a3, s0, s1, s2, s3,
                                        s4, s5, s6, s7, gp, fp, k0, k1};

void expect_no_stray_writes(const RunResult& r) {
    EXPECT_TRUE(r.stray_writes.empty()) << r.stray_writes.size() << " stray writes, the first at " << std::hex
                                        << r.stray_writes[0].addr << " from pc " << r.stray_writes[0].pc;
}

}  // namespace

TEST(Startup, SetsTheProcessorStateWithStatusReadModifyWrite) {
    struct Case { uint32_t status_in, status_out; };
    for (Case c : {Case{0x00400004, 0x10400000}, Case{0x1000ff01, 0x1000ff00}, Case{0x0000ff1f, 0x1000ff00}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status_in);
        MachineSetup setup;
        setup.entry.cp0.status = c.status_in;
        setup.stop = StopAt::boot_main;
        BootMachine m(link_image(refused_stream(100)), setup);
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
    for (Case c : {Case{0x80000082, 0x80000083}, Case{0x80000087, 0x80000083}, Case{0x00000000, 0x00000003}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.read);
        MachineSetup setup;
        setup.config_read = c.read;
        setup.stop = StopAt::boot_main;
        BootMachine m(link_image(refused_stream(100)), setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;
        EXPECT_EQ(r.cp0_writes, startup_cp0_writes(0x10400000, c.written));
    }
    // Without the read replaced: the model's own fixed bits come through.
    for (uint32_t k0 : {0u, 2u, 7u}) {
        MachineSetup setup;
        setup.entry.cp0.config = 0x80000080 | k0;
        setup.stop = StopAt::boot_main;
        BootMachine m(link_image(refused_stream(100)), setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;
        EXPECT_EQ(r.cp0.config & 7, 3u) << k0;
        EXPECT_EQ(r.cp0.config & ~7u, 0x80008480u) << "the bits the 24Kc model fixes";
    }
}

TEST(Startup, CopiesTheImageToItsLinkAddressAndSyncsTheCachesOverIt) {
    struct Case { uint32_t end_rest; uint32_t load; };
    // image_end on a line (no tail), one past a line (the longest tail), and a
    // load address of another board.
    for (Case c : {Case{0, 0x80060000}, Case{1, 0x80060000}, Case{17, 0x80100000}}) {
        SCOPED_TRACE(testing::Message() << "image_end % 32 = " << c.end_rest << ", load " << std::hex << c.load);
        const LoaderImage image = link_image(refused_stream(stream_length_for_end(c.end_rest)), c.load);
        const uint32_t link = image.symbol("image_link_addr"), globals = image.symbol("globals_start");
        ASSERT_EQ(image.symbol("image_load_addr"), c.load);
        MachineSetup setup;
        setup.stop = StopAt::boot_main;
        setup.globals_fill = std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 0xffffffff};
        BootMachine m(image, setup);
        RunResult r = m.run();
        ASSERT_EQ(r.end, End::boot_main) << r.error;

        // Every word up to globals_start, the tail being what followed the loaded image.
        auto copy = m.ram(link, globals - link);
        EXPECT_TRUE(std::equal(image.raw.begin(), image.raw.end(), copy.begin()));
        for (uint32_t a = link + uint32_t(image.raw.size()); a < globals; ++a)
            EXPECT_EQ(copy[a - link], m.ram(a - link + c.load, 1)[0]) << std::hex << a;

        // The lines from the link address up to, not including, globals_start's; then one sync.
        auto expected = line_pass(link, globals);
        expected.push_back(one_sync);
        EXPECT_EQ(r.cache, expected);

        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.word(globals + 4 * i), 0u) << "global word " << i;
        EXPECT_EQ(m.word(image.symbol("globals_end")), BootMachine::fill_word(image.symbol("globals_end")))
            << "the first word of the stack region is not cleared";

        EXPECT_EQ(r.gpr[sp], image.symbol("stack_top") - 16);
        EXPECT_EQ(r.gpr[ra], image.symbol("probe") - link + c.load) << "the probe's run address";
        for (unsigned reg : kept_by_startup) EXPECT_EQ(r.gpr[reg], setup.entry.gpr[reg]) << "register " << reg;
        expect_no_stray_writes(r);
        EXPECT_GT(r.writes_watched, 0u) << "the write watch saw nothing";
    }
}

TEST(Startup, AtItsLinkAddressMakesNoCopyAndNoCacheOperation) {
    const LoaderImage image = link_image(refused_stream(stream_length_for_end(7)));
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
    for (uint32_t a = (link + uint32_t(image.raw.size()) + 3) & ~3u; a < globals; a += 4)
        EXPECT_EQ(m.word(a), BootMachine::fill_word(a)) << "the tail holds what RAM held";
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.word(globals + 4 * i), 0u) << "global word " << i;
    EXPECT_EQ(r.gpr[sp], image.symbol("stack_top") - 16);
    EXPECT_EQ(r.gpr[ra], image.symbol("probe"));
    for (unsigned reg : kept_by_startup) EXPECT_EQ(r.gpr[reg], setup.entry.gpr[reg]) << "register " << reg;
    expect_no_stray_writes(r);
}

TEST(Harness, SnapshotCompareSeesAByteTheLoaderNeverWrote) {
    const LoaderImage image = link_image(refused_stream(100));
    MachineSetup setup;
    setup.stop = StopAt::boot_main;
    setup.watch = WriteWatch::snapshot;
    BootMachine m(image, setup);
    RunResult r = m.run();
    ASSERT_EQ(r.end, End::boot_main) << r.error;
    EXPECT_TRUE(r.stray_writes.empty());
    const uint32_t stack_top = image.symbol("stack_top");
    m.poke(stack_top - 1, uint8_t(~m.ram(stack_top - 1, 1)[0]));  // boot_main's argument area
    auto stray = m.compare_with_snapshot();
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0].addr, stack_top - 1);
}
