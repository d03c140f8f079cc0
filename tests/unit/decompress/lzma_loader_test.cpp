// The stream cursor, the header step and the loader's decoder binding, built
// for the host: this file defines the global words and the link symbols that
// the loader's memory map provides on the board. The kernel's room here is
// kRoom bytes at image_load_addr, and image_link_addr is followed by a guard
// that must stay untouched. The stream lies in memory below 4 GiB, since the
// cursor holds 32-bit addresses, and right in front of an unreadable page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lzma.h"
#include "lzma_decoder.h"
#include "memory_map.h"
#include "stream.h"
#include "stream_writer.h"

constexpr uint32_t kRoom = 4096;
constexpr uint32_t kGuard = 64;

extern "C" {
uint32_t image_remaining, image_cursor, lc, lp, pb, lzma_probs_word, kernel_size, kernel_load_addr;
uint32_t lzma_probs[lzma_probs_count(8, 4)];
}

asm(R"(
    .bss
    .balign 64
    .globl image_load_addr
image_load_addr:
    .space 4096
    .globl image_link_addr
image_link_addr:
    .space 64
    .text
)");
static_assert(kRoom == 4096 && kGuard == 64, "the sizes in the assembly block above");

namespace corvane::test {
namespace {

constexpr uint8_t kUntouched = 0xEE;

uint8_t* load_area() { return reinterpret_cast<uint8_t*>(image_load_addr); }

// Two pages below 4 GiB, the second unreadable. A stream is placed so that the
// 13 bytes from its start, and all of it, end right at the second page.
class StreamMemory {
public:
    StreamMemory() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~StreamMemory() { munmap(base_, 2 * page_); }

    // Sets the cursor to the stream as the main sequence does.
    void place(const std::vector<uint8_t>& stream) {
        const size_t span = std::max<size_t>(stream.size(), 13);
        uint8_t* start = base_ + page_ - span;
        std::memset(base_, 0x5a, page_);  // what lies behind a short stream: tail and global words
        if (!stream.empty()) std::memcpy(start, stream.data(), stream.size());
        image_cursor = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
        image_remaining = static_cast<uint32_t>(stream.size());
    }

private:
    size_t page_;
    uint8_t* base_;
};

class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        image_remaining = image_cursor = lzma_probs_word = kernel_load_addr = 0;
        lc = lp = pb = kernel_size = 77;  // a value no step writes
        std::memset(load_area(), kUntouched, kRoom + kGuard);
    }
    // The bytes at image_load_addr: `written`, then nothing, up to the guard's end.
    void expect_written(const std::vector<uint8_t>& written) {
        if (!written.empty()) {
            EXPECT_EQ(std::memcmp(load_area(), written.data(), written.size()), 0);
        }
        for (uint32_t i = static_cast<uint32_t>(written.size()); i < kRoom + kGuard; ++i) {
            ASSERT_EQ(load_area()[i], kUntouched) << "byte " << i << " written";
        }
    }
    bool header_then_decode(const std::vector<uint8_t>& stream) {
        memory_.place(stream);
        return lzma_read_header() && lzma_decode();
    }
    StreamMemory memory_;
};

// ---- the cursor and the header step ----------------------------------------

TEST_F(LoaderTest, ImageGetByteKeepsCursorPlusRemaining) {
    memory_.place({1, 2, 3, 250});
    const uint32_t end = image_cursor + image_remaining;
    for (uint8_t expected : {1, 2, 3, 250}) {
        EXPECT_EQ(image_get_byte(), expected);
        EXPECT_EQ(image_cursor + image_remaining, end);
    }
    EXPECT_EQ(image_remaining, 0u);
}

struct PropertiesCase {
    uint8_t byte;
    bool accepted;
    uint32_t lc, lp, pb;
};

TEST_F(LoaderTest, PropertiesByteIsSplitOrRefusedAfterAllThirteenBytes) {
    const PropertiesCase cases[] = {
        {0x00, true, 0, 0, 0},  {0x5d, true, 3, 0, 2},  {0x6d, true, 1, 2, 2},
        {0xe0, true, 8, 4, 4},  {0xe1, false, 77, 77, 77}, {0xff, false, 77, 77, 77},
    };
    for (const PropertiesCase& c : cases) {
        SetUp();
        SCOPED_TRACE(int{c.byte});
        const std::vector<uint8_t> header = make_stream_header(c.byte, 0x800000, 0x133b4e5);
        memory_.place(header);
        const uint32_t start = image_cursor;
        EXPECT_EQ(lzma_read_header(), c.accepted);
        EXPECT_EQ(image_cursor, start + 13);
        EXPECT_EQ(image_remaining, 0u);
        EXPECT_EQ(kernel_size, 0x133b4e5u);  // written in either case
        EXPECT_EQ(lc, c.lc);
        EXPECT_EQ(lp, c.lp);
        EXPECT_EQ(pb, c.pb);
    }
}

TEST_F(LoaderTest, KernelSizeIsTheLowHalfOfTheSizeFieldAndTheDictionaryIsIgnored) {
    struct Case {
        uint32_t dictionary;
        uint64_t size;
    };
    const Case cases[] = {
        {0x800000, 0x133b4e5},          {0, 0x133b4e5},           {0xffffffff, 0x133b4e5},
        {0x800000, 0x10133b4e5},        {0x800000, 0xff000000ff000000}, {0x800000, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SetUp();
        memory_.place(make_stream_header(0x6d, c.dictionary, c.size));
        EXPECT_TRUE(lzma_read_header());
        EXPECT_EQ(kernel_size, static_cast<uint32_t>(c.size));  // bytes such as 0xe5 and 0xb4 enter unsigned
        EXPECT_EQ(lc, 1u);
        EXPECT_EQ(lp, 2u);
        EXPECT_EQ(pb, 2u);
    }
}

// ---- the decoder as the loader runs it ----------------------------------------

std::vector<uint8_t> with_header(uint64_t size, const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> stream = make_stream_header(0x5d, 16, size);
    stream.insert(stream.end(), coded.begin(), coded.end());
    return stream;
}

std::vector<uint8_t> literals_stream(uint32_t count, bool end_marker, uint64_t size) {
    StreamWriter w(3, 0, 2);
    for (uint32_t i = 0; i < count; ++i) w.literal(static_cast<uint8_t>('a' + i % 26));
    if (end_marker) w.end_marker();
    return with_header(size, w.finish());
}

std::vector<uint8_t> letters(uint32_t count) {
    std::vector<uint8_t> v(count);
    for (uint32_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>('a' + i % 26);
    return v;
}

TEST_F(LoaderTest, DecodeLeavesTheCursorAndWritesTheArrayAddress) {
    const std::vector<uint8_t> data = letters(3000);
    memory_.place(compress_kernel(data, {.lc = 3, .lp = 0, .pb = 2, .dict_size = 1u << 20}));
    ASSERT_TRUE(lzma_read_header());
    const uint32_t cursor = image_cursor, remaining = image_remaining;
    EXPECT_TRUE(lzma_decode());
    expect_written(data);
    EXPECT_EQ(image_cursor, cursor);
    EXPECT_EQ(image_remaining, remaining);
    EXPECT_EQ(kernel_size, 3000u);
    EXPECT_EQ(lzma_probs_word, link_addr(lzma_probs));
}

struct PolicyCase {
    const char* name;
    std::vector<uint8_t> stream;
    bool ok;
    uint32_t written;
};

TEST_F(LoaderTest, DeclaredSizesOutsideTheRoomAreBoundedByIt) {
    const PolicyCase cases[] = {
        // An empty kernel is refused, though its stream may be well formed.
        {"size zero", literals_stream(0, false, 0), false, 0},
        {"size zero with data", literals_stream(5, false, 0), false, 0},
        {"all ones, end marker first", literals_stream(0, true, UINT64_MAX), false, 0},
        {"all ones, end marker inside the room", literals_stream(60, true, UINT64_MAX), true, 60},
        {"all ones, end marker at the room's end", literals_stream(kRoom, true, UINT64_MAX), true, kRoom},
        {"all ones, end marker past the room", literals_stream(kRoom + 1, true, UINT64_MAX), false, kRoom},
        {"all ones, no end marker", literals_stream(kRoom + 1, false, UINT64_MAX), false, kRoom},
        {"size of the room", literals_stream(kRoom, false, kRoom), true, kRoom},
        {"size one above the room", literals_stream(kRoom + 1, false, kRoom + 1), false, kRoom},
        {"size above the room, end marker inside it", literals_stream(100, true, kRoom + 1), true, 100},
    };
    for (const PolicyCase& c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header_then_decode(c.stream), c.ok);
        expect_written(letters(c.written));
    }
}

TEST_F(LoaderTest, StreamShorterThanItsHeaderIsADataErrorWithoutReadingPastItsEnd) {
    // The header step takes its 13 bytes regardless, reading into what follows
    // the stream; the decoder must then find no input at all. A read past
    // cursor + 0 would hit the unreadable page.
    const std::vector<uint8_t> whole = literals_stream(10, false, 10);
    for (size_t n = 0; n <= 17; ++n) {
        SetUp();
        SCOPED_TRACE(n);
        std::vector<uint8_t> stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        if (n >= 1) stream[0] = 0x5d;
        memory_.place(stream);
        if (lzma_read_header()) {
            EXPECT_FALSE(lzma_decode());
        }
        expect_written({});
    }
}

TEST(LzmaInputLeft, WrappedCountMeansNothingLeft) {
    struct Case {
        uint32_t cursor, remaining, left;
    };
    const Case cases[] = {
        {0x8180160d + 12, 0x6288d9 - 13, 0x6288d9 - 13},  // the image at hand after its header
        {0x81801619, 0, 0},
        {0x81801619, static_cast<uint32_t>(5 - 13), 0},   // a 5-byte stream
        {0x81801619, static_cast<uint32_t>(0 - 13), 0},   // an empty one
        {0x81801619, static_cast<uint32_t>(12 - 13), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(lzma_input_left(c.cursor, c.remaining), c.left) << c.remaining;
}

}  // namespace
}  // namespace corvane::test
