#!/usr/bin/env bash
# U-Boot's loader applies only absolute base relocations: an image holding any
# other kind (the ARM MOVW/MOVT pairs among them) is refused with "Unknown
# Relocation" and never runs. This checks every linked image's .reloc section
# holds only ABSOLUTE entries and the absolute kind of the architecture's
# width: HIGHLOW on ARM32 and IA32, DIR64 on AArch64 and x64.
#
#   check-relocations.sh [--arch ARCH] IMAGE.efi...    ARCH: arm32 (default), aarch64, x64, ia32
set -euo pipefail
arch=arm32
if [ "${1:-}" = --arch ]; then arch=${2:?}; shift 2; fi
case $arch in
  arm32 | ia32) absolute=HIGHLOW ;;
  aarch64 | x64) absolute=DIR64 ;;
  *) echo "check-relocations: unknown architecture $arch" >&2; exit 2 ;;
esac
[ $# -ge 1 ] || { echo "usage: $0 [--arch ARCH] IMAGE.efi..." >&2; exit 2; }
readobj=""
for c in llvm-readobj llvm-readobj-14; do
  command -v "$c" >/dev/null && { readobj=$c; break; }
done
[ -n "$readobj" ] || { echo "check-relocations: FAIL: llvm-readobj is not installed (package llvm)" >&2; exit 1; }

status=0
for img in "$@"; do
  [ -f "$img" ] || { echo "check-relocations: FAIL: $img is missing"; status=1; continue; }
  if ! out=$("$readobj" --coff-basereloc "$img" 2>&1) || ! grep -q '^BaseReloc \[' <<<"$out"; then
    echo "check-relocations: FAIL: $img: no base relocation table could be read"
    head -n 5 <<<"$out"
    status=1
    continue
  fi
  types=$(sed -n 's/^ *Type: *//p' <<<"$out" | sort | uniq -c)
  others=$(sed -n 's/^ *Type: *//p' <<<"$out" | grep -vxE "ABSOLUTE|$absolute" | sort | uniq -c || true)
  if [ -n "$others" ]; then
    echo "check-relocations: FAIL: $img has relocations U-Boot does not apply:"
    echo "$others"
    status=1
  else
    echo "check-relocations: $img:" $types
  fi
done
exit $status
