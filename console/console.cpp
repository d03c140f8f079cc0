// Placeholder until the console lands: swallows every message.
#include "console.h"

extern "C" void console_printf(const char*, ...) {}
