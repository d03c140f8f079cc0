# Host side: tools, tests, benchmarks; and the loader as a sub-build.
include(ExternalProject)
enable_testing()

option(CORVANE_SANITIZE "build host tests with AddressSanitizer and UBSan" OFF)

add_compile_options(-Wall -Wextra -Werror)
if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
include(GoogleTest)

set(CORVANE_CROSS_PREFIX "mips-linux-gnu-" CACHE STRING "prefix of the cross tools")
find_program(CORVANE_CROSS_LD ${CORVANE_CROSS_PREFIX}ld REQUIRED)
find_program(CORVANE_CROSS_OBJCOPY ${CORVANE_CROSS_PREFIX}objcopy REQUIRED)
find_program(CORVANE_CROSS_NM ${CORVANE_CROSS_PREFIX}nm REQUIRED)
find_program(CORVANE_CROSS_READELF ${CORVANE_CROSS_PREFIX}readelf REQUIRED)
find_program(CORVANE_CROSS_ADDR2LINE ${CORVANE_CROSS_PREFIX}addr2line REQUIRED)

# The loader, cross-compiled. Its products land in ${CORVANE_TARGET_DIR}.
set(CORVANE_TARGET_DIR ${CMAKE_BINARY_DIR}/target)
ExternalProject_Add(loader
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CORVANE_TARGET_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mips-linux-gnu.cmake
    -DCORVANE_CROSS_PREFIX=${CORVANE_CROSS_PREFIX}
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -G ${CMAKE_GENERATOR}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CORVANE_TARGET_DIR}/decompress/lzma-core.o ${CORVANE_TARGET_DIR}/decompress/lzma-core-g.o
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON
)

# What the image builder links: the loader's relocatable object, its linker script
# and the board profiles.
set(CORVANE_LOADER_OBJECT ${CORVANE_TARGET_DIR}/boot/corvane-loader.o)
set(CORVANE_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/boot/loader.ld)
set(CORVANE_PROFILE_DIR ${CMAKE_SOURCE_DIR}/boot/profiles)
