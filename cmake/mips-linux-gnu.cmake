# Cross toolchain for the loader: Debian's big-endian MIPS GCC.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CORVANE_CROSS_PREFIX "mips-linux-gnu-" CACHE STRING "prefix of the cross tools")
set(CMAKE_C_COMPILER   ${CORVANE_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${CORVANE_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${CORVANE_CROSS_PREFIX}gcc)
set(CMAKE_AR           ${CORVANE_CROSS_PREFIX}ar)
set(CMAKE_LINKER       ${CORVANE_CROSS_PREFIX}ld)
set(CMAKE_OBJCOPY      ${CORVANE_CROSS_PREFIX}objcopy)
set(CMAKE_NM           ${CORVANE_CROSS_PREFIX}nm)

# Nothing from the cross C library is ever linked; compile checks must not try to.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

set(CORVANE_TARGET ON CACHE BOOL "build the MIPS loader" FORCE)
