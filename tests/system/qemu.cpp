#include "qemu.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "file_io.h"
#include "qemu_paths.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace corvane {

namespace {

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = read_whole_file(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

QemuRun run_malta(const std::string& elf_path, const QemuOptions& options) {
    TempDir dir("corvane-qemu");
    const std::string console = dir.file("console"), output = dir.file("qemu-output");
    // The same command line as a user's boot: scripts/qemu-malta.sh, which
    // execs QEMU (so the process to wait for and kill is QEMU itself).
    std::vector<std::string> argv = {"/bin/bash", CORVANE_QEMU_MALTA, elf_path, "file:" + console};
    if (options.icount) argv.insert(argv.end(), {"-icount", "shift=0,sleep=off"});

    const auto start = std::chrono::steady_clock::now();
    const Deadline limit = start + options.limit;
    Deadline stop_at = limit;  // earlier once the console ends in stop_after
    auto watch = [&](Deadline& deadline) {
        // QEMU makes the console file once it runs; until then there is nothing to see.
        if (stop_at != limit || options.stop_after.empty() || !std::filesystem::exists(console)) return;
        if (read_text(console).ends_with(options.stop_after))
            deadline = stop_at = std::min(limit, std::chrono::steady_clock::now() + options.settle);
    };
    const TimedToolResult r = run_tool(argv, output, limit, watch);
    if (!r.started) throw std::runtime_error(std::string("cannot start ") + CORVANE_QEMU_MALTA);

    QemuRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.killed = r.killed;
    run.timed_out = r.killed && stop_at == limit;
    run.board_stopped = !r.killed && r.status == 0;
    run.console = std::filesystem::exists(console) ? read_text(console) : std::string();
    run.qemu_output = read_text(output);
    return run;
}

}  // namespace corvane
