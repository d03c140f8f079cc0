#!/usr/bin/env bash
# The boot's cost on QEMU's Malta board as a deterministic figure: the CP0 Count
# value that the test kernel reads at its first instruction. The loader sets
# Count to 0 at its start, and with -icount shift=0,sleep=off QEMU runs one
# instruction per virtual nanosecond, so the value is the same on every run.
# Count then ticks once every 6 instructions (measured with a counted loop on
# this QEMU's Malta board), so the figure times 6 is the instructions the boot
# executed.
#
# Payload: the test kernel padded to the product kernel's size with the
# kernel-like payload. Usage: bench/qemu-boot-cost.sh [build-dir] (default
# build/, built first if needed).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
[[ $# -ge 1 ]] && build=$(realpath -m -- "$1")   # a given folder is the caller's, relative to where they are
cd "$repo"

[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target corvane-mkimage corvane-testkernel >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/tests/kernel/corvane-testkernel" --profile malta -o "$tmp/kernel.bin"
"$build/image/corvane-mkimage" --profile malta -o "$tmp/boot.elf" "$tmp/kernel.bin" >/dev/null

start=$(date +%s%N)
timeout 300 scripts/qemu-malta.sh "$tmp/boot.elf" "file:$tmp/console" -icount shift=0,sleep=off || true
ms=$((($(date +%s%N) - start) / 1000000))

count=$(grep -ao 'count=[0-9a-f]\{8\}' "$tmp/console" | cut -d= -f2 || true)
if ! grep -aq '^result=ok$' "$tmp/console" || [[ -z $count ]]; then
  echo "qemu-boot-cost: the boot did not reach a good kernel; console:" >&2
  cat -v "$tmp/console" >&2
  exit 1
fi
kernel_bytes=$(stat -c %s "$tmp/kernel.bin")
printf 'qemu-boot-cost: kernel %d bytes, boot image %d bytes\n' "$kernel_bytes" "$(stat -c %s "$tmp/boot.elf")"
printf 'qemu-boot-cost: Count at kernel entry 0x%s = %d (about %d instructions)\n' \
  "$count" "$((16#$count))" "$((16#$count * 6))"
printf 'qemu-boot-cost: wall time of the QEMU run %d.%03d s (not part of the figure)\n' $((ms / 1000)) $((ms % 1000))
