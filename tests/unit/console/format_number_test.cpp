// format_number: the field text, its length, and that nothing past the field
// is touched.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "plain_name.h"

namespace {

// One call and its expected text. The value is the magnitude and the sign comes only from the
// negative word, so -42 is written as 42 with negative 1, and 0x80000000 with negative 1 gives
// "-2147483648".
struct NumberCase {
    uint32_t value;
    uint32_t base;
    int32_t negative;
    int32_t width;
    int32_t left;
    char pad;
    int32_t upper;
    std::string field;
};

constexpr int32_t TOP = INT32_MIN;  // a flag word with only its top bit set

// The pad is shown as a hex number because it may not be printable. Going through unsigned char
// keeps '\xb0' as b0, where a signed char would widen to ffffffb0.
void PrintTo(const NumberCase& t, std::ostream* os) {
    *os << t.value << " base " << t.base << " neg " << t.negative << " width " << t.width << " left " << t.left
        << " pad 0x" << std::hex << int(static_cast<unsigned char>(t.pad)) << std::dec << " upper " << t.upper;
}

class FormatNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumber, WritesExactlyTheField) {
    const NumberCase& t = GetParam();
    // Must stay larger than the longest expected field, 40 bytes in these rows, so that untouched
    // bytes remain behind it to check.
    char buffer[64];
    // The filler must be a byte that no expected field contains, or a stray write of that byte
    // would go unnoticed.
    std::fill(std::begin(buffer), std::end(buffer), '\xee');
    int32_t n = format_number(buffer, t.value, t.base, t.negative, t.width, t.left, t.pad, t.upper);
    // The length has to be right before going on, since n sizes the string and starts the loop
    // below; a wrong one could read outside the buffer.
    ASSERT_EQ(n, int32_t(t.field.size()));
    EXPECT_EQ(std::string(buffer, n), t.field);
    // This also rules out a terminating NUL: the caller gets only the length to find the end.
    for (size_t i = n; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\xee') << "byte " << i;
}

// The digits of 0xffffffff in base 2; a minus sign in front makes 33 bytes.
const std::string ones32(32, '1');

// Take 42 with a sign and width 6: three fill bytes are needed. Pad ' ' puts them before the sign,
// "   -42", pad '0' puts them after it, "-00042", and left justification puts spaces behind, "-42
// ", whatever the pad. Digits above 9 are the digit plus 0x57, or 0x37 for upper case, so 36 gives
// 0x7b '{' or 0x5b '['.
INSTANTIATE_TEST_SUITE_P(
    Fields, FormatNumber,
    testing::Values(
        // zero
        NumberCase{0, 10, 0, 0, 0, ' ', 0, "0"},
        NumberCase{0, 16, 0, 8, 0, '0', 0, "00000000"},
        // sign, width, pad, justification
        NumberCase{42, 10, 1, 0, 0, ' ', 0, "-42"},
        NumberCase{42, 10, 1, 6, 0, ' ', 0, "   -42"},
        NumberCase{42, 10, 1, 6, 0, '0', 0, "-00042"},
        NumberCase{42, 10, 1, 6, 1, '0', 0, "-42   "},
        NumberCase{42, 10, 1, 4, 0, '0', 0, "-042"},
        NumberCase{42, 10, 1, 3, 0, '0', 0, "-42"},
        NumberCase{42, 10, 1, 2, 0, '0', 0, "-42"},
        NumberCase{42, 10, 1, 6, 0, '*', 0, "***-42"},
        NumberCase{42, 10, 0, 6, 0, '0', 0, "000042"},
        NumberCase{42, 10, 0, 6, 1, '0', 0, "42    "},
        NumberCase{42, 10, 0, 6, 1, '*', 0, "42    "},
        // a width never cuts; a negative one adds nothing
        NumberCase{123, 10, 0, 2, 0, ' ', 0, "123"},
        NumberCase{5, 10, 0, -3, 0, '0', 0, "5"},
        NumberCase{5, 10, 0, -3, 1, ' ', 0, "5"},
        NumberCase{5, 10, 1, INT32_MIN, 0, '0', 0, "-5"},
        NumberCase{5, 10, 0, INT32_MIN, 1, ' ', 0, "5"},
        // letter case
        NumberCase{0xabc, 16, 0, 0, 0, ' ', 0, "abc"},
        NumberCase{0xabc, 16, 0, 0, 0, ' ', 1, "ABC"},
        NumberCase{0xabc, 16, 0, 6, 0, '0', 1, "000ABC"},
        NumberCase{0xabc, 16, 0, 6, 1, '0', 1, "ABC   "},
        NumberCase{987, 10, 0, 0, 0, ' ', 1, "987"},
        NumberCase{0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
        NumberCase{0x1f, 16, 0, 8, 0, '0', 0, "0000001f"},
        // bases 2 and 8
        NumberCase{5, 2, 0, 8, 0, '0', 0, "00000101"},
        NumberCase{493, 8, 0, 0, 0, ' ', 0, "755"},
        NumberCase{7, 8, 0, 4, 0, '0', 0, "0007"},
        // extremes: 33 bytes is the longest text
        NumberCase{0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        NumberCase{0xffffffff, 10, 0, 0, 0, ' ', 0, "4294967295"},
        NumberCase{0xffffffff, 2, 1, 0, 0, ' ', 0, "-" + ones32},
        NumberCase{0xffffffff, 2, 1, 40, 0, '0', 0, "-0000000" + ones32},
        NumberCase{0xffffffff, 2, 1, 40, 1, '0', 0, "-" + ones32 + "       "},
        // negative zero
        NumberCase{0, 10, 1, 0, 0, ' ', 0, "-0"},
        NumberCase{0, 10, 1, 4, 0, '0', 0, "-000"},
        // past 9 the digits run on in code order
        NumberCase{35, 36, 0, 0, 0, ' ', 0, "z"},
        NumberCase{35, 36, 0, 0, 0, ' ', 1, "Z"},
        NumberCase{36, 37, 0, 0, 0, ' ', 0, "{"},
        NumberCase{36, 37, 0, 0, 0, ' ', 1, "["},
        NumberCase{255, 256, 0, 0, 0, ' ', 0, "\x56"},  // 255 + 0x57, low 8 bits
        // any non-zero flag word counts
        NumberCase{42, 10, 2, 0, 0, ' ', 0, "-42"},
        NumberCase{42, 10, TOP, 6, TOP, '0', 0, "-42   "},
        NumberCase{0xabc, 16, 0, 0, 0, ' ', TOP, "ABC"},
        // only the byte '0' moves the sign to the front
        NumberCase{42, 10, 1, 6, 0, '\xb0', 0, "\xb0\xb0\xb0-42"}),
    corvane::test::PlainName());

}  // namespace
