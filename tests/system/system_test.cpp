// Whole-system boots on QEMU's Malta board, as a user sees them on the console.
#include <gtest/gtest.h>

#include <algorithm>

#include "boot_elf.h"
#include "elf_reader.h"
#include "image_check.h"
#include "file_io.h"
#include "payload.h"
#include "qemu.h"
#include "report_fields.h"
#include "run_tool.h"
#include "stream.h"
#include "temp_dir.h"
#include "test_kernel.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// QEMU enters the test kernel itself, without the loader: what the board hands
// a kernel, and a check of the harness and of the test kernel's own CRC.
TEST(QemuDirectEntry, TestKernelReportsTheBoardsArgumentsAndChecksItsImage) {
    const auto kernel = linked_test_kernel("malta");
    const auto good = pad_test_kernel(kernel, 64 * 1024);
    auto damaged = good;
    damaged[40'000] ^= 0x10;
    const struct {
        const char* what;
        const std::vector<uint8_t>& image;
        bool ok;
    } cases[] = {{"whole", good, true}, {"one bit flipped", damaged, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("kernel.elf", write_boot_elf(c.image, kernel.load_addr));
        const auto run = run_malta(dir.file("kernel.elf"));
        EXPECT_TRUE(run.board_stopped) << run.qemu_output;
        const auto report = parse_test_kernel_report(run.console);
        ASSERT_TRUE(report) << run.console;
        EXPECT_EQ(report->length, run.console.size()) << run.console;
        EXPECT_EQ(report->ok, c.ok);
        EXPECT_EQ((*report)["size"], good.size());
        EXPECT_EQ((*report)["expected"], corvane::load_be32(&good[testkernel::kExpectedOffset]));
        // QEMU's Malta boot code: argc 2, argv and envp of the boot monitor's
        // environment, the RAM size.
        EXPECT_EQ((*report)["a0"], 2u);
        EXPECT_EQ((*report)["a1"], 0x80002000u);
        EXPECT_EQ((*report)["a2"], 0x80002008u);
        EXPECT_EQ((*report)["a3"], 256u << 20);
    }
}

// The console of a boot, every line end on the wire as line feed, carriage return.
const std::string kBanner = "\n\r\n\rCorvane kernel loader for AR7XXX/AR9XXX\n\r";
const std::string kGoodBoot = "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
const std::string kHalt = "\n\rSystem halted!\n\r";

// What follows the banner and the loader's authorship line (whose text is the
// loader's own), or nothing when the console does not begin with both.
std::optional<std::string> after_authorship(const std::string& console) {
    if (console.compare(0, kBanner.size(), kBanner) != 0) return std::nullopt;
    const size_t end = console.find('\n', kBanner.size());
    if (end == std::string::npos || end == kBanner.size() || console.compare(end, 2, "\n\r") != 0 ||
        console.find('\r', kBanner.size()) < end)
        return std::nullopt;
    return console.substr(end + 2);
}

// The image builder's boot image for the Malta board from a kernel file, made
// by its command as a user would.
std::filesystem::path mkimage_for_malta(const TempDir& dir, const std::vector<uint8_t>& kernel) {
    dir.write("kernel.bin", kernel);
    const auto out = dir.path() / "boot.elf";
    const auto r = run_tool({CORVANE_MKIMAGE_PATH, "--profile", "malta", "-o", out.string(),
                             dir.file("kernel.bin")});
    if (r.status != 0) throw std::runtime_error("corvane-mkimage failed: " + r.output);
    return out;
}

// A good boot of a kernel of the product's size: the loader's console, then the
// kernel's report, which shows its image arrived whole and that it was handed
// what the board hands a kernel entered directly.
TEST(QemuBoot, RealisticKernelIsStartedWholeWithTheBoardsArguments) {
    TempDir dir;
    const auto kernel = make_test_kernel("malta", kRealisticKernelSize);
    dir.write("direct.elf", write_boot_elf(kernel, 0x80060000));
    const auto direct_run = run_malta(dir.file("direct.elf"));
    const auto direct = parse_test_kernel_report(direct_run.console);
    ASSERT_TRUE(direct && direct->ok) << direct_run.console;

    const auto image = mkimage_for_malta(dir, kernel);
    QemuOptions options;
    options.limit = std::chrono::seconds(60);  // the boot itself takes about 2 s
    options.stop_after = kHalt;  // a failed boot need not wait for the limit
    const auto run = run_malta(image, options);
    EXPECT_TRUE(run.board_stopped) << run.qemu_output;
    const auto rest = after_authorship(run.console);
    ASSERT_TRUE(rest) << run.console;
    ASSERT_EQ(rest->substr(0, kGoodBoot.size()), kGoodBoot) << run.console;
    const auto report = parse_test_kernel_report(rest->substr(kGoodBoot.size()));
    ASSERT_TRUE(report) << run.console;
    EXPECT_EQ(kGoodBoot.size() + report->length, rest->size()) << "text after the report";
    EXPECT_TRUE(report->ok);
    EXPECT_EQ((*report)["size"], kRealisticKernelSize);

    // Handed over unchanged: the argument words and the registers the loader keeps.
    for (const auto& reg : testkernel::kPreservedRegisters) EXPECT_EQ((*report)[reg.name], (*direct)[reg.name]) << reg.name;
    // The loader's stack, 16 bytes below its top above the image and the globals.
    const ElfReader elf(read_whole_file(image.string()));
    const uint32_t image_end = 0x81800000 + elf.symbol("_binary_loader_bin_size");
    EXPECT_EQ((*report)["sp"], ((image_end + 31) & ~31u) + 32 + 8192 - 16);
    // The processor as the loader's start-up leaves it: kernel mode, interrupts
    // off, CU0 on, KSEG0 cached write-back; the first watch pair and Compare cleared.
    EXPECT_EQ((*report)["status"], ((*direct)["status"] | 0x10000000) & ~0x1fu);
    EXPECT_EQ((*report)["config"], ((*direct)["config"] & ~7u) | 3);
    EXPECT_EQ((*report)["cause"] & 0x08c00300, 0u);  // DC, IV, WP, IP1, IP0
    EXPECT_EQ((*report)["compare"], 0u);
    EXPECT_EQ((*report)["watchlo"], 0u);
    EXPECT_EQ((*report)["watchhi"] & 0x40ff0ff8, 0u);  // G, ASID, mask
}

// The offset in a boot image file of the LZMA stream's header, found by the
// size field that the builder writes (a size chosen to be unlike code).
size_t stream_offset(const std::vector<uint8_t>& file, uint32_t size) {
    const std::vector<uint8_t> header = make_stream_header(0, 0, size);
    const auto field = header.begin() + 5;
    auto at = std::search(file.begin() + 0x1000 + 5, file.end(), field, header.end());
    if (at == file.end()) throw std::runtime_error("no stream header in the boot image");
    return size_t(at - file.begin()) - 5;
}

// A boot that cannot be finished ends in its message and the halt; nothing
// follows, and the board is not reset (QEMU is stopped by the test).
TEST(QemuBoot, BrokenStreamEndsInItsMessageAndTheHalt) {
    TempDir dir;
    const uint32_t size = 256 * 1024 + 12'345;
    const auto image = read_whole_file(mkimage_for_malta(dir, make_test_kernel("malta", size)).string());
    const size_t stream = stream_offset(image, size);
    const struct {
        const char* what;
        size_t offset;
        size_t length;
        uint8_t value;
        std::string console;
    } cases[] = {
        // The range coder's first five bytes all ones: the first symbol decodes
        // as a match, which reaches back before the first byte.
        {"damaged data", stream + 13, 5, 0xff, "Decompressing kernel... failed, data error!\n\r" + kHalt},
        {"properties byte 225", stream, 1, 225, "Incorrect LZMA stream properties!\n\r" + kHalt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto broken = image;
        std::fill_n(broken.begin() + long(c.offset), c.length, c.value);
        dir.write("broken.elf", broken);
        QemuOptions options;
        options.limit = std::chrono::seconds(30);
        options.stop_after = kHalt;
        options.settle = std::chrono::milliseconds(1000);
        const auto run = run_malta(dir.file("broken.elf"), options);
        EXPECT_FALSE(run.timed_out);
        EXPECT_FALSE(run.board_stopped);
        const auto rest = after_authorship(run.console);
        ASSERT_TRUE(rest) << run.console;
        EXPECT_EQ(*rest, c.console);
    }
}

}  // namespace
}  // namespace corvane
