#!/usr/bin/env bash
# The ARM32 firmware runs applications with VFP/NEON off: one such
# instruction is an "Undefined OpCode Exception" and a hung machine, on a
# path a QEMU run may never take. The other architectures' firmware enables
# floating point and SIMD (edk2 on AArch64 and x86, as UEFI requires there),
# but the product has no use for them and is built without
# (-mgeneral-regs-only), so that an image never depends on what a firmware
# enables. This scans the linked images for any such instruction.
#
#   check-no-fpu.sh [--arch ARCH] IMAGE.efi...    ARCH: arm32 (default), aarch64, x64, ia32
set -euo pipefail
arch=arm32
if [ "${1:-}" = --arch ]; then arch=${2:?}; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [--arch ARCH] IMAGE.efi..." >&2; exit 2; }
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
  if [ "$arch" != arm32 ]; then
    # The mnemonic and operands of each instruction (the fields after the
    # address and bytes), scanned for any FP/SIMD register: AArch64's v, q,
    # d, s, h and b registers and FPCR/FPSR; x86's x87 stack, MMX and
    # SSE/AVX registers, the MXCSR instructions, and the x87 mnemonics (all
    # begin with f).
    case $arch in
      aarch64) "$objdump" -d --mattr=+neon,+fp-armv8 "$img" >"$work/dis.txt"
               pattern='(^|[ ,{[])[vqdshb][0-9]{1,2}(\.[0-9a-z]+)?([] ,}]|$)|fp[cs]r' ;;
      x64 | ia32) "$objdump" -d "$img" >"$work/dis.txt"
                  pattern='^f|%(st|mm[0-9]|[xyz]mm[0-9])|(ld|st)mxcsr' ;;
      *) echo "check-no-fpu: unknown architecture $arch" >&2; exit 2 ;;
    esac
    awk -F '\t' '/^ *[0-9a-f]+:/ { print $2 "\t" $3 }' "$work/dis.txt" >"$work/code.txt"
    [ -s "$work/code.txt" ] || { echo "check-no-fpu: FAIL: $img could not be disassembled"; status=1; continue; }
    hits=$(grep -E "$pattern" "$work/code.txt" || true)
    if [ -n "$hits" ]; then
      echo "check-no-fpu: FAIL: $img has floating-point or SIMD instructions:"
      head -n 20 <<<"$hits"
      status=1
    else
      echo "check-no-fpu: $img: none in $(wc -l <"$work/code.txt") instructions"
    fi
    continue
  fi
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
