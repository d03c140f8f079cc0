#!/usr/bin/env bash
# Builds host and target and runs every test. Usage: scripts/test.sh [build-dir]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
[[ $# -ge 1 ]] && build=$(realpath -m -- "$1")   # a given folder is the caller's, relative to where they are
cd "$repo"
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The host-side logic's tests again under AddressSanitizer and UBSan: the
# decoder, the console and the image builder.
sanitize="$build-sanitize"
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON >/dev/null
cmake --build "$sanitize" -j "$jobs" --target lzma_decoder_test lzma_decoder_size_form_test lzma_loader_test \
  console_uart_test console_print_test image_test corvane-mkimage
ctest --test-dir "$sanitize" --output-on-failure -j "$jobs" -L 'decompress|console|image' -LE fuzz
