#!/usr/bin/env bash
# The firmware loads an image only with its own machine in the COFF header:
# 0x01C2 (Thumb) on ARM32, 0xAA64 on AArch64, 0x8664 on x64, 0x014C on IA32;
# the 64-bit ones need a PE32+ optional header (magic 0x20B), the 32-bit ones
# PE32 (0x10B), and every one the EFI application subsystem (10). Read from
# the bytes, not from a linker's report of them.
#
#   check-pe-header.sh --arch ARCH IMAGE.efi...    ARCH: arm32, aarch64, x64, ia32
set -euo pipefail
[ "${1:-}" = --arch ] && [ $# -ge 3 ] || { echo "usage: $0 --arch ARCH IMAGE.efi..." >&2; exit 2; }
arch=$2
shift 2
case $arch in
  arm32) machine=01c2 magic=010b ;;
  aarch64) machine=aa64 magic=020b ;;
  x64) machine=8664 magic=020b ;;
  ia32) machine=014c magic=010b ;;
  *) echo "check-pe-header: unknown architecture $arch" >&2; exit 2 ;;
esac

# u16 FILE OFFSET and u32 FILE OFFSET: little-endian values, in hex.
u16() { od -An -tx2 -j "$2" -N2 --endian=little "$1" | tr -d ' '; }
u32() { od -An -tx4 -j "$2" -N4 --endian=little "$1" | tr -d ' '; }

status=0
for img in "$@"; do
  bad=""
  fail() { echo "check-pe-header: FAIL: $img: $*"; status=1 bad=yes; }
  [ -f "$img" ] || { fail "missing"; continue; }
  [ "$(u16 "$img" 0)" = 5a4d ] || { fail "no MZ header"; continue; }
  pe=$((16#$(u32 "$img" 60)))
  [ "$(u32 "$img" "$pe")" = 00004550 ] || { fail "no PE signature at $pe"; continue; }
  got_machine=$(u16 "$img" $((pe + 4)))
  got_magic=$(u16 "$img" $((pe + 24)))
  got_subsystem=$(u16 "$img" $((pe + 24 + 68)))
  [ "$got_machine" = "$machine" ] || fail "machine 0x$got_machine, the firmware of $arch loads 0x$machine"
  [ "$got_magic" = "$magic" ] || fail "optional header magic 0x$got_magic, wanted 0x$magic"
  [ "$got_subsystem" = 000a ] || fail "subsystem 0x$got_subsystem, wanted 0x000a (EFI application)"
  [ -n "$bad" ] || echo "check-pe-header: $img: machine 0x$got_machine, magic 0x$got_magic, EFI application"
done
exit $status
