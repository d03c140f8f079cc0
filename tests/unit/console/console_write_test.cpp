// uart_putc's register trace and console_write's byte rules against a fake
// 16550, and the whole road from lp_Print to the wire.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "fake_port.h"
#include "plain_name.h"

using namespace std::string_literals;
using corvane::test::fake_uart;

namespace {

struct PutcCase {
    int busy_first, busy_after_store;
    uint32_t c;
    std::string trace;
};

void PrintTo(const PutcCase& t, std::ostream* os) {
    *os << "busy " << t.busy_first << "/" << t.busy_after_store << " c=0x" << std::hex << t.c;
}

class UartPutc : public testing::TestWithParam<PutcCase> {};

// THRE is polled, one fresh load at a time, before the store and after it; the
// upper 24 bits of the THR word are always clear.
TEST_P(UartPutc, PollsThreThenStoresOnceThenPollsAgain) {
    const PutcCase& t = GetParam();
    fake_uart.reset(t.busy_first, t.busy_after_store);
    uart_putc(t.c);
    EXPECT_EQ(fake_uart.trace, t.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, UartPutc,
    testing::Values(
        PutcCase{0, 0, 'A', "ready thr=0x00000041 ready "},
        PutcCase{3, 2, 'A', "busy busy busy ready thr=0x00000041 busy busy ready "},
        PutcCase{0, 5, 0xff, "ready thr=0x000000ff busy busy busy busy busy ready "},
        PutcCase{1, 1, 0xabcdef41, "busy ready thr=0x00000041 busy ready "},
        PutcCase{0, 0, 0x100, "ready thr=0x00000000 ready "}),
    corvane::test::PlainName());

TEST(ConsoleWrite, LineFeedGivesTwoByteTracesTheSecondWithCarriageReturn) {
    fake_uart.reset(2, 1);
    console_write(0, "\n", 1);
    EXPECT_EQ(fake_uart.trace,
              "busy busy ready thr=0x0000000a busy ready "
              "ready thr=0x0000000d busy ready ");
}

struct WriteCase {
    std::string text;
    int32_t length;  // 0 or less: text is passed as a null pointer, which must not be read
    std::string wire;
};

void PrintTo(const WriteCase& t, std::ostream* os) {
    *os << corvane::test::shown(t.text) << " length " << t.length;
}

class ConsoleWrite : public testing::TestWithParam<WriteCase> {};

// The argument word is never read: every case gives the same wire for any value.
TEST_P(ConsoleWrite, SendsBytesUnchangedWithCarriageReturnAfterLineFeed) {
    const WriteCase& t = GetParam();
    for (uint32_t arg : {0u, 1u, 0xffffffffu}) {
        fake_uart.reset(1, 1);
        console_write(arg, t.length > 0 ? t.text.data() : nullptr, t.length);
        EXPECT_EQ(fake_uart.wire(), t.wire) << "arg " << arg;
        for (uint32_t word : fake_uart.thr) EXPECT_EQ(word >> 8, 0u);
    }
}

std::string all_high_bytes() {
    std::string s;
    for (int b = 0x80; b <= 0xff; ++b) s += static_cast<char>(b);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleWrite,
    testing::Values(
        WriteCase{"\0"s, 1, ""},                 // lp_Print's end-of-format call
        WriteCase{"x", 1, "x"},
        WriteCase{"\n", 1, "\n\r"},
        WriteCase{"", 0, ""},                    // nothing sent, nothing read
        WriteCase{"", -1, ""},
        WriteCase{"", INT32_MIN, ""},
        WriteCase{"\0\0"s, 2, "\0\0"s},          // only the one-byte NUL is dropped
        WriteCase{" \0"s, 2, " \0"s},
        WriteCase{"A\0B"s, 3, "A\0B"s},
        WriteCase{"\n\n", 2, "\n\r\n\r"},
        WriteCase{"\r\n", 2, "\r\n\r"},
        WriteCase{"\n\r", 2, "\n\r\r"},
        WriteCase{"a\tb\x1b", 4, "a\tb\x1b"},
        WriteCase{"abcdef", 3, "abc"},           // the length, not a NUL, ends the text
        WriteCase{all_high_bytes(), 128, all_high_bytes()}),
    corvane::test::PlainName());

// From the format to the wire: the end call leaves no trace, every line feed
// gets its carriage return.
TEST(ConsoleRoad, StartMessageReachesTheWire) {
    fake_uart.reset(1, 3);
    const uint32_t args[] = {0x80060000};
    lp_Print("Starting kernel at %08x...\n\n", args);
    EXPECT_EQ(fake_uart.wire(), "Starting kernel at 80060000...\n\r\n\r");
}

TEST(ConsoleRoad, FatalMessageContinuesTheLineOnTheWire) {
    fake_uart.reset(0, 0);
    const uint32_t args[] = {5, 6};
    EXPECT_THROW(lp_Print("pre\n%d|%257d|post", args), corvane::test::FatalStop);
    EXPECT_EQ(fake_uart.wire(), "pre\n\r5|fatal error in lp_Print!");
}

}  // namespace
