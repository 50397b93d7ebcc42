#!/usr/bin/env bash
# Runs the conformance program and compares its result lines with the
# transcript measured on that firmware under QEMU: expected.txt for edk2 and
# expected-uboot.txt for U-Boot on ARM32; expected-ARCH.txt and
# expected-ARCH-uboot.txt for the other architectures.
#
#   run-conformance.sh host conformance_host       the simulator's answers (edk2 profile)
#   run-conformance.sh qemu Conformance.efi        re-measure on edk2
#   ... --firmware uboot                           the same for U-Boot (its profile, its firmware)
#   ... --arch ARCH                                arm32 (default, or $ZELMARK_ARCH), aarch64, x64, ia32
#   run-conformance.sh qemu Conformance.efi --update   ... and rewrite the expected transcript
#
# Case names listed in not-modelled.txt (and for x64 and IA32 in
# not-modelled-x86.txt) are left out of host comparisons: measured on the
# firmware, not yet answered by the simulator. A host comparison with
# another architecture's transcript needs a conformance_host of that
# architecture's UINTN width (the host64 build's for aarch64 and x64).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../../tools
[ $# -ge 2 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
mode=$1 program=$2 update="" firmware=edk2 arch=${ZELMARK_ARCH:-arm32}
shift 2
while [ $# -gt 0 ]; do
  case $1 in
    --update) update=--update; shift ;;
    --firmware) firmware=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    *) echo "conformance: unknown option $1" >&2; exit 2 ;;
  esac
done
case $firmware in
  edk2) suffix="" ;;
  uboot) suffix=-uboot ;;
  *) echo "conformance: unknown firmware $firmware (edk2 or uboot)" >&2; exit 2 ;;
esac
case $arch in
  arm32) expected=$here/expected$suffix.txt ;;
  aarch64 | x64 | ia32) expected=$here/expected-$arch$suffix.txt ;;
  *) echo "conformance: unknown architecture $arch (arm32, aarch64, x64 or ia32)" >&2; exit 2 ;;
esac
[ -f "$program" ] || { echo "conformance: FAIL: $program is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-conformance.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Only the result lines are compared: firmware chatter and the simulator's
# own reports stay out. Debug text that the firmware itself puts on the
# serial console (none, as measured) would show as "DBG" lines and be kept.
results() { tr -d '\r' <"$1" | grep -E '^(CASE |CONFORMANCE |DBG)' || true; }

case $mode in
  host)
    rc=0
    "$program" --firmware "$firmware" "$here/tree" >"$work/out.txt" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then
      cat "$work/out.txt"
      echo "conformance: FAIL: $program exited with $rc"
      exit 1
    fi
    ;;
  qemu)
    "$tools/disk/make-disk.sh" --arch "$arch" --efi "$program" --part "BOOTESP=$here/tree/image" --part "CEKERNEL=$here/tree/cekernel" "$work/disk.img"
    "$tools/qemu/run-qemu.sh" --arch "$arch" --firmware "$firmware" --timeout "${ZELMARK_E2E_TIMEOUT:-90}" --end "CONFORMANCE DONE" --expect "CONFORMANCE DONE" \
      --log "$work/serial.log" --transcript "$work/out.txt" "$work/disk.img" >"$work/run.txt" || {
      cat "$work/run.txt"; echo "conformance: FAIL: the QEMU run failed"; exit 1; }
    ;;
  *) echo "conformance: unknown mode $mode" >&2; exit 2 ;;
esac

results "$work/out.txt" >"$work/results.txt"
name=$(basename "$expected")
if [ "$update" = "--update" ]; then
  [ "$mode" = qemu ] || { echo "conformance: only a QEMU run may rewrite $name" >&2; exit 2; }
  cp "$work/results.txt" "$expected"
  echo "conformance: wrote $expected ($(wc -l <"$expected") lines)"
  exit 0
fi
cp "$expected" "$work/expected.txt"
if [ "$mode" = host ]; then
  lists=("$here/not-modelled.txt")
  family=$arch
  case $arch in x64 | ia32) family=x86 ;; esac
  [ ! -f "$here/not-modelled-$family.txt" ] || lists+=("$here/not-modelled-$family.txt")
  skip=$(cat "${lists[@]}" | sed -e 's/#.*//' -e '/^[[:space:]]*$/d' | awk '{print $1}')
  for c in $skip; do
    for f in "$work/expected.txt" "$work/results.txt"; do
      grep -v -E "^CASE $c( |:)" "$f" >"$f.kept" || true
      mv "$f.kept" "$f"
    done
  done
  [ -z "$skip" ] || echo "conformance: not compared (not modelled):" $skip
fi
if diff -u --label "$name ($arch, $firmware)" --label "$mode" "$work/expected.txt" "$work/results.txt"; then
  echo "conformance: $mode: $(grep -c '^CASE ' "$work/results.txt") cases match $name"
  exit 0
fi
echo "conformance: FAIL: $mode differs from $name (lines with - are $firmware's, + are $mode's)"
exit 1
