#!/usr/bin/env bash
# make-disk.sh and extract-partition.sh agree: a tree written to each of three
# partitions comes back byte for byte, names and case kept, and the labels
# and layout are what the QEMU tests assume.
set -euo pipefail
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-roundtrip.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

fail() { echo "disk-roundtrip: FAIL: $*"; exit 1; }

src=$work/src
mkdir -p "$src/Repository/Sub Dir" "$src/empty" "$src/b"
printf 'hello' >"$src/Repository/a.txt"
printf 'x%.0s' $(seq 1 5000) >"$src/Repository/Sub Dir/long file name with spaces.bin"
printf 'y' >"$src/lower.txt"
printf 'z' >"$src/Mixed.Case.Txt"
head -c 70000 /dev/urandom >"$src/b/random.bin"
printf 'efi' >"$work/app.efi"

"$tools/disk/make-disk.sh" --efi "$work/app.efi" --part "IMAGEPART=$src" --part "CEKERNEL=$src" --part "lowlab=$src" "$work/disk.img"
[ "$(stat -c %s "$work/disk.img")" = $((64 * 1024 * 1024)) ] || fail "the disk is not 64 MiB"

layout=$(sfdisk -d "$work/disk.img" | grep -E 'start=' | sed -E 's/.*start= *([0-9]+), size= *([0-9]+), type=([0-9A-F-]+).*/\1 \2 \3/')
want="2048 40960 C12A7328-F81F-11D2-BA4B-00A0C93EC93B
43008 40960 EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
83968 40960 EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
[ "$layout" = "$want" ] || fail "layout: $layout"

labels=(IMAGEPART CEKERNEL lowlab)
for n in 1 2 3; do
  out=$work/out$n
  "$tools/disk/extract-partition.sh" "$work/disk.img" $n "$out"
  if [ $n = 1 ]; then
    cmp -s "$out/EFI/BOOT/BOOTARM.EFI" "$work/app.efi" || fail "partition 1 lacks \\EFI\\BOOT\\BOOTARM.EFI"
    rm -r "$out/EFI"
  fi
  diff -r "$src" "$out" >/dev/null || { diff -r "$src" "$out" || true; fail "partition $n differs from the tree"; }
  # The label as the root-directory label entry holds it (what the firmware reads).
  dd if="$work/disk.img" of="$work/p$n" bs=512 skip=$(( (n - 1) * 40960 + 2048 )) count=40960 status=none
  got=$(mlabel -i "$work/p$n" -s :: | sed -E 's/^ *Volume label is //; s/ *$//')
  [ "$got" = "${labels[$n - 1]}" ] || fail "partition $n label \"$got\""
done

# Each directory lists in byte-wise name order.
order=$(mdir -i "$work/p2" -b ::/ | sed 's|^::/||' | tr '\n' ' ')
[ "$order" = "Mixed.Case.Txt Repository/ b/ empty/ lower.txt " ] || fail "root order: $order"

# An empty partition extracts to an empty directory.
"$tools/disk/make-disk.sh" --part EMPTY "$work/empty.img"
"$tools/disk/extract-partition.sh" "$work/empty.img" 1 "$work/emptyout"
[ -z "$(ls -A "$work/emptyout")" ] || fail "an empty partition gave files"
echo "disk-roundtrip: PASS"
