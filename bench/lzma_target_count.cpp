// Counts the MIPS instructions that the loader's own build of the decoding
// core (the target object, cross-compiled as the loader links it) executes per
// decoded byte of the realistic stream, under the Unicorn emulator. Usage:
//   lzma_target_count <core.bin> [bytes]    (core.bin: the core linked at 0x81800000)
// Prints the count and the instructions per byte; checks the output.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "big_endian.h"
#include "file_io.h"
#include "stream.h"
#include "payload.h"

namespace {

constexpr uint32_t kCode = 0x81800000, kIn = 0x82000000, kOut = 0x80060000, kProbs = 0x81e00000,
                   kStackTop = 0x81f00000, kReturn = 0x81808000;

uint64_t executed = 0;
void count(uc_engine*, uint64_t, uint32_t, void*) { ++executed; }

uint32_t pages(size_t n) { return static_cast<uint32_t>((n + 0xfff) & ~size_t{0xfff}); }

void write_word(uc_engine* uc, uint32_t address, uint32_t value) {
    uint8_t bytes[4];
    corvane::store_be32(bytes, value);
    uc_mem_write(uc, address, bytes, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s core.bin [bytes]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> code;
    try {
        code = corvane::read_whole_file(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lzma_target_count: %s\n", e.what());
        return 2;
    }
    if (code.empty()) {
        std::fprintf(stderr, "lzma_target_count: %s is empty\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> data = corvane::make_payload();
    if (argc > 2) data.resize(std::min<size_t>(data.size(), std::strtoul(argv[2], nullptr, 0)));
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

    const bool ok = err == UC_ERR_OK && result == size && out == data;
    std::printf("%s: %u bytes decoded, %llu instructions, %.1f per byte\n", ok ? "ok" : "WRONG", size,
                static_cast<unsigned long long>(executed), double(executed) / size);
    return ok ? 0 : 1;
}
