// The text of one number field, built back to front in the caller's buffer and
// reversed in place: no digit table, no scratch buffer.
#include "console.h"

namespace {

void reverse(char* first, int32_t n) {
    for (char* last = first + n - 1; first < last; ++first, --last) {
        char t = *first;
        *first = *last;
        *last = t;
    }
}

}  // namespace

extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_justify, char pad,
                                 int32_t upper_case) {
    int32_t len = 0;
    for (;;) {
        uint32_t digit = value % base;  // one divu gives both
        uint32_t rest = value / base;
        // Past 9 the letters run on in code order: base 37 gives '{' for 36.
        buffer[len++] = static_cast<char>(digit < 10 ? '0' + digit : digit + (upper_case ? 0x37 : 0x57));
        if (value < base) break;
        value = rest;
    }
    if (negative) buffer[len++] = '-';

    int32_t n = len < width ? width : len;
    int32_t fill_from = len;
    int32_t reversed = n;
    if (left_justify) {
        pad = ' ';  // the text first, spaces after it
        reversed = len;
    } else if (negative && pad == '0') {
        fill_from = len - 1;  // zeros over the sign, which moves to the front
    }
    for (int32_t i = fill_from; i < n; ++i) buffer[i] = pad;
    if (fill_from != len) buffer[n - 1] = '-';
    reverse(buffer, reversed);
    return n;
}
