#!/usr/bin/env bash
# How long a QEMU boot takes before and after the application, on edk2 and on
# U-Boot, with the firmware booting at once (as the tests and the CLI boot)
# and with its own wait kept (tools/qemu/run-qemu.sh --firmware-delays: edk2's
# boot menu timeout, U-Boot's bootdelay 2). Rounds alternate between the four
# set-ups; each line gives the medians of the seconds from QEMU's start to
# the application's first line and to the end of its run (the runner's
# "timing" line, to a tenth), and the ratio of the whole boot to the waiting
# one's.
#
# The disk holds the application and an empty OS partition: the run prints
# its three lines and installs nothing, so the boot is nearly all firmware.
#
# usage: bench/qemu-boot.sh [ROUNDS]   (default 5)
set -euo pipefail

ROUNDS=${1:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
EFI=$ROOT/build/uefi-arm32/ZelmarkInstaller.efi
[ -f "$EFI" ] || { echo "qemu-boot: $EFI is missing (cmake --workflow --preset uefi-arm32)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/qemu-boot.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
"$ROOT/tools/disk/make-disk.sh" --efi "$EFI" --part IMAGES --part CEKERNEL "$WORK/disk.img"

SETUPS=("edk2 fast" "edk2 delays" "uboot fast" "uboot delays")
for ((r = 1; r <= ROUNDS; r++)); do
  for s in "${SETUPS[@]}"; do
    set -- $s
    opt=()
    [ "$2" = fast ] || opt=(--firmware-delays)
    out=$("$ROOT/tools/qemu/run-qemu.sh" --firmware "$1" "${opt[@]}" --timeout 60 "$WORK/disk.img") ||
      { echo "$out"; echo "qemu-boot: the $s boot failed" >&2; exit 1; }
    sed -n 's/^run-qemu: timing: the app.s first line after \([0-9.]*\) s, the end of its run after \([0-9.]*\) s$/\1 \2/p' \
      <<<"$out" >>"$WORK/${1}-$2.txt"
  done
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf '%-14s %12s %12s %12s\n' "boot" "app start" "run end" "end/waiting"
for fw in edk2 uboot; do
  waiting=$(cut -d' ' -f2 "$WORK/$fw-delays.txt" | median)
  for how in delays fast; do
    f=$WORK/$fw-$how.txt
    start=$(cut -d' ' -f1 "$f" | median)
    end=$(cut -d' ' -f2 "$f" | median)
    printf '%-14s %11ss %11ss %12.2f\n' "$fw $how" "$start" "$end" "$(awk -v a="$end" -v b="$waiting" 'BEGIN {print a / b}')"
  done
done
echo "($ROUNDS rounds; medians in seconds from QEMU's start)"
