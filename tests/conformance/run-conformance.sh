#!/usr/bin/env bash
# Runs the conformance program and compares its result lines with
# expected.txt, the transcript measured on edk2 under QEMU.
#
#   run-conformance.sh host conformance_host       the simulator's answers
#   run-conformance.sh qemu Conformance.efi        re-measure on edk2
#   run-conformance.sh qemu Conformance.efi --update   ... and rewrite expected.txt
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../../tools
expected=$here/expected.txt
[ $# -ge 2 ] || { sed -n '2,8p' "$0" >&2; exit 2; }
mode=$1 program=$2 update=${3:-}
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
    "$program" "$here/tree" >"$work/out.txt" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then
      cat "$work/out.txt"
      echo "conformance: FAIL: $program exited with $rc"
      exit 1
    fi
    ;;
  qemu)
    "$tools/disk/make-disk.sh" --efi "$program" --part "BOOTESP=$here/tree/image" --part "CEKERNEL=$here/tree/cekernel" "$work/disk.img"
    "$tools/qemu/run-qemu.sh" --timeout "${ZELMARK_E2E_TIMEOUT:-90}" --end "CONFORMANCE DONE" --expect "CONFORMANCE DONE" \
      --log "$work/serial.log" --transcript "$work/out.txt" "$work/disk.img" >"$work/run.txt" || {
      cat "$work/run.txt"; echo "conformance: FAIL: the QEMU run failed"; exit 1; }
    ;;
  *) echo "conformance: unknown mode $mode" >&2; exit 2 ;;
esac

results "$work/out.txt" >"$work/results.txt"
if [ "$update" = "--update" ]; then
  [ "$mode" = qemu ] || { echo "conformance: only a QEMU run may rewrite expected.txt" >&2; exit 2; }
  cp "$work/results.txt" "$expected"
  echo "conformance: wrote $expected ($(wc -l <"$expected") lines)"
  exit 0
fi
if diff -u --label "expected.txt (edk2)" --label "$mode" "$expected" "$work/results.txt"; then
  echo "conformance: $mode: $(grep -c '^CASE ' "$work/results.txt") cases match expected.txt"
  exit 0
fi
echo "conformance: FAIL: $mode differs from expected.txt (lines with - are edk2's, + are $mode's)"
exit 1
