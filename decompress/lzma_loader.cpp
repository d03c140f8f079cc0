// Placeholder until the decoder lands.
#include "lzma.h"

extern "C" bool lzma_read_header() { return false; }
extern "C" bool lzma_decode() { return false; }
