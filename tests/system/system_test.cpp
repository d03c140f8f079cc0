// Whole-system boots on QEMU's Malta board, as a user sees them on the console.
#include <gtest/gtest.h>

#include "image_check.h"
#include "qemu.h"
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
        write_file(dir.path / "kernel.elf", kernel_elf(c.image, kernel.load_addr));
        const auto run = run_malta(dir.path / "kernel.elf");
        EXPECT_TRUE(run.board_stopped) << run.qemu_output;
        const auto report = parse_test_kernel_report(run.console);
        ASSERT_TRUE(report) << run.console;
        EXPECT_EQ(report->length, run.console.size()) << run.console;
        EXPECT_EQ(report->ok, c.ok);
        EXPECT_EQ((*report)["size"], good.size());
        EXPECT_EQ((*report)["expected"], testkernel::load_be32(&good[testkernel::kExpectedOffset]));
        // QEMU's Malta boot code: argc 2, argv and envp of the boot monitor's
        // environment, the RAM size.
        EXPECT_EQ((*report)["a0"], 2u);
        EXPECT_EQ((*report)["a1"], 0x80002000u);
        EXPECT_EQ((*report)["a2"], 0x80002008u);
        EXPECT_EQ((*report)["a3"], 256u << 20);
    }
}

}  // namespace
}  // namespace corvane
