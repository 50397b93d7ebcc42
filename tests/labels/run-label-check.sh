#!/usr/bin/env bash
# run-label-check.sh LabelCheck.efi: boots the label check on edk2 under QEMU
# with two disks of volumes labelled by mkfs.vfat and by mtools (lower case,
# blanks, none) and fails unless the firmware's label and the product's FAT
# reading agree for every volume.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../../tools
efi=${1:?usage: run-label-check.sh LabelCheck.efi}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-labels.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
offset() { echo $(( (2048 + ($1 - 1) * 40960) * 512 )); }

# Disk 1: the ESP without a label, then mkfs.vfat labels in lower case and
# with a blank.
"$tools/disk/make-disk.sh" --efi "$efi" --part "" --part lowmkfs --part "CE KERN" "$work/d1.img"
# Disk 2: mlabel on volumes made without a label (it writes the root entry in
# upper case and the boot sector as given), with blanks, and a volume made by
# mformat.
"$tools/disk/make-disk.sh" --part "" --part "" --part "" "$work/d2.img"
mlabel -i "$work/d2.img@@$(offset 1)" ::lowmlab
mlabel -i "$work/d2.img@@$(offset 2)" "::a b c"
mformat -i "$work/d2.img@@$(offset 3)" -T 40960 -h 64 -s 32 -v "Mf Lab" ::
for n in 1 2 3; do echo "disk 2 part $n: $(mlabel -i "$work/d2.img@@$(offset $n)" -s ::)"; done

"$tools/qemu/run-qemu.sh" --timeout "${ZELMARK_E2E_TIMEOUT:-90}" --end "LABELS DONE 6 volumes, 0 different (Success)" --disk2 "$work/d2.img" \
  --transcript "$work/out.txt" "$work/d1.img" >"$work/run.txt" 2>&1 || true
tr -d '\r' <"$work/out.txt" | grep -E '^LABEL' || { cat "$work/run.txt"; echo "labels: FAIL: no result lines"; exit 1; }
grep -q '^LABELS DONE 6 volumes, 0 different' <(tr -d '\r' <"$work/out.txt") || { echo "labels: FAIL"; exit 1; }
echo "labels: ok"
