// The formatted-print engine. Literal text goes to console_write in place; each
// field is built once in a 256-byte buffer on the stack and handed over whole.
#include "console.h"
#include "console_port.h"

namespace {

// Sent without its NUL: 24 bytes.
constexpr char fatal_message[] = "fatal error in lp_Print!";
constexpr int32_t fatal_message_length = sizeof(fatal_message) - 1;

// A run or field over the limit: the message continues the current line, and
// nothing of the offending piece, nor anything after it, is ever sent.
[[noreturn]] void fatal() {
    console_write(0, fatal_message, fatal_message_length);
    console_fatal_stop();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The base of a number conversion, 0 for any other byte. 'O', 'D', 'U' and 'X'
// fold onto their lower-case letters ('B' is no conversion, so 'b' is tested
// first and alone). Tests, not a switch: a switch becomes a lookup table, and
// the image holds no data but its messages (a layout test checks it).
uint32_t number_base(char conversion) {
    if (conversion == 'b') return 2;
    const char folded = static_cast<char>(conversion | 0x20);
    if (folded == 'o') return 8;
    if (folded == 'd' || folded == 'u') return 10;
    if (folded == 'x') return 16;
    return 0;
}

}  // namespace

extern "C" void lp_Print(const char* format, const uint32_t* args) {
    char field[PRINT_LIMIT];
    const char* run = format;
    for (;;) {
        const char* p = run;
        while (*p != '%' && *p != '\0') ++p;
        int32_t run_length = static_cast<int32_t>(p - run);
        if (run_length > PRINT_LIMIT) fatal();
        console_write(0, run, run_length);  // also when empty
        if (*p == '\0') {
            console_write(0, p, 1);  // the end call: the format's own NUL, which console_write drops
            return;
        }

        // The directive: each part optional, taken at most once, in this order.
        ++p;
        if (*p == 'l') ++p;  // every argument is one 32-bit word anyway
        bool left_justify = false;
        if (*p == '-') {
            left_justify = true;
            ++p;
        }
        char pad = ' ';
        if (*p == '0') {
            pad = '0';
            ++p;
        }
        uint32_t digits = 0;  // unsigned, so that a long width wraps modulo 2^32
        while (is_digit(*p)) digits = digits * 10 + static_cast<uint32_t>(*p++ - '0');
        int32_t width = static_cast<int32_t>(digits);
        if (*p == '.') {  // the precision is read past and never used
            ++p;
            while (is_digit(*p)) ++p;
        }
        const char* conversion = p;
        char c = *conversion;
        if (c == '\0') {  // the format ends inside the directive: nothing of it is
            run = conversion;  // printed, and the empty run at the NUL ends the format
            continue;
        }
        run = conversion + 1;

        // Every directive makes one output call: a field from the buffer, or
        // the conversion byte itself, in place.
        const char* piece = field;
        int32_t length = 1;
        if (uint32_t base = number_base(c)) {
            uint32_t value = *args++;
            if (width > PRINT_LIMIT) fatal();
            int32_t negative = 0;
            if ((c == 'd' || c == 'D') && static_cast<int32_t>(value) < 0) {
                negative = 1;
                value = 0u - value;  // -2^31 becomes 2^31
            }
            length = format_number(field, value, base, negative, width, left_justify, pad, c == 'X');
        } else if (c == 'c' || c == 's') {
            // One layout for both: the text, padded with spaces up to the width.
            // A width of 0, or one wrapped negative, leaves a character alone.
            char character = static_cast<char>(*args);
            const char* text =
                c == 'c' ? &character : reinterpret_cast<const char*>(static_cast<uintptr_t>(*args));
            ++args;
            int32_t text_length = 1;
            if (c == 's') {
                text_length = 0;
                while (text[text_length] != '\0') ++text_length;
            }
            length = width > text_length ? width : text_length;
            if (length > PRINT_LIMIT) fatal();
            for (int32_t i = 0; i < length; ++i) field[i] = ' ';
            char* at = left_justify ? field : field + (length - text_length);
            for (int32_t i = 0; i < text_length; ++i) at[i] = text[i];
        } else {
            piece = conversion;  // any other byte prints itself
        }
        console_write(0, piece, length);
    }
}
