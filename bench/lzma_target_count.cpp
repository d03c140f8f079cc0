// Counts the MIPS instructions that the loader's own build of the decoding
// core (the target object, cross-compiled as the loader links it) executes per
// decoded byte of the realistic stream, under the Unicorn emulator. Usage:
//   lzma_target_count [--profile] <core.bin> [bytes]    (core.bin: the core linked at 0x81800000)
// Prints the count and the instructions per byte; checks the output.
//
// Every instruction is counted at its address. --profile then splits the count
// by kind of work: the twin of the core built with -g (lzma-core-g, whose code
// must be core.bin's) gives each address its source line, the outermost one of
// an inlined call, and a line belongs to the kind of the nearest
// "// profile: KIND" line above it in the decoder's source; lines above the
// first marker, and addresses of no line, go to "other". The table gives for
// each kind its instructions, their share and their count per decoded byte, and
// its runs: the executions of its most-executed instruction, which are the
// turns of its inner loop (literal bits, copied bytes) where it has one.
//   build/bench/lzma_target_count --profile build/bench/lzma-core.bin
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "big_endian.h"
#include "file_io.h"
#include "run_tool.h"
#include "stream.h"
#include "payload.h"

namespace {

constexpr uint32_t kCode = 0x81800000, kIn = 0x82000000, kOut = 0x80060000, kProbs = 0x81e00000,
                   kStackTop = 0x81f00000, kReturn = 0x81808000;

// Executions of each instruction word of the code's page.
uint64_t counts[0x10000 / 4];
void count(uc_engine*, uint64_t address, uint32_t, void*) { ++counts[(address - kCode) / 4]; }

uint32_t pages(size_t n) { return static_cast<uint32_t>((n + 0xfff) & ~size_t{0xfff}); }

void write_word(uc_engine* uc, uint32_t address, uint32_t value) {
    uint8_t bytes[4];
    corvane::store_be32(bytes, value);
    uc_mem_write(uc, address, bytes, 4);
}

// The kind of each line of the decoder's source, from line 1 on (index 0 unused).
std::vector<std::string> line_kinds() {
    const std::vector<uint8_t> bytes = corvane::read_whole_file(CORE_SOURCE);
    std::istringstream source(std::string(bytes.begin(), bytes.end()));
    const std::regex marker(R"(^\s*// profile: (.+)$)");
    std::vector<std::string> kinds{"other"};
    std::string line;
    std::smatch m;
    while (std::getline(source, line)) kinds.push_back(std::regex_match(line, m, marker) ? m[1].str() : kinds.back());
    return kinds;
}

// The kind of each instruction word of `code`, which must be the debug twin's code.
std::vector<std::string> instruction_kinds(const std::vector<uint8_t>& code) {
    if (corvane::read_whole_file(CORE_DEBUG_BIN) != code)
        throw std::runtime_error("the code differs from " CORE_DEBUG_BIN
                                 " (the core built with -g): its line map would not describe it");
    const std::vector<std::string> kinds = line_kinds();
    std::vector<std::string> argv{CORVANE_CROSS_ADDR2LINE, "-a", "-i", "-e", CORE_DEBUG_ELF};
    for (size_t i = 0; i < code.size() / 4; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%zx", kCode + 4 * i);
        argv.push_back(address);
    }
    const corvane::ToolResult map = corvane::run_tool(argv);
    if (map.status != 0) throw std::runtime_error(CORVANE_CROSS_ADDR2LINE ": " + map.output);

    // Each address ("0x...") is followed by its lines, "file:line" or "file:line
    // (discriminator n)", innermost first; the last is in the decoder's source.
    std::vector<std::string> result(code.size() / 4, "other");
    const std::string prefix = CORE_SOURCE ":";
    std::istringstream output(map.output);
    std::string line;
    size_t word = 0;
    while (std::getline(output, line)) {
        if (line.starts_with("0x")) {
            ++word;
        } else if (word > 0 && word <= result.size()) {
            const unsigned long n = line.starts_with(prefix) ? std::strtoul(line.c_str() + prefix.size(), nullptr, 10) : 0;
            result[word - 1] = n > 0 && n < kinds.size() ? kinds[n] : "other";
        }
    }
    if (word != result.size()) throw std::runtime_error(CORVANE_CROSS_ADDR2LINE ": unexpected output");
    return result;
}

struct Kind {
    std::string name;
    uint64_t instructions = 0;
    uint64_t runs = 0;
};

void print_profile(const std::vector<std::string>& kinds, uint64_t executed, uint32_t size) {
    std::map<std::string, Kind> by_name{{"other", {"other"}}};
    for (size_t i = 0; i < kinds.size(); ++i) {
        Kind& k = by_name[kinds[i]];
        k.name = kinds[i];
        k.instructions += counts[i];
        k.runs = std::max(k.runs, counts[i]);
    }
    std::vector<Kind> table;
    for (const auto& [name, k] : by_name) table.push_back(k);
    std::stable_sort(table.begin(), table.end(), [](const Kind& a, const Kind& b) { return a.instructions > b.instructions; });

    std::printf("\n%-22s %14s %7s %9s %12s %8s\n", "kind", "instructions", "share", "per byte", "runs", "per run");
    uint64_t sum = 0;
    for (const Kind& k : table) {
        sum += k.instructions;
        std::printf("%-22s %14llu %6.1f%% %9.2f %12llu %8.1f\n", k.name.c_str(),
                    static_cast<unsigned long long>(k.instructions), 100.0 * k.instructions / executed,
                    double(k.instructions) / size, static_cast<unsigned long long>(k.runs),
                    k.runs ? double(k.instructions) / k.runs : 0.0);
    }
    std::printf("%-22s %14llu %6.1f%% %9.2f\n", "all", static_cast<unsigned long long>(sum), 100.0 * sum / executed,
                double(sum) / size);
    std::printf("runs: executions of the kind's most-executed instruction (its inner loop's turns: bits, copied\n"
                "bytes); per run: its instructions per run\n");
}

}  // namespace

int main(int argc, char** argv) {
    const bool profile = argc > 1 && std::strcmp(argv[1], "--profile") == 0;
    char** const args = argv + 1 + profile;
    const int arg_count = argc - 1 - profile;
    char* end = nullptr;
    const unsigned long bytes = arg_count > 1 ? std::strtoul(args[1], &end, 0) : ~0ul;
    if (arg_count < 1 || arg_count > 2 || (arg_count > 1 && (*args[1] == '\0' || *end != '\0' || bytes == 0))) {
        std::fprintf(stderr, "usage: %s [--profile] core.bin [bytes]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> code;
    std::vector<std::string> kinds;
    try {
        code = corvane::read_whole_file(args[0]);
        if (code.empty() || code.size() > 0x10000) throw std::runtime_error(std::string(args[0]) + " is empty or over 64 KiB");
        if (profile) kinds = instruction_kinds(code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lzma_target_count: %s\n", e.what());
        return 2;
    }
    std::vector<uint8_t> data = corvane::make_payload();
    data.resize(std::min<size_t>(data.size(), bytes));
    const corvane::StreamOptions options{.lc = 1, .lp = 2, .pb = 2, .dict_size = 8u << 20};
    const std::vector<uint8_t> stream = corvane::compress_kernel(data, options);
    const uint32_t coded_size = static_cast<uint32_t>(stream.size() - 13);
    const uint32_t size = static_cast<uint32_t>(data.size());

    uc_engine* uc;
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc) != UC_ERR_OK) return 1;
    uc_mem_map(uc, kCode, 0x10000, UC_PROT_ALL);
    uc_mem_write(uc, kCode, code.data(), code.size());
    uc_mem_map(uc, kIn, pages(coded_size), UC_PROT_READ);
    uc_mem_write(uc, kIn, stream.data() + 13, coded_size);
    uc_mem_map(uc, kOut, pages(size), UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_map(uc, kProbs, 0x100000, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_map(uc, kStackTop - 0x10000, 0x10000, UC_PROT_READ | UC_PROT_WRITE);

    // o32: four arguments in a0-a3, the rest on the stack above the 16-byte save area.
    const uint32_t sp = kStackTop - 64;
    const uint32_t stacked[] = {size, kProbs, options.lc, options.lp, options.pb};
    for (int i = 0; i < 5; ++i) write_word(uc, sp + 16 + 4 * i, stacked[i]);
    const uint32_t regs[][2] = {{UC_MIPS_REG_A0, kIn},  {UC_MIPS_REG_A1, coded_size}, {UC_MIPS_REG_A2, kOut},
                                {UC_MIPS_REG_A3, size}, {UC_MIPS_REG_SP, sp},         {UC_MIPS_REG_RA, kReturn}};
    for (const auto& r : regs) uc_reg_write(uc, static_cast<int>(r[0]), &r[1]);

    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(count), nullptr, kCode, kCode + 0xffff);
    const uc_err err = uc_emu_start(uc, kCode, kReturn, 0, 0);
    uint32_t result = 0;
    uc_reg_read(uc, UC_MIPS_REG_V0, &result);
    std::vector<uint8_t> out(size);
    uc_mem_read(uc, kOut, out.data(), size);
    uc_close(uc);

    uint64_t executed = 0;
    for (size_t i = 0; i < code.size() / 4; ++i) executed += counts[i];
    const bool ok = err == UC_ERR_OK && result == size && out == data;
    std::printf("%s: %u bytes decoded, %llu instructions, %.1f per byte\n", ok ? "ok" : "WRONG", size,
                static_cast<unsigned long long>(executed), double(executed) / size);
    if (profile) print_profile(kinds, executed, size);
    return ok ? 0 : 1;
}
