#!/usr/bin/env bash
# Builds a 64 MiB GPT disk image for the QEMU runs without root or loop
# devices: each FAT partition is made as a file of its own, filled with
# mtools and written into the image at its offset.
#
#   make-disk.sh [--arch ARCH] [--efi APP.efi] [--part WHAT]... OUT.img
#   make-disk.sh --volume-only [--arch ARCH] [--efi APP.efi] --part WHAT OUT.img
#
# Partitions are numbered in the order given (at most 3, at sectors 2048,
# 43008 and 83968, 40960 sectors each). Partition 1 has the EFI system
# partition type, the others basic data. WHAT is one of
#   LABEL            an empty FAT volume with that label
#   LABEL=DIR        the same, filled from the host directory DIR
#   =DIR or ""       no label (mkfs.vfat without -n)
#   @raw             a partition with no file system
# --efi puts APP.efi at \EFI\BOOT\BOOTARM.EFI on partition 1, where the
# firmware boots it from; --arch aarch64, x64 or ia32 (default arm32, or
# $ZELMARK_ARCH) names it BOOTAA64.EFI, BOOTX64.EFI or BOOTIA32.EFI instead.
# --volume-only writes partition 1's FAT volume alone (20 MiB, no partition
# table), to be written onto a device's partition.
set -euo pipefail

usage() { echo "usage: $0 [--volume-only] [--arch ARCH] [--efi APP.efi] [--part LABEL[=DIR] | =DIR | @raw]... OUT.img" >&2; exit 2; }

arch=${ZELMARK_ARCH:-arm32} efi=""
volume_only=""
parts=()
out=""
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || usage; arch=$2; shift 2 ;;
    --efi) [ $# -ge 2 ] || usage; efi=$2; shift 2 ;;
    --volume-only) volume_only=1; shift ;;
    --part) [ $# -ge 2 ] || usage; parts+=("$2"); shift 2 ;;
    -h|--help) usage ;;
    -*) echo "make-disk: unknown option $1" >&2; usage ;;
    *) [ -z "$out" ] || usage; out=$1; shift ;;
  esac
done
[ -n "$out" ] || usage
[ ${#parts[@]} -ge 1 ] || parts=("BOOTESP")
[ ${#parts[@]} -le 3 ] || { echo "make-disk: at most 3 partitions" >&2; exit 2; }
[ -z "$efi" ] || [ -f "$efi" ] || { echo "make-disk: no such file: $efi" >&2; exit 2; }
# The boot file names live with the machines: beside this script once
# installed, in ../qemu in the source tree.
here=$(dirname "$0")
for m in "$here/machines.sh" "$here/../qemu/machines.sh"; do
  [ -f "$m" ] && { . "$m"; break; }
done
boot_file=$(zelmark_boot_file "$arch") || { echo "make-disk: unknown architecture $arch (arm32, aarch64, x64 or ia32)" >&2; exit 2; }

readonly SECTORS=40960 DISK_SECTORS=131072
readonly STARTS=(2048 43008 83968)
readonly ESP_TYPE=C12A7328-F81F-11D2-BA4B-00A0C93EC93B DATA_TYPE=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
# Fixed GUIDs and volume ids keep images (and device paths) the same run to run.
readonly DISK_GUID=5A454C4D-4152-4B00-8000-000000000000

export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-disk.XXXXXX")
trap 'rm -rf "$work"' EXIT

# mtools paths are ::/a/b; names keep their case and length (VFAT long names).
# Each directory's entries go in byte-wise name order, a sub-directory's
# contents right after it, so directory order on the volume is predictable.
fill_from_dir() {
  local img=$1 dir=$2 rel=${3:-} name
  while IFS= read -r -d '' name; do
    if [ -d "$dir/$name" ]; then
      mmd -i "$img" "::$rel/$name"
      fill_from_dir "$img" "$dir/$name" "$rel/$name"
    else
      mcopy -i "$img" -m -- "$dir/$name" "::$rel/$name"
      # Without its owner's write bit a file is read-only on the volume, as the simulator loads it.
      [ -n "$(find "$dir/$name" -maxdepth 0 -perm -u=w)" ] || mattrib -i "$img" +r "::$rel/$name"
    fi
  done < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\0' | LC_ALL=C sort -z)
}

make_part() {
  local n=$1 desc=$2 img=$work/part$n.img label dir
  if [ "$desc" = "@raw" ]; then
    return 0
  fi
  label=${desc%%=*}
  dir=""
  [[ $desc == *=* ]] && dir=${desc#*=}
  local args=(-C "$img" $((SECTORS / 2)) -i "$(printf '5A4C%04X' "$n")")
  [ -z "$label" ] || args+=(-n "$label")
  # mkfs.vfat warns about lower-case labels; the firmware reads them back as given.
  mkfs.vfat "${args[@]}" >"$work/mkfs$n.log" 2>&1 || { cat "$work/mkfs$n.log" >&2; exit 1; }
  if [ -n "$dir" ]; then
    [ -d "$dir" ] || { echo "make-disk: no such directory: $dir" >&2; exit 2; }
    fill_from_dir "$img" "$dir"
  fi
  if [ "$n" = 1 ] && [ -n "$efi" ]; then
    # The tree may hold EFI/BOOT already (a partition given back by extract):
    # -D s keeps such a directory instead of asking at the terminal.
    mmd -D s -i "$img" ::/EFI 2>/dev/null || true
    mmd -D s -i "$img" ::/EFI/BOOT 2>/dev/null || true
    mcopy -i "$img" -D o -- "$efi" "::/EFI/BOOT/$boot_file"
  fi
}

if [ -n "$volume_only" ]; then
  [ ${#parts[@]} -eq 1 ] && [ "${parts[0]}" != "@raw" ] || { echo "make-disk: --volume-only takes one --part with a file system" >&2; exit 2; }
  n=1
  make_part "$n" "${parts[0]}"
  mv -f "$work/part1.img" "$out"
  exit 0
fi

rm -f "$out"
truncate -s $((DISK_SECTORS * 512)) "$out"
{
  echo "label: gpt"
  echo "label-id: $DISK_GUID"
  echo "unit: sectors"
  for i in "${!parts[@]}"; do
    type=$DATA_TYPE
    [ "$i" = 0 ] && type=$ESP_TYPE
    printf 'start=%d, size=%d, type=%s, uuid=5A454C4D-4152-4B00-8000-0000000000%02X\n' \
      "${STARTS[$i]}" "$SECTORS" "$type" $((i + 1))
  done
} | sfdisk --quiet --no-reread --no-tell-kernel "$out" >/dev/null

for i in "${!parts[@]}"; do
  n=$((i + 1))
  make_part "$n" "${parts[$i]}"
  if [ -f "$work/part$n.img" ]; then
    dd if="$work/part$n.img" of="$out" bs=512 seek="${STARTS[$i]}" conv=notrunc status=none
  fi
done
