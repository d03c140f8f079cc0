// corvane-mkimage as a user runs it: what it writes, what it prints, and that a
// refusal leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "boot_elf.h"
#include "boot_image.h"
#include "elf_reader.h"
#include "file_io.h"
#include "payload.h"
#include "run_tool.h"
#include "temp_dir.h"
#include "test_support.h"

// POSIX leaves this variable for the program to declare itself; start_mkimage copies it to make
// the child's environment.
extern char** environ;

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs the builder in the foreground through run_tool, with its path put in front of the
// arguments, so a test gets the exit status and the printed text together. A test that needs a
// wrapper command in front, or a process it can signal, builds its argument list itself.
ToolResult mkimage(std::vector<std::string> args) {
    args.insert(args.begin(), CORVANE_MKIMAGE_PATH);
    return run_tool(args);
}

// The builder in the background, with TMPDIR set, its output thrown away and
// the default action for every signal the test sends.
pid_t start_mkimage(const std::vector<std::string>& args, const std::string& tmpdir) {
    std::vector<std::string> env;
    // An inherited TMPDIR is dropped before the new one is appended. With two entries of the same
    // name, getenv may return the first, and the builder would then work in a folder the test does
    // not watch.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmpdir);
    std::vector<std::string> argv = {CORVANE_MKIMAGE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn takes null-terminated arrays of char*. The pointers lead into the strings' own
    // buffers, so env and argv must stay alive and unchanged until the spawn call has returned.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (auto& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> envp = pointers(env), argvp = pointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added: descriptor 1 is opened on /dev/null first,
    // then 2 becomes a copy of it. In the reverse order, stderr would still go to the test's own
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored and blocked signals stay so across exec. If the test runner itself ignores SIGINT,
    // as a background job may, the child would inherit that and not end by the signal the test
    // sends.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set stored above take effect only when their flags are set here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // On failure posix_spawn returns an error number and leaves pid unspecified, so -1 is put back
    // for the caller to test. It makes no PATH search: argvp[0] has to be a path to the program.
    if (posix_spawn(&pid, argvp[0], &actions, &attr, argvp.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Stops the builder (SIGSTOP) at a moment when `present()` holds, looking
// every 0.1 ms; false when the builder ended first (it is reaped then).
bool stop_when(pid_t pid, const std::function<bool()>& present) {
    for (;;) {
        siginfo_t info{};
        // WNOWAIT looks without reaping. With WNOHANG, waitid also returns 0 when the child is
        // still running, and si_pid then stays 0; that is why info is zeroed on each round and the
        // pid compared.
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            waitpid(pid, nullptr, 0);
            return false;
        }
        if (present()) {
            kill(pid, SIGSTOP);
            int status = 0;
            // kill returns before the stop has taken effect, so this waits until it has. If the
            // builder ended in between, the same call reaps it, the status is no stop, and the
            // answer is false.
            if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;
            // The builder may have moved on between the first look and the stop, so the condition
            // is checked again now that it stands still. On true the child is left stopped and not
            // reaped: the caller has to continue it and wait for it. Otherwise it runs on and the
            // search goes on.
            if (present()) return true;
            kill(pid, SIGCONT);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// True when an entry of `dir` starts with `prefix` and, if `inside` is given, holds a file of that
// name. The entries come and go while the builder runs, so a folder that cannot be opened counts
// as holding nothing, and a failed lookup of `inside` as absent.
bool holds_entry(const std::filesystem::path& dir, const std::string& prefix, const char* inside = nullptr) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix) && (!inside || std::filesystem::exists(e.path() / inside, ec)))
            return true;
    return false;
}

}  // namespace

TEST(Mkimage, WritesTheSameFileAsTheLibraryAndPrintsTheMap) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file("boot.elf"), "--profile", "malta",
                            "--lc", "3", "--lp", "0", "--pb", "2", "--dict-size", "1MiB", "--ram-size", "0x4000000"});
    ASSERT_EQ(r.status, 0) << r.output;

    // The command line's options again in the library's types: 1MiB is 1 << 20 and 0x4000000 is 64
    // << 20. The two files can be equal byte for byte only while a build depends on nothing but
    // its input and options, so a time stamp or a path in the image would break this test.
    StreamOptions o{.lc = 3, .lp = 0, .pb = 2, .dict_size = 1 << 20};
    ImageRequest req;
    req.profile = "malta";
    req.ram_size = 64u << 20;
    const BootImage expected = build_boot_image(sample_kernel(), o, req);
    EXPECT_EQ(read_whole_file(dir.file("boot.elf")), expected.elf);
    EXPECT_NE(r.output.find(describe_memory_map(expected.map)), std::string::npos) << r.output;
    // The listing includes names that start with a dot, so a leftover temporary file would show
    // here.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"boot.elf", "kernel.bin"}));
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << "a raw kernel raises no warning:\n" << r.output;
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
    // The header of this stream gives no size, so the builder can learn this number only by
    // decoding the data.
    EXPECT_NE(r.output.find(std::to_string(sample_kernel().size()) + " bytes as the loader decodes the stream"),
              std::string::npos) << "the summary gives the decoded size:\n" << r.output;

    const auto stream = read_whole_file(dir.file("kernel.bin.lzma"));
    ElfReader elf(read_whole_file(dir.file("boot.elf")));
    auto text = elf.contents(*elf.section(".text"));
    // The stream has to be the last thing in .text, so the two are compared backwards from their
    // ends. The length check comes first because std::equal, given no end for the second range,
    // would read past a shorter section.
    ASSERT_GE(text.size(), stream.size());
    EXPECT_TRUE(std::equal(stream.rbegin(), stream.rend(), text.rbegin()));
}

TEST(Mkimage, RefusalsSayWhyAndLeaveNoFile) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    dir.write("empty.bin", {});
    // 7 of the 13 header bytes, so the refusal must come before any field is read.
    auto short_stream = stream_with(100);
    short_stream.resize(7);
    dir.write("short.lzma", short_stream);
    // 225 is the first properties byte out of range: the largest valid one is (4 * 5 + 4) * 9 + 8
    // = 224.
    dir.write("props225.lzma", stream_with(100, 225));
    // One byte more than the room: 0x81800000 - 0x80060000 = 0x17a0000.
    dir.write("toolarge.lzma", stream_with(0x17a0001));
    // The third argument is the length of the data: this stream declares a kernel of 100 bytes but
    // carries 1 MiB. The size of the stream, not of the kernel, is what the overlap case below
    // needs.
    dir.write("onemeg.lzma", stream_with(100, 0x6d, 1 << 20));
    // The header survives the cut and passes its checks, so only decoding the data can reveal the
    // damage.
    auto cut_stream = compress_kernel(sample_kernel(), {});
    cut_stream.resize(cut_stream.size() / 2);
    dir.write("cut.lzma", cut_stream);
    dir.write("elf.bin", write_boot_elf(sample_kernel(), 0x80060000));
    // Read as a header, the text gives 't' (116) as a valid properties byte and the eight
    // characters "is text," as the size. In little-endian order these are 0x2c74786574207369, the
    // 3203317612102579049 bytes that the message below names.
    const std::string text = "this is text, not an LZMA-alone stream\n";
    dir.write("text.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::filesystem::create_directory(dir.path() / "adir");
    std::filesystem::create_symlink("kernel.bin", dir.path() / "kernel-link");
    // 3 GiB that take no room on the disk: a kernel read whole would take 3 GB of memory.
    std::filesystem::resize_file(dir.write("huge.bin", {}), 3ull << 30);
    const std::string kernel = dir.file("kernel.bin"), out = dir.file("boot.elf");
    // Wrappers go in front of the builder's command to change what it runs in: here TMPDIR names a
    // folder that does not exist, below the address space is held to 1 GiB.
    const std::vector<std::string> no_tmpdir = {"env", "TMPDIR=" + dir.file("missing")};
    const std::vector<std::string> one_gib = {"prlimit", "--as=" + std::to_string(1u << 30)};
    // The lowest load address whose copy of onemeg.lzma's image overlaps the link range.
    const uint32_t copy = build_boot_image_from_stream(stream_with(100, 0x6d, 1 << 20), {}).map.copy_size();
    char overlapping[16];
    // The highest page start at which the copy still fits is rounded down, then one page is added.
    // With a copy of 0x2345 bytes, 0x81800000 - 0x2345 = 0x817fdcbb rounds to 0x817fd000, where
    // the copy ends at 0x817ff345; the next page, 0x817fe000, makes it end at 0x81800345, past the
    // link address.
    std::snprintf(overlapping, sizeof overlapping, "0x%08x", ((0x81800000 - copy) & ~0xfffu) + 0x1000);

    // Usage errors exit with 2 and a pointer to --help (two lines); all else with 1.
    struct Case { std::vector<std::string> args; std::string message; int status; std::vector<std::string> wrapper = {}; };
    // Each row is meant to break one rule, with the rest of its command line valid, so that the
    // expected message is the one given. The 24MiB row fails because the link address 0x81800000
    // lies exactly 24 MiB above the start of KSEG0, 0x80000000, so the kernel would begin where
    // RAM ends. The last row asks for the largest dictionary allowed, 1.5 GiB, so it passes the
    // option checks and fails only when memory is requested.
    const Case cases[] = {
        // Inputs.
        {{dir.file("missing.bin"), "-o", out}, "cannot read '", 1},
        {{dir.file("adir"), "-o", out}, "Is a directory", 1},
        {{dir.file("empty.bin"), "-o", out}, "is empty: there is nothing to boot", 1},
        {{"/dev/zero", "-o", out}, "'/dev/zero': the kernel is larger than the room for it: 0x80060000 to the "
                                   "link address 0x81800000 holds 24772608 bytes", 1},
        {{dir.file("huge.bin"), "-o", out}, "the kernel is 3221225472 bytes, 3196452864 more than the room", 1},
        {{"--stream", dir.file("empty.bin"), "-o", out}, "is empty", 1},
        {{"--stream", "/dev/zero", "-o", out}, "the stream is larger than the room for the kernel", 1},
        {{"--stream", dir.file("short.lzma"), "-o", out}, "7 bytes long: an LZMA-alone stream starts with a 13-byte header", 1},
        {{"--stream", dir.file("props225.lzma"), "-o", out}, "properties byte is 225", 1},
        {{"--stream", dir.file("cut.lzma"), "-o", out}, "'" + dir.file("cut.lzma") + "': the stream's data do not "
                                                        "decode as the loader decodes them: the boot would stop with "
                                                        "\"data error!\"; give the stream whole", 1},
        {{"--stream", dir.file("elf.bin"), "-o", out}, "the stream's data do not decode", 1},
        {{"--stream", dir.file("text.txt"), "-o", out}, "': the stream declares a kernel of 3203317612102579049 bytes", 1},
        // Options.
        {{kernel}, "no output file given", 2},
        {{"-o", out}, "no kernel given", 2},
        {{kernel, kernel, "-o", out}, "more than one kernel", 2},
        {{kernel, "--stream", dir.file("short.lzma"), "-o", out}, "not both", 2},
        {{kernel, "-o", out, "--frobnicate"}, "unknown option --frobnicate", 2},
        {{kernel, "-o", out, "--lc"}, "--lc needs a value", 2},
        {{kernel, "-o", out, "--lc", "9"}, "lc must be 0 to 8", 2},
        {{kernel, "-o", out, "--lc", "3", "--lp", "2"}, "liblzma encodes only lc + lp up to 4", 2},
        {{kernel, "-o", out, "--pb", "two"}, "--pb 'two': not a number", 2},
        {{kernel, "-o", out, "--dict-size", "1000"}, "4096 bytes", 2},
        {{kernel, "-o", out, "--dict-size", "1MiBKiB"}, "--dict-size '1MiBKiB': not a number", 2},
        {{kernel, "-o", out, "--preset", "10"}, "0 to 9", 2},
        {{kernel, "-o", out, "--load-addr", "0x100000000"}, "too large for 32 bits", 2},
        {{kernel, "-o", out, "--load-addr", "0x80060002"}, "multiple of 0x1000 in KSEG0", 2},
        {{kernel, "-o", out, "--ram-size", "0"}, "RAM size of 0", 2},
        {{kernel, "-o", out, "--profile", "nosuch"}, "unknown board profile 'nosuch'", 2},
        {{"--stream", dir.file("toolarge.lzma"), "-o", out, "--pb", "1"}, "--pb applies to compressing a kernel", 2},
        // The layout's limits.
        {{"--stream", dir.file("toolarge.lzma"), "-o", out}, "more than the room", 1},
        {{"--stream", dir.file("onemeg.lzma"), "-o", out, "--load-addr", overlapping}, "overlaps its link range", 1},
        {{kernel, "-o", out, "--ram-size", "24MiB"}, "beyond the board's 24 MiB of RAM", 1},
        // Output.
        {{kernel, "-o", dir.file("nodir/boot.elf")}, "cannot write '", 1},
        {{kernel, "-o", dir.file("adir")}, "cannot write '", 1},
        {{kernel, "-o", kernel}, "is the kernel '" + kernel + "' itself: the image would replace it", 1},
        {{kernel, "-o", dir.file("kernel-link")}, "is the kernel '" + kernel + "' itself", 1},
        {{"--stream", dir.file("onemeg.lzma"), "-o", dir.file("onemeg.lzma")}, "is the stream '", 1},
        // The machine.
        {{kernel, "-o", out}, "cannot make a temporary folder in '" + dir.file("missing") +
                                  "', the folder TMPDIR names: No such file or directory; set TMPDIR", 1, no_tmpdir},
        {{kernel, "-o", out, "--dict-size", "1536MiB"},
         "dictionary size 1610612736: liblzma's encoder needs about 16642 MiB of memory for it, and memory ran out", 1,
         one_gib},
    };
    // Taken after all inputs are written: every refusal must leave exactly this list.
    const auto before = entries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
#if defined(__SANITIZE_ADDRESS__)
        if (c.wrapper == one_gib) continue;  // AddressSanitizer cannot start within a limit on the address space
#endif
        std::vector<std::string> argv = c.wrapper;
        argv.push_back(CORVANE_MKIMAGE_PATH);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Counting newlines catches what the search for the message cannot: a second error, or a
        // warning printed before the refusal.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), r.status == 2 ? 2 : 1) << "one message:\n" << r.output;
        EXPECT_EQ(entries(dir.path()), before) << "no output, no temporary file";
        // entries() does not look into subfolders, so a file dropped into the folder given as
        // output needs its own check.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "adir"));
    }
    // The listings compare names only. Some rows gave the kernel or the stream as the output, so
    // their contents are compared too.
    EXPECT_EQ(read_whole_file(kernel), sample_kernel()) << "the kernel as it was";
    EXPECT_EQ(read_whole_file(dir.file("onemeg.lzma")), stream_with(100, 0x6d, 1 << 20));
}

TEST(Mkimage, RefusalKeepsAnEarlierOutputFile) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    dir.write("boot.elf", old);
    // 1 MiB of RAM is a valid option value but cannot hold the link address, so the builder gets
    // past its option checks and fails on the layout, with the output name already in use.
    ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file("boot.elf"), "--ram-size", "1MiB"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(read_whole_file(dir.file("boot.elf")), old);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"boot.elf", "kernel.bin"}));
}

TEST(Mkimage, OutputThroughALinkWritesTheLinksTargetAndKeepsTheLink) {
    TempDir dir;
    // The options are left at their defaults here and on the command line below, so this also
    // checks that both sides have the same defaults.
    const auto image = build_boot_image(sample_kernel(), {}, {}).elf;
    dir.write("kernel.bin", sample_kernel());
    dir.write("real.elf", std::vector<uint8_t>{'o', 'l', 'd'});
    std::filesystem::create_directory(dir.path() / "sub");
    const auto link = [&](const char* name, const char* target) {
        std::filesystem::create_symlink(target, dir.path() / name);
    };
    link("boot.elf", "real.elf");
    link("new.elf", "made.elf");          // dangling: the target is made
    link("chain.elf", "sub/hop.elf");     // a relative target counts from its link's folder
    // chain.elf takes two hops: sub/hop.elf, then ../far.elf counted from sub, which is far.elf in
    // the top folder. Counted from the top folder, it would land outside the test's folder.
    link("sub/hop.elf", "../far.elf");

    struct Case { const char* output; const char* target; };
    for (const Case& c : {Case{"boot.elf", "real.elf"}, Case{"new.elf", "made.elf"}, Case{"chain.elf", "far.elf"}}) {
        SCOPED_TRACE(c.output);
        ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file(c.output)});
        ASSERT_EQ(r.status, 0) << r.output;
        // Renaming a finished file onto the output name would put it in the link's place. The link
        // must remain, and the target is read by its own name to show that the image went there.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / c.output));
        EXPECT_EQ(read_whole_file(dir.file(c.target)), image);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "sub/hop.elf"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"boot.elf", "chain.elf", "far.elf", "kernel.bin",
                                                             "made.elf", "new.elf", "real.elf", "sub"}));

    // A pipe is not replaced by a file of the same name.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Nobody reads from this pipe, and a plain open for writing would wait for a reader, so the
    // builder has to look at the file's type before it opens it.
    ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file("pipe")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << r.output;
    EXPECT_EQ(std::filesystem::status(dir.path() / "pipe").type(), std::filesystem::file_type::fifo);
}

TEST(Mkimage, AnyOutputNameTheFileSystemTakesWorks) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    // The temporary file's name is longer than the output's unless it is cut short.
    for (size_t length : {size_t(247), size_t(248), size_t(255)}) {
        SCOPED_TRACE(length);
        // 255 bytes is the usual limit for one file name. An output name of 247 leaves 8 bytes for
        // what the temporary name adds, 248 leaves 7 and 255 leaves none.
        const std::string name = std::string(length - 4, 'b') + ".elf";
        ToolResult r = mkimage({dir.file("kernel.bin"), "-o", dir.file(name)});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{name, "kernel.bin"}));
        // The next round expects only its own output beside the kernel.
        std::filesystem::remove(dir.path() / name);
    }
}

TEST(Mkimage, KernelThatIsPlainlyNoRawImageIsBuiltWithAWarning) {
    TempDir dir;
    dir.write("kernel.bin", sample_kernel());
    dir.write("kernel.elf", write_boot_elf(sample_kernel(), 0x80060000));
    dir.write("kernel.lzma", compress_kernel(sample_kernel(), {}));
    // Both tools read the same file, so --keep is needed: without it gzip would remove kernel.bin
    // before xz ran.
    for (const char* tool : {"gzip", "xz"}) {
        ToolResult r = run_tool({tool, "--keep", dir.file("kernel.bin")});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    struct Case { const char* file; const char* looks_like; const char* instead; };
    const Case cases[] = {
        {"kernel.elf", "an ELF file", "give the kernel's raw binary, as `objcopy -O binary` makes it"},
        {"kernel.bin.gz", "gzip data", "give the kernel uncompressed (gzip -d)"},
        {"kernel.bin.xz", "xz data", "give the kernel uncompressed (xz -d)"},
        {"kernel.lzma", "an LZMA-alone stream", "give it with --stream, or give the kernel uncompressed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolResult r = mkimage({dir.file(c.file), "-o", dir.file("boot.elf")});
        EXPECT_EQ(r.status, 0) << r.output;
        // The whole line is compared, up to its newline, so the text and its advice cannot drift
        // apart. Exit status 0 and the "wrote" line show that it stays a warning.
        const std::string warning = "corvane-mkimage: warning: '" + dir.file(c.file) + "' starts like " + c.looks_like +
                                    ", not a raw kernel image, and the loader enters the kernel at its first byte; " +
                                    c.instead + "\n";
        EXPECT_NE(r.output.find(warning), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("wrote " + dir.file("boot.elf")), std::string::npos) << "built all the same";
    }
}

TEST(Mkimage, SignalWhileLinkingOrWritingLeavesNoTemporaries) {
    // The builder is stopped where it links (a tool writes into the link's
    // folder in TMPDIR) or writes the output's temporary file, and the signal
    // is sent then. A kernel of 2 MB gives each stage milliseconds.
    TempDir dir, tmp;
    dir.write("kernel.bin", make_payload(2'000'000));
    const std::vector<std::string> args = {dir.file("kernel.bin"), "-o", dir.file("boot.elf"), "--preset", "0"};
    struct Stage { const char* name; std::function<bool()> present; };
    // Each predicate is polled from outside the builder. For linking, the folder alone is not
    // enough: stream.o inside it means there are contents to clean up as well. For writing, the
    // leading dot and the trailing dot tell the temporary file from boot.elf itself.
    const Stage stages[] = {
        {"linking", [&] { return holds_entry(tmp.path(), "corvane-link-", "stream.o"); }},
        {"writing", [&] { return holds_entry(dir.path(), ".boot.elf."); }},
    };
    for (const Stage& stage : stages) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(testing::Message() << stage.name << ", " << strsignal(sig));
            bool stopped = false;
            // Polling can miss a short stage, so a run that ended too early is repeated, up to ten
            // times, before the test gives up.
            for (int attempt = 0; attempt < 10 && !stopped; ++attempt) {
                const pid_t pid = start_mkimage(args, tmp.path().string());
                ASSERT_GT(pid, 0);
                stopped = stop_when(pid, stage.present);
                if (!stopped) {
                    // A run that ended by itself may have written its output, which would spoil
                    // the listing checked after the signal. Removing a file that is not there is
                    // no error.
                    std::filesystem::remove(dir.path() / "boot.elf");  // it ended first: try again
                    continue;
                }
                // The signal is sent while the builder is stopped and stays pending; SIGCONT then
                // lets it be delivered. In the other order, the builder could run on and leave the
                // stage before the signal came.
                kill(pid, sig);
                kill(pid, SIGCONT);
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                // The wait status must show death by that very signal, so a builder that cleans up
                // and then calls exit, even with a failure code, does not pass.
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "ended by the signal: " << status;
            }
            ASSERT_TRUE(stopped) << "the builder ended before the stage was seen";
            // Both folders are checked at either stage: TMPDIR must be empty, and beside the
            // kernel there may be neither boot.elf nor its temporary file.
            EXPECT_TRUE(entries(tmp.path()).empty()) << "left: " << testing::PrintToString(entries(tmp.path()));
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"kernel.bin"});
        }
    }
}
