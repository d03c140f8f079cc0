#!/usr/bin/env bash
# The demo: from a fresh clone, sets up what is missing, builds the image
# builder and the loader, makes a boot image from a sample kernel and boots it
# on QEMU's Malta board with the board's serial console on this terminal.
# The sample kernel is the project's test kernel padded to the size of a real
# one (20,165,861 bytes): once the loader has started it, it prints what it was
# handed and whether it arrived whole, then resets the board, which ends QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
work=$build/demo

if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }

say "1/4  Installing what is missing (Debian packages)"
bash scripts/setup.sh

say "2/4  Building the image builder, the loader and the test kernel in $build/"
[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvane-mkimage corvane-testkernel

say "3/4  Making a boot image for QEMU's Malta board from a 20 MB sample kernel"
mkdir -p "$work"
"$build/tests/kernel/corvane-testkernel" --profile malta -o "$work/kernel.bin"
"$build/image/corvane-mkimage" --profile malta -o "$work/boot.elf" "$work/kernel.bin"

say "4/4  Booting $work/boot.elf: qemu-system-mips -M malta -cpu 24Kc (console below)"
echo "     The loader prints its banner, decompresses the kernel and starts it; the kernel"
echo "     reports its entry registers and its own CRC, then resets the board."
echo
status=0
timeout --foreground 300 scripts/qemu-malta.sh "$work/boot.elf" stdio || status=$?
echo
if ((status == 0)); then
  say "Done: the kernel reset the board and QEMU exited."
else
  say "QEMU ended with status $status (124: stopped after 5 minutes)."
  exit "$status"
fi
