#!/usr/bin/env bash
# Copies the files of one FAT partition of a disk image back to a host
# directory (the reverse of make-disk.sh), without root or loop devices.
#
#   extract-partition.sh DISK.img N OUTDIR
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 DISK.img PARTITION-NUMBER OUTDIR" >&2; exit 2; }
disk=$1 n=$2 out=$3
export MTOOLS_SKIP_CHECK=1

# Read the partition's place from the GPT rather than assume the layout.
line=$(sfdisk -d "$disk" | grep -E "[^0-9]$n : start=" || true)
[ -n "$line" ] || { echo "extract-partition: $disk has no partition $n" >&2; exit 1; }
start=$(sed -E 's/.*start= *([0-9]+).*/\1/' <<<"$line")
size=$(sed -E 's/.*size= *([0-9]+).*/\1/' <<<"$line")

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-extract.XXXXXX")
trap 'rm -rf "$work"' EXIT
dd if="$disk" of="$work/part.img" bs=512 skip="$start" count="$size" status=none

mkdir -p "$out"
# An empty volume has nothing to match, which is not an error.
if [ -n "$(mdir -i "$work/part.img" -b ::/ 2>/dev/null)" ]; then
  mcopy -i "$work/part.img" -s -n -m -- '::/*' "$out/"
  # A read-only file loses its write bits, as the simulator writes one back.
  mattrib -i "$work/part.img" -/ '::/*' | awk '{ i = index($0, "::/"); if (substr($0, 1, i - 1) ~ /R/) print substr($0, i + 3) }' |
    while IFS= read -r rel; do chmod a-w -- "$out/$rel"; done
fi
