// corvane-mkimage as a user runs it: what it writes, what it prints, and that a
// refusal leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "boot_image.h"
#include "elf_reader.h"
#include "file_io.h"
#include "run_tool.h"
#include "temp_dir.h"
#include "test_support.h"

using namespace corvane;
using namespace corvane::test;

namespace {

ToolResult mkimage(std::vector<std::string> args) {
    args.insert(args.begin(), CORVANE_MKIMAGE_PATH);
    return run_tool(args);
}

}  // namespace

TEST(Mkimage, WritesTheSameFileAsTheLibraryAndPrintsTheMap) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file("boot.elf"), "--profile", "malta",
                            "--lc", "3", "--lp", "0", "--pb", "2", "--dict-size", "1MiB", "--ram-size", "0x4000000"});
    ASSERT_EQ(r.status, 0) << r.output;

    StreamOptions o{.lc = 3, .lp = 0, .pb = 2, .dict_size = 1 << 20};
    ImageRequest req;
    req.profile = "malta";
    req.ram_size = 64u << 20;
    const BootImage expected = build_boot_image(sample_kernel(), o, req);
    EXPECT_EQ(read_whole_file(dir.file("boot.elf")), expected.elf);
    EXPECT_NE(r.output.find(describe_memory_map(expected.map)), std::string::npos) << r.output;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"boot.elf", "kernel.bin"}));
}

TEST(Mkimage, BootsAStreamFromAnotherEncoder) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    // xz writes the all-ones size and an end marker.
    ToolResult xz = run_tool({"xz", "--format=lzma", "--keep", dir.file("kernel.bin")});
    ASSERT_EQ(xz.status, 0) << xz.output;
    ToolResult r = mkimage({"--stream", dir.file("kernel.bin.lzma"), "-o", dir.file("boot.elf")});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("end marker"), std::string::npos) << r.output;

    const auto stream = read_whole_file(dir.file("kernel.bin.lzma"));
    ElfReader elf(read_whole_file(dir.file("boot.elf")));
    auto text = elf.contents(*elf.section(".text"));
    ASSERT_GE(text.size(), stream.size());
    EXPECT_TRUE(std::equal(stream.rbegin(), stream.rend(), text.rbegin()));
}

TEST(Mkimage, RefusalsSayWhyAndLeaveNoFile) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    dir.write("empty.bin", {});
    auto short_stream = stream_with(100);
    short_stream.resize(7);
    dir.write("short.lzma", short_stream);
    dir.write("props225.lzma", stream_with(100, 225));
    dir.write("toolarge.lzma", stream_with(0x17a0001));
    dir.write("onemeg.lzma", stream_with(100, 0x6d, 1 << 20));
    std::filesystem::create_directory(dir.path() / "adir");
    const std::string kernel = dir.file("kernel.bin"), out = dir.file("boot.elf");

    struct Case { std::vector<std::string> args; const char* message; };
    const Case cases[] = {
        // Inputs.
        {{dir.file("missing.bin"), "-o", out}, "cannot read '" },
        {{dir.file("adir"), "-o", out}, "Is a directory"},
        {{dir.file("empty.bin"), "-o", out}, "is empty: there is nothing to boot"},
        {{"--stream", dir.file("empty.bin"), "-o", out}, "is empty"},
        {{"--stream", dir.file("short.lzma"), "-o", out}, "7 bytes long: an LZMA-alone stream starts with a 13-byte header"},
        {{"--stream", dir.file("props225.lzma"), "-o", out}, "properties byte is 225"},
        // Options.
        {{kernel}, "no output file given"},
        {{"-o", out}, "no kernel given"},
        {{kernel, kernel, "-o", out}, "more than one kernel"},
        {{kernel, "--stream", dir.file("short.lzma"), "-o", out}, "not both"},
        {{kernel, "-o", out, "--frobnicate"}, "unknown option --frobnicate"},
        {{kernel, "-o", out, "--lc"}, "--lc needs a value"},
        {{kernel, "-o", out, "--lc", "9"}, "lc must be 0 to 8"},
        {{kernel, "-o", out, "--lc", "3", "--lp", "2"}, "liblzma encodes only lc + lp up to 4"},
        {{kernel, "-o", out, "--pb", "two"}, "--pb 'two': not a number"},
        {{kernel, "-o", out, "--dict-size", "1000"}, "4096 bytes"},
        {{kernel, "-o", out, "--preset", "10"}, "0 to 9"},
        {{kernel, "-o", out, "--load-addr", "0x100000000"}, "too large for 32 bits"},
        {{kernel, "-o", out, "--load-addr", "0x80060002"}, "multiple of 0x1000 in KSEG0"},
        {{kernel, "-o", out, "--profile", "nosuch"}, "unknown board profile 'nosuch'"},
        {{"--stream", dir.file("toolarge.lzma"), "-o", out, "--pb", "1"}, "--pb applies to compressing a kernel"},
        // The layout's limits.
        {{"--stream", dir.file("toolarge.lzma"), "-o", out}, "more than the room"},
        {{"--stream", dir.file("onemeg.lzma"), "-o", out, "--load-addr", "0x81700000"}, "overlaps its link range"},
        {{kernel, "-o", out, "--ram-size", "24MiB"}, "beyond the board's 24 MiB of RAM"},
        // Output.
        {{kernel, "-o", dir.file("nodir/boot.elf")}, "cannot write '"},
        {{kernel, "-o", dir.file("adir")}, "cannot write '"},
    };
    const auto before = entries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolResult r = mkimage(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), r.status == 2 ? 2 : 1) << "one message:\n" << r.output;
        EXPECT_EQ(entries(dir.path()), before) << "no output, no temporary file";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "adir"));
    }
}

TEST(Mkimage, RefusalKeepsAnEarlierOutputFile) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    dir.write("boot.elf", old);
    ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file("boot.elf"), "--ram-size", "1MiB"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(read_whole_file(dir.file("boot.elf")), old);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"boot.elf", "kernel.bin"}));
}

TEST(Mkimage, OutputThroughALinkReplacesTheFileAndKeepsTheLink) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    dir.write("real.elf", std::vector<uint8_t>{'o', 'l', 'd'});
    std::filesystem::create_symlink("real.elf", dir.path() / "boot.elf");
    ASSERT_EQ(mkimage({dir.file("kernel.bin"), "-o", dir.file("boot.elf")}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "boot.elf"));
    EXPECT_EQ(read_whole_file(dir.file("real.elf")), build_boot_image(sample_kernel(), {}, {}).elf);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"boot.elf", "kernel.bin", "real.elf"}));

    // A pipe is not replaced by a file of the same name.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file("pipe")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << r.output;
    EXPECT_EQ(std::filesystem::status(dir.path() / "pipe").type(), std::filesystem::file_type::fifo);
}
