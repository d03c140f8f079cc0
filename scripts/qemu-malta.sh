#!/usr/bin/env bash
# Boots an ELF file on QEMU's Malta board (24Kc, 256 MiB) the way the board's
# boot monitor would: loaded at its segment's address, entered with a0-a3 set.
# The board's FPGA UART, the loader's console, is QEMU's third serial port.
#
# Usage: scripts/qemu-malta.sh ELF [SERIAL [QEMU-OPTION...]]
#   SERIAL is where the console goes, in QEMU's -serial syntax (default stdio,
#   this terminal; file:PATH writes a file). QEMU exits when the kernel resets
#   the board; a kernel or loader that loops is stopped with Ctrl-C.
set -euo pipefail
if (($# < 1)); then
  echo "usage: $0 ELF [SERIAL [QEMU-OPTION...]]" >&2
  exit 2
fi
elf=$1
serial=${2:-stdio}
shift $(($# < 2 ? $# : 2))
# No network card and no VGA: Debian installs neither's option ROM, and the
# boot needs neither.
exec qemu-system-mips -M malta -cpu 24Kc -m 256 -kernel "$elf" \
  -serial null -serial null -serial "$serial" \
  -display none -monitor none -net none -vga none -no-reboot "$@"
