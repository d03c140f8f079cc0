# Compiler flags of the loader, one per line. The loader is freestanding C++ with
# no runtime: no C library, no libstdc++, no exceptions, no constructors.
# -msoft-float keeps the FPU out for good; the only headers used are GCC's own
# freestanding <stdint.h> and <stddef.h> (libstdc++'s would need the missing
# soft-float stubs of the cross C library).
set(CORVANE_TARGET_FLAGS
  -march=mips32r2
  -mtune=24kc
  -EB
  -msoft-float
  -mno-abicalls
  -fno-pic
  -G0
  -ffreestanding
  -fno-builtin
  -fno-exceptions
  -fno-rtti
  -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables
  -fno-tree-loop-distribute-patterns
  -fno-common
  -ffunction-sections
  -nostdlib
  -Os
  -Wall
  -Wextra
  -Werror
)
add_compile_options(${CORVANE_TARGET_FLAGS})
