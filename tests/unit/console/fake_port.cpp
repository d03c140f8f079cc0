/*
 * Backs the console's status reads, data stores and fatal stop with one shared global, fake_uart.
 * A store refills the busy count and each status read then uses one up, so a test calls reset
 * before it drives the console and checks trace, thr or wire() afterwards.
 */
#include "fake_port.h"

#include <cstdio>

#include "console_port.h"

namespace corvane::test {

FakeUart fake_uart;
std::function<void()> on_fatal_stop;

void FakeUart::reset(int first, int after_store) {
    *this = FakeUart{};
    busy_left = first;
    busy_polls_after_store = after_store;
}

std::string FakeUart::wire() const {
    std::string bytes;
    for (uint32_t word : thr) bytes += static_cast<char>(word & 0xff);
    return bytes;
}

std::string shown(const std::string& bytes) {
    std::string out;
    // Text over 24 bytes keeps its first 16 and gains its full length: 257 times 'r' becomes 16 of
    // them, then "...(257 bytes)".
    size_t n = bytes.size() > 24 ? 16 : bytes.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (n < bytes.size()) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return "\"" + out + "\"";
}

}  // namespace corvane::test

using corvane::test::fake_uart;

extern "C" uint32_t uart_lsr_read() {
    if (fake_uart.busy_left > 0) {
        --fake_uart.busy_left;
        fake_uart.trace += "busy ";
        return corvane::test::LSR_BUSY;
    }
    fake_uart.trace += "ready ";
    return corvane::test::LSR_READY;
}

extern "C" void uart_thr_write(uint32_t word) {
    char text[32];
    std::snprintf(text, sizeof text, "thr=0x%08x ", word);
    fake_uart.trace += text;
    fake_uart.thr.push_back(word);
    // Replaces what is left of the count instead of adding to it, so polls left over from reset do
    // not carry past a store.
    fake_uart.busy_left = fake_uart.busy_polls_after_store;
}

extern "C" void console_fatal_stop() {
    if (corvane::test::on_fatal_stop) corvane::test::on_fatal_stop();
    throw corvane::test::FatalStop{};
}
