// The console's MIPS objects, linked alone for a board profile and run under
// Unicorn: console_printf is entered the way an o32 caller enters it (the first
// words in a0 to a3, the rest in the caller's frame from sp + 16), and the UART
// is an MMIO page that traces every access and holds THRE busy after each byte.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <set>
#include <sstream>

#include "big_endian.h"
#include "build_paths.h"
#include "elf_reader.h"
#include "file_io.h"
#include "plain_name.h"
#include "run_tool.h"
#include "temp_dir.h"

using namespace corvane;

namespace {

constexpr uint32_t RAM = 0x80000000;
constexpr uint32_t RAM_SIZE = 0x400000;
constexpr uint32_t DATA = 0x80100000;    // formats and strings
constexpr uint32_t RETURN = 0x80200000;  // the caller's return address: the run ends there
constexpr uint32_t STACK = 0x80300000;   // the caller's sp
constexpr int BUSY_POLLS = 2;            // LSR reads busy this often after each THR store

// corvane-console.o linked for a profile, and where its registers ended up.
struct ConsoleImage {
    std::vector<uint8_t> elf;
    uint32_t thr = 0, lsr = 0;
};

ConsoleImage link_console(const std::string& profile) {
    TempDir dir("corvane-console");
    const std::string out = dir.file("console.elf");
    ToolResult r = run_tool({CORVANE_CROSS_LD, "-L", std::string(CORVANE_PROFILE_DIR) + "/" + profile, "-L",
                             CONSOLE_FRAGMENTS, "-T", CONSOLE_SCRIPT, "-o", out, CONSOLE_OBJECT});
    if (r.status != 0) throw std::runtime_error("linking the console failed:\n" + r.output);
    ConsoleImage image;
    image.elf = read_whole_file(out);
    ElfReader reader(image.elf);
    image.thr = reader.symbol("uart_thr");
    image.lsr = reader.symbol("uart_lsr");
    return image;
}

struct Access {
    bool store;
    uint32_t address;
    unsigned size;
    uint32_t word;
};

class ConsoleOnTarget : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        image_ = link_console(GetParam());
        elf_ = std::make_unique<ElfReader>(image_.elf);
        ASSERT_EQ(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc_, RAM, RAM_SIZE, UC_PROT_ALL), UC_ERR_OK);
        for (const ElfSegment& s : elf_->segments()) {
            if (s.type != 1 || s.filesz == 0) continue;  // PT_LOAD
            auto bytes = elf_->contents(s);
            ASSERT_EQ(uc_mem_write(uc_, s.vaddr, bytes.data(), bytes.size()), UC_ERR_OK);
        }
        page_ = image_.thr & ~0xfffu;
        ASSERT_EQ(image_.lsr & ~0xfffu, page_);
        ASSERT_EQ(uc_mmio_map(uc_, page_, 0x1000, &ConsoleOnTarget::mmio_read, this,
                              &ConsoleOnTarget::mmio_write, this),
                  UC_ERR_OK);
    }
    void TearDown() override {
        if (uc_) uc_close(uc_);
    }

    static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
        auto* t = static_cast<ConsoleOnTarget*>(self);
        uint32_t word = t->busy_left_ > 0 ? 0xffffffdf : 0x20;
        if (t->busy_left_ > 0) --t->busy_left_;
        t->trace_.push_back({false, t->page_ + uint32_t(offset), size, word});
        return word;
    }
    static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
        auto* t = static_cast<ConsoleOnTarget*>(self);
        t->trace_.push_back({true, t->page_ + uint32_t(offset), size, uint32_t(value)});
        t->busy_left_ = BUSY_POLLS;
    }

    uint32_t put_string(const std::string& s) {
        uint32_t at = DATA + data_used_;
        EXPECT_EQ(uc_mem_write(uc_, at, s.c_str(), s.size() + 1), UC_ERR_OK);
        data_used_ += uint32_t(s.size() + 4) & ~3u;
        return at;
    }

    void put_word(uint32_t address, uint32_t w) {
        uint8_t be[4];
        store_be32(be, w);
        ASSERT_EQ(uc_mem_write(uc_, address, be, 4), UC_ERR_OK);
    }

    // Calls console_printf(format, words...) as compiled o32 code would and runs
    // it until it returns or max_instructions have run.
    uc_err call_printf(const std::string& format, const std::vector<uint32_t>& words, uint64_t max_instructions) {
        const int arg_regs[] = {UC_MIPS_REG_A1, UC_MIPS_REG_A2, UC_MIPS_REG_A3};
        uint32_t a0 = put_string(format);
        uc_reg_write(uc_, UC_MIPS_REG_A0, &a0);
        for (size_t i = 0; i < words.size(); ++i) {
            if (i < 3)
                uc_reg_write(uc_, arg_regs[i], &words[i]);
            else
                put_word(STACK + 4 * uint32_t(i + 1), words[i]);  // a0..a3's save slots come first
        }
        uint32_t sp = STACK, ra = RETURN;
        uc_reg_write(uc_, UC_MIPS_REG_SP, &sp);
        uc_reg_write(uc_, UC_MIPS_REG_RA, &ra);
        return uc_emu_start(uc_, elf_->symbol("console_printf"), RETURN, 0, max_instructions);
    }

    uint32_t pc() {
        uint32_t v = 0;
        uc_reg_read(uc_, UC_MIPS_REG_PC, &v);
        return v;
    }

    std::string wire() const {
        std::string s;
        for (const Access& a : trace_)
            if (a.store) s += char(a.word & 0xff);
        return s;
    }

    // Every access is a whole word to THR (stores) or LSR (loads), and no THR
    // store comes before LSR has read ready.
    void expect_clean_register_use() const {
        ASSERT_FALSE(trace_.empty()) << "the fake UART saw nothing";
        bool ready = false;
        for (const Access& a : trace_) {
            EXPECT_EQ(a.size, 4u);
            if (a.store) {
                EXPECT_EQ(a.address, image_.thr);
                EXPECT_EQ(a.word >> 8, 0u);
                EXPECT_TRUE(ready) << "THR stored while busy";
                ready = false;
            } else {
                EXPECT_EQ(a.address, image_.lsr);
                ready = (a.word & 0x20) != 0;
            }
        }
        EXPECT_TRUE(ready) << "returned before THRE read 1 again";
    }

    ConsoleImage image_;
    std::unique_ptr<ElfReader> elf_;
    uc_engine* uc_ = nullptr;
    uint32_t page_ = 0;
    uint32_t data_used_ = 0;
    int busy_left_ = 0;
    std::vector<Access> trace_;
};

TEST_P(ConsoleOnTarget, PrintfPassesItsArgumentsAsConsecutiveWords) {
    uint32_t str = put_string("str");
    ASSERT_EQ(call_printf("%d %s %c %x %d %d %d|%08x\n", {1, str, 'z', 0xff, 5, 6, 7, 0x80060000}, 1000000),
              UC_ERR_OK);
    EXPECT_EQ(pc(), RETURN) << "console_printf did not return";
    EXPECT_EQ(wire(), "1 str z ff 5 6 7|80060000\n\r");
    expect_clean_register_use();
}

TEST_P(ConsoleOnTarget, FatalErrorEndsInTheStopLoop) {
    ASSERT_EQ(call_printf("pre|%257d|post", {5}, 200000), UC_ERR_OK);
    uint32_t stop = elf_->symbol("console_fatal_stop");
    EXPECT_GE(pc(), stop);
    EXPECT_LT(pc(), stop + 8) << "not in the stop loop";
    EXPECT_EQ(wire(), "pre|fatal error in lp_Print!");
    expect_clean_register_use();
}

INSTANTIATE_TEST_SUITE_P(Profiles, ConsoleOnTarget, testing::Values("default", "malta"), corvane::test::PlainName());

// The console links with no library: beyond the two registers the board's link
// provides, it needs no symbol (no memset or memcpy from the compiler).
TEST(ConsoleObject, NeedsOnlyTheUartRegisters) {
    ToolResult r = run_tool({CORVANE_CROSS_NM, "-u", CONSOLE_OBJECT});
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::set<std::string> undefined;
    std::string kind, name;
    while (lines >> kind >> name) undefined.insert(name);
    EXPECT_EQ(undefined, (std::set<std::string>{"uart_lsr", "uart_thr"}));
}

}  // namespace
