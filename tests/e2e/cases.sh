#!/usr/bin/env bash
# The end-to-end cases: each builds its own disk in a private temporary
# directory (so cases can run in parallel) and boots the installer on edk2.
#
#   cases.sh CASE ZelmarkInstaller.efi
set -euo pipefail

tools=$(cd "$(dirname "$0")/../../tools" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 CASE ZelmarkInstaller.efi" >&2; exit 2; }
case_name=$1 efi=$2
[ -f "$efi" ] || { echo "cases: FAIL: $efi is missing (build the uefi-arm32 preset)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/image" "$work/os"

run() { "$tools/qemu/run-qemu.sh" --timeout "${ZELMARK_E2E_TIMEOUT:-60}" "$@"; }

case $case_name in
  no-repository)
    # Nothing to install: the run finds the OS partition and ends cleanly.
    "$tools/disk/make-disk.sh" --efi "$efi" --part "BOOTESP=$work/image" --part "CEKERNEL=$work/os" "$work/disk.img"
    run --expect "Zelmark Installer, with updates to copy to OS partition" \
        --expect "Searching for OS partition: CEKERNEL" \
        --expect "Zelmark install complete (or not needed)" \
        --end "Zelmark install complete (or not needed)" \
        --status Success "$work/disk.img"
    ;;
  lowercase-label)
    # The label comes back from the firmware as "cekernel", which must not match.
    "$tools/disk/make-disk.sh" --efi "$efi" --part "BOOTESP=$work/image" --part "cekernel=$work/os" "$work/disk.img"
    run --expect "Zelmark Installer, with updates to copy to OS partition" \
        --expect "Searching for OS partition: CEKERNEL" \
        --expect "ZelmarkInstaller: ERROR: unable to locate OS partition (CEKERNEL)" \
        --expect "Ensure that the filesystem label is correct and the filesystem exists" \
        --end "Ensure that the filesystem label is correct and the filesystem exists" \
        --status "Not Found" "$work/disk.img"
    ;;
  other-drive)
    # A CEKERNEL volume on another drive is passed over, though the firmware
    # lists that drive's volumes first; the one on the image's drive is used.
    mkdir -p "$work/other"
    "$tools/disk/make-disk.sh" --efi "$efi" --part "BOOTESP=$work/image" --part "DATA=$work/os" "$work/disk.img"
    "$tools/disk/make-disk.sh" --part "CEKERNEL=$work/other" "$work/disk2.img"
    run --disk2 "$work/disk2.img" \
        --expect "Searching for OS partition: CEKERNEL" \
        --expect "ZelmarkInstaller: ERROR: unable to locate OS partition (CEKERNEL)" \
        --end "Ensure that the filesystem label is correct and the filesystem exists" \
        --status "Not Found" "$work/disk.img"
    "$tools/disk/make-disk.sh" --efi "$efi" --part "BOOTESP=$work/image" --part "CEKERNEL=$work/os" "$work/disk.img"
    run --disk2 "$work/disk2.img" \
        --expect "Searching for OS partition: CEKERNEL" \
        --expect "Zelmark install complete (or not needed)" \
        --end "Zelmark install complete (or not needed)" \
        --status Success "$work/disk.img"
    ;;
  *)
    echo "cases: unknown case $case_name" >&2
    exit 2
    ;;
esac
