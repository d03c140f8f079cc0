// The printf-style entry. Under the o32 calling convention a variadic
// function's arguments, once va_start has spilled the argument registers into
// the caller's save area, lie as consecutive 32-bit words from the va_list
// pointer on: exactly what lp_Print walks. So this file is the target's only;
// a host whose va_list is no such pointer tests lp_Print directly.
#include <stdarg.h>

#include "console.h"

static_assert(sizeof(va_list) == sizeof(void*), "va_list is not a plain pointer to the words");

extern "C" void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lp_Print(format, reinterpret_cast<const uint32_t*>(args));
    va_end(args);
}
