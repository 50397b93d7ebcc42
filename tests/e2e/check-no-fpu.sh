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

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-nofpu.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for img in "$@"; do
  [ -f "$img" ] || { echo "check-no-fpu: FAIL: $img is missing"; status=1; continue; }
  # The machine field no longer names a target objdump knows, so it is given;
  # the decoder is told about NEON so that it names such instructions.
  # Constants sit in literal pools inside the code (the image is built
  # without MOVW/MOVT); the words that pc-relative loads read are data, so a
  # "instruction" overlapping one is not counted.
  "$objdump" -d --triple=thumbv7-pc-windows-msvc --mattr=+neon,+vfp4 "$img" >"$work/dis.txt"
  awk '
    function hex(h,   v, i) {
      v = 0
      for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
      return v
    }
    NR == FNR {
      if ($0 ~ /\tldr[a-z.]*\t.*\[pc/ && match($0, /@ 0x[0-9a-f]+/)) {
        at = hex(substr($0, RSTART + 4, RLENGTH - 4))
        n = ($0 ~ /\tldrd/) ? 8 : 4
        for (i = 0; i < n; i++) literal[at + i] = 1
      }
      next
    }
    $1 ~ /^[0-9a-f]+:$/ {
      at = hex(substr($1, 1, length($1) - 1))
      n = 0
      for (f = 2; f <= NF && $f ~ /^[0-9a-f][0-9a-f]$/; f++) n++
      for (i = 0; i < n; i++) if ((at + i) in literal) next
      print
    }' "$work/dis.txt" "$work/dis.txt" >"$work/code.txt" || { echo "check-no-fpu: FAIL: could not sort code from data"; exit 1; }
  hits=$(grep -E '\s(v[a-z0-9.]+|ldcl?|stcl?|mcr|mrc|mcrr|mrrc|cdp)\s' "$work/code.txt" || true)
  if [ -n "$hits" ]; then
    echo "check-no-fpu: FAIL: $img has VFP/NEON or coprocessor instructions:"
    head -n 20 <<<"$hits"
    status=1
  else
    echo "check-no-fpu: $img: none"
  fi
done
exit $status
