#!/usr/bin/env bash
# The firmware runs applications with VFP/NEON off: one such instruction is
# an "Undefined OpCode Exception" and a hung machine, on a path a QEMU run
# may never take. This scans the linked images for any.
#
#   check-no-fpu.sh IMAGE.efi...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 IMAGE.efi..." >&2; exit 2; }
objdump=""
for c in llvm-objdump llvm-objdump-14; do
  command -v "$c" >/dev/null && { objdump=$c; break; }
done
[ -n "$objdump" ] || { echo "check-no-fpu: FAIL: llvm-objdump is not installed (package llvm)" >&2; exit 1; }

status=0
for img in "$@"; do
  [ -f "$img" ] || { echo "check-no-fpu: FAIL: $img is missing"; status=1; continue; }
  # The machine field no longer names a target objdump knows, so it is given;
  # the decoder is told about NEON so that it names such instructions.
  hits=$("$objdump" -d --triple=thumbv7-pc-windows-msvc --mattr=+neon,+vfp4 "$img" |
         awk '$1 ~ /^[0-9a-f]+:$/' |
         grep -E '\s(v[a-z0-9.]+|ldcl?|stcl?|mcr|mrc|mcrr|mrrc|cdp)\s' || true)
  if [ -n "$hits" ]; then
    echo "check-no-fpu: FAIL: $img has VFP/NEON or coprocessor instructions:"
    head -n 20 <<<"$hits"
    status=1
  else
    echo "check-no-fpu: $img: none"
  fi
done
exit $status
