#!/bin/sh
# lld-link marks ARM images 0x01C4 (ARMNT); the firmware loads only 0x01C2
# (ARM/Thumb mixed), so the COFF machine field is rewritten after the link.
set -eu
img=$1
# The PE header offset is the little-endian UINT32 at 0x3C.
pe=$(od -An -t u4 -j 60 -N 4 "$img" | tr -d ' ')
sig=$(od -An -c -j "$pe" -N 2 "$img" | tr -d ' ')
[ "$sig" = "PE" ] || { echo "pe-set-machine: $img: no PE signature at $pe" >&2; exit 1; }
printf '\302\001' | dd of="$img" bs=1 seek=$((pe + 4)) conv=notrunc status=none
m=$(od -An -t x2 -j $((pe + 4)) -N 2 "$img" | tr -d ' ')
[ "$m" = "01c2" ] || { echo "pe-set-machine: $img: machine is $m after the rewrite" >&2; exit 1; }
