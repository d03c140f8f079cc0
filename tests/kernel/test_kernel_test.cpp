// The test kernel's host side: padding, stored size and CRC, the ELF wrapper and
// the report parser. The checksum code is the one the kernel itself runs.
#include <gtest/gtest.h>

#include <cstring>

#include "image_check.h"
#include "payload.h"
#include "test_kernel.h"

namespace corvane {
namespace {

// Takes every byte as it stands, unlike image_crc, so a caller must clear the size and CRC words
// itself to get the stored value.
uint32_t plain_crc32(const std::vector<uint8_t>& bytes) {
    uint32_t table[256];
    testkernel::crc32_make_table(table);
    return testkernel::crc32_update(table, 0, bytes.data(), bytes.size());
}

// 0xcbf43926 is the well-known CRC-32 check value of the digits 1 to 9.
TEST(TestKernelCrc, IsTheReflectedCrc32) {
    EXPECT_EQ(plain_crc32({}), 0u);
    EXPECT_EQ(plain_crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xcbf43926u);
}

// The three sizes cover no padding, a single byte of it and a long run.
TEST(TestKernelPadding, StoresSizeAndTheCrcTakenWithBothWordsZero) {
    const auto kernel = linked_test_kernel("default");
    ASSERT_GT(kernel.raw.size(), testkernel::kHeaderEnd);
    for (size_t size : {kernel.raw.size(), kernel.raw.size() + 1, size_t(100'000)}) {
        SCOPED_TRACE(size);
        const auto image = pad_test_kernel(kernel, size);
        ASSERT_EQ(image.size(), size);
        EXPECT_EQ(corvane::load_be32(&image[testkernel::kSizeOffset]), size);

        auto zeroed = image;
        // The eight bytes are the size word and the CRC word after it. Clearing both also restores
        // the linked header, so the raw image can be compared whole below.
        std::memset(&zeroed[testkernel::kSizeOffset], 0, 8);
        EXPECT_EQ(corvane::load_be32(&image[testkernel::kExpectedOffset]), plain_crc32(zeroed));
        EXPECT_TRUE(std::equal(kernel.raw.begin(), kernel.raw.end(), zeroed.begin()));
        // One byte more than needed is made, and std::equal stops at the image's end without
        // reading it. This works because a longer payload begins with the bytes of a shorter one.
        const auto padding = make_payload(size - kernel.raw.size() + 1);
        EXPECT_TRUE(std::equal(image.begin() + long(kernel.raw.size()), image.end(), padding.begin()));
    }
}

// Tries both limits from each side: the whole room passes, one byte more or one less than the
// linked image throws.
TEST(TestKernelPadding, RefusesSizesOutsideTheRoomAndImagesWithoutHeader) {
    auto kernel = linked_test_kernel("malta");
    EXPECT_EQ(kernel.load_addr, 0x80060000u);
    EXPECT_EQ(kernel.room, 0x17a0000u);
    EXPECT_NO_THROW(pad_test_kernel(kernel, kernel.room));
    EXPECT_THROW(pad_test_kernel(kernel, kernel.room + 1), std::invalid_argument);
    EXPECT_THROW(pad_test_kernel(kernel, kernel.raw.size() - 1), std::invalid_argument);
    // The size is valid here, so only the changed magic can cause the throw. This comes last
    // because it spoils the kernel for further padding.
    kernel.raw[testkernel::kHeaderOffset] ^= 1;
    EXPECT_THROW(pad_test_kernel(kernel, kernel.raw.size()), std::invalid_argument);
}

const std::string kReport =
    "corvane test kernel\n"
    "a0=00000002 a1=80002000 a2=80002008 a3=10000000\n"
    "s0=00000000 s1=00000000 s2=00000000 s3=00000000 s4=00000000 s5=00000000 s6=00000000 s7=00000007\n"
    "gp=00000000 sp=80001fc0 fp=00000000 ra=bfc00644 k0=5e000000 k1=bbe00088\n"
    "status=00400000 cause=00000000 config=80008482 count=000fe99c compare=00000000 watchlo=00000000 "
    "watchhi=80000000\n"
    "size=00100000 crc=1234abcd expected=1234abcd\n"
    "result=ok\n";

// The text added after the report must not count in its length. In the second half only the result
// line changes: ok follows that line, not a comparison of crc with expected, which still agree.
TEST(TestKernelReportParser, ReadsEveryField) {
    auto r = parse_test_kernel_report(kReport + "after");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields.size(), 28u);
    EXPECT_EQ((*r)["a1"], 0x80002000u);
    EXPECT_EQ((*r)["s7"], 7u);
    EXPECT_EQ((*r)["k1"], 0xbbe00088u);
    EXPECT_EQ((*r)["watchhi"], 0x80000000u);
    EXPECT_EQ((*r)["expected"], 0x1234abcdu);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->length, kReport.size());
    auto bad = kReport;
    bad.replace(bad.find("result=ok"), 9, "result=bad");
    ASSERT_TRUE(parse_test_kernel_report(bad));
    EXPECT_FALSE(parse_test_kernel_report(bad)->ok);
}

TEST(TestKernelReportParser, RejectsAnythingOffTheFormat) {
    const std::pair<std::string, std::string> damage[] = {
        {"a1=80002000", "a1=8000200"},    // seven digits
        {"k0=5e000000", "k0=5E000000"},   // upper case
        {"sp=80001fc0 ", "sp=80001fc0  "},
        {"result=ok\n", "result=ok"},     // unfinished line
        {"\n", "\n\r"},                   // a console's line end
        {"corvane", " corvane"},          // not at the start
    };
    // Only the first occurrence is replaced, so each text has a single fault; "\n" hits the end of
    // the title line. A pattern absent from kReport would make replace throw std::out_of_range.
    for (const auto& [from, to] : damage) {
        auto text = kReport;
        text.replace(text.find(from), from.size(), to);
        EXPECT_FALSE(parse_test_kernel_report(text)) << to;
    }
}

}  // namespace
}  // namespace corvane
