#!/usr/bin/env bash
# Whole installs on edk2 (or U-Boot) under QEMU, boot after boot of the same
# disk, each boot also replayed on the simulated firmware of the same family
# (`zelmark run --firmware`) from the same partition contents: both must
# print the same console lines, end with the same status and leave the same
# files.
#
#   install-runs.sh [--firmware edk2|uboot] CASE ZelmarkInstaller.efi zelmark [zelmark_differential]
#
# With zelmark_differential, each boot's partitions are also given to plan and
# repo check, whose verdicts must be what the run then does.
#
# $ZELMARK_ARCH (arm32 by default) picks the machine, --firmware its
# firmware; zelmark must have the architecture's UINTN width and runs that
# firmware's profile.
#
# Cases:
#   repository  a repository of plain, compressed, forced, disabled and
#               broken paks on an OS partition that holds an older install;
#               booted three times: the install, a boot that installs
#               nothing, and a boot after one pak's revision changed
#   failure     a pak whose compressed image is corrupt stops the install on
#               an OS partition without the product directory; booted twice
#               to show the failed pak is tried again
#   names       names that the firmware matches without regard to case or
#               trailing blanks (list lines, flags directory, product
#               directory, version file), and image names matched by their
#               exact extension, one made of the extension alone; U-Boot
#               keeps the trailing blank, so there that pak is not found
#   alias-image   a pak's image named as the 8.3 short name of another pak's
#                 image is refused and the other image stays; booted twice
#   alias-version a pak named as the short name of another pak's version
#                 file is refused, though that record matches its header
#   forged-ver    an image that would decompress onto a version file is
#                 refused; the version file stays as its pak wrote it
#   no-room       a new revision that does not fit the OS partition removes
#                 nothing; with exactly the room it needs, it is installed
#                 (U-Boot, with no free-space figure: the version file meets
#                 the full volume and the run fails, boot after boot, until
#                 a cluster is freed)
set -euo pipefail

tools=$(cd "$(dirname "$0")/../../tools" && pwd)
firmware=edk2
if [ "${1:-}" = --firmware ] && [ $# -ge 2 ]; then firmware=$2; shift 2; fi
{ [ $# -eq 3 ] || [ $# -eq 4 ]; } && { [ "$firmware" = edk2 ] || [ "$firmware" = uboot ]; } ||
  { sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
case_name=$1 efi=$2 zelmark=$3 differential=${4:-}
[ -f "$efi" ] || { echo "install-runs: FAIL: $efi is missing (build its uefi preset)" >&2; exit 1; }
[ -x "$zelmark" ] || { echo "install-runs: FAIL: $zelmark is missing (build the host or host64 preset)" >&2; exit 1; }
command -v lzma_alone >/dev/null || { echo "install-runs: FAIL: lzma_alone is missing (package lzma-alone)" >&2; exit 1; }

# The installer prints a status's digits at UINTN's width.
case ${ZELMARK_ARCH:-arm32} in
  aarch64 | x64) invalid_parameter=8000000000000002 ;;
  *) invalid_parameter=80000002 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

fail() { echo "install-runs: FAIL: $*"; exit 1; }

# Partition 1 starts at sector 2048 (make-disk.sh); mtools reaches it in place.
part1() { echo "$1@@$((2048 * 512))"; }

# ---- repository authoring -------------------------------------------------

z() { "$zelmark" "$@" >/dev/null || fail "zelmark $*"; }

# pak DIR GROUP NAME REVISION DATECODE [pak create options...]
pak() {
  local dir=$1 group=$2 name=$3 rev=$4 date=$5
  shift 5
  z pak create "$dir" --group "$group" --name "$name" --revision "$rev" --datecode "$date" "$@"
}

# Bytes that LZMA packs well (numbers as text) followed by bytes it cannot.
mixed_data() {
  { seq 1 "$1"; head -c "$2" /dev/urandom; } >"$3"
}

# The 264-byte version record: 8 date code bytes, the revision, zeros.
version_record() {
  local out=$1 hdr=$2 rev=$3
  { dd if="$hdr" bs=1 skip=24 count=8 status=none; printf '%s' "$rev"; head -c $((256 - ${#rev})) /dev/zero; } >"$out"
}

# ---- checks ---------------------------------------------------------------

# A version file as the installer must have written it: 264 bytes, the date
# code of the pak header, the revision and its NUL (the rest is free).
check_version_file() {
  local ver=$1 hdr=$2 rev=$3
  [ -f "$ver" ] || fail "no version file ${ver#$work/}"
  [ "$(stat -c %s "$ver")" = 264 ] || fail "${ver#$work/} has $(stat -c %s "$ver") bytes, not 264"
  { dd if="$hdr" bs=1 skip=24 count=8 status=none; printf '%s\0' "$rev"; } >"$work/want.ver"
  cmp -s -n $((8 + ${#rev} + 1)) "$ver" "$work/want.ver" || {
    od -An -tx1 -N $((8 + ${#rev} + 1)) "$ver"
    fail "${ver#$work/} does not hold the date code and revision \"$rev\" of ${hdr#$work/}"
  }
}

# same_file GOT WANT
same_file() {
  [ -f "$1" ] || fail "missing ${1#$work/}"
  cmp -s "$1" "$2" || fail "${1#$work/} ($(stat -c %s "$1") bytes) differs from ${2#$work/} ($(stat -c %s "$2") bytes)"
}

# exact_files DIR NAME... : DIR holds exactly these files (paths relative to it).
exact_files() {
  local dir=$1
  shift
  local got want
  got=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") || true; fail "files in ${dir#$work/} (- wanted, + found)"; }
}

# order_of DISK DIR: the directory's entries in slot order, as the firmware lists them.
order_of() { mdir -i "$(part1 "$1")" -b "::/$2" | sed "s|^::/$2/||" | tr '\n' ' '; }

# ---- one boot, on the firmware and on the simulator -------------------------

# boot TAG DISK STATUS EXPECTED-TRANSCRIPT
#   Replays the disk's partitions on `zelmark run`, boots the disk, and checks
#   the QEMU transcript against EXPECTED (a file), the simulator's against
#   QEMU's, both exit statuses against STATUS, and the partitions QEMU left
#   against those the simulator left. Leaves the partitions after the boot in
#   $work/TAG/image and $work/TAG/os, the simulator's debug lines in
#   $work/TAG/debug.txt.
boot() {
  local tag=$1 disk=$2 want_status=$3 expected=$4 d=$work/$1
  mkdir -p "$d"
  "$tools/disk/extract-partition.sh" "$disk" 1 "$d/sim/image"
  "$tools/disk/extract-partition.sh" "$disk" 2 "$d/sim/os"
  if [ -n "$differential" ]; then
    "$differential" pair "$d/sim/image" "$d/sim/os" >"$d/differential.txt" ||
      { cat "$d/differential.txt"; fail "$tag: plan or repo check disagree with the run"; }
  fi
  local rc=0
  "$zelmark" run --firmware "$firmware" --image-part "$d/sim/image" --os-part "$d/sim/os" >"$d/sim.txt" 2>"$d/sim.err" || rc=$?
  [ $rc -le 1 ] || { cat "$d/sim.err"; fail "$tag: zelmark run exited with $rc"; }
  # zelmark run prints LF line ends as the transcript has them: compared byte for byte.
  grep '^debug ' "$d/sim.err" >"$d/debug.txt" || true
  local sim_status
  sim_status=$(sed -n 's/^zelmark: exit status 0x[0-9A-F]* (\(.*\))$/\1/p' "$d/sim.err")

  local last bads=()
  last=$(tail -n 1 "$expected")
  if [ "$want_status" = Success ]; then
    bads=(--bad "Zelmark Error" --bad "InstallPaks Error")
  else
    bads=(--bad "Zelmark install complete")
  fi
  "$tools/qemu/run-qemu.sh" --firmware "$firmware" --timeout "${ZELMARK_E2E_TIMEOUT:-60}" "${bads[@]}" --expect "$last" --end "$last" \
    --status "$want_status" --transcript "$d/qemu.txt" "$disk" >"$d/qemu.run" || {
    cat "$d/qemu.run"; fail "$tag: the QEMU boot failed"; }

  diff -u --label "expected" --label "$firmware ($tag)" "$expected" "$d/qemu.txt" ||
    fail "$tag: the console transcript on $firmware is not the expected one"
  diff -u --label "$firmware ($tag)" --label "zelmark run ($tag)" "$d/qemu.txt" "$d/sim.txt" ||
    fail "$tag: SIMULATOR DIFFERS: zelmark run printed another transcript than $firmware for the same partitions"
  [ "$sim_status" = "$want_status" ] ||
    fail "$tag: SIMULATOR DIFFERS: zelmark run ended with \"$sim_status\", $firmware with \"$want_status\""

  "$tools/disk/extract-partition.sh" "$disk" 1 "$d/image"
  "$tools/disk/extract-partition.sh" "$disk" 2 "$d/os"
  local p
  for p in image os; do
    diff -r "$d/$p" "$d/sim/$p" >"$d/$p.diff" ||
      { cat "$d/$p.diff"; fail "$tag: SIMULATOR DIFFERS: the $p partition after zelmark run is not the one $firmware left"; }
  done
  echo "install-runs: $tag: $firmware and zelmark run --firmware $firmware agree ($(wc -l <"$d/qemu.txt") lines, status $want_status)"
}

# expect_debug TAG LINE-REGEX...: the simulator's debug lines, in order.
# U-Boot has no status-code protocol: nothing reaches the debug channel.
expect_debug() {
  local tag=$1
  shift
  [ "$firmware" != uboot ] || set --
  local got
  got=$(cat "$work/$tag/debug.txt")
  [ "$(wc -l <"$work/$tag/debug.txt")" = $# ] || { echo "$got"; fail "$tag: $# debug lines wanted"; }
  local i=1 re line
  for re in "$@"; do
    line=$(sed -n "${i}p" "$work/$tag/debug.txt")
    [[ $line =~ ^$re$ ]] || fail "$tag: debug line $i is \"$line\", wanted /$re/"
    i=$((i + 1))
  done
}

# The CRC-32 the installer computes over a header: gzip's trailer holds the
# same CRC of its input.
header_crc() {
  { head -c 12 "$1"; head -c 4 /dev/zero; tail -c +17 "$1"; } | gzip -c | tail -c 8 |
    od -An -tx4 --endian=little -N 4 | tr -d ' ' | tr a-f A-F | sed 's/^0*//'
}
stored_crc() { od -An -tx4 --endian=little -j 12 -N 4 "$1" | tr -d ' ' | tr a-f A-F | sed 's/^0*//'; }

# ---- cases in which one pak could destroy another's files ------------------

# new_repo: a fresh repository in $img and an empty OS partition in $os.
new_repo() {
  img=$work/src/image os=$work/src/os
  mkdir -p "$img" "$os"
  R=$img/Repository
  z repo init "$img"
}

# install_failed STATUS CODE: the lines a run ends with when InstallPaks fails.
install_failed() {
  printf 'Zelmark:ZelmarkInstallerEntryPoint: InstallPaks Error%s\nZelmark Error: %s (%s)\n' "$1" "$1" "$2"
}

case_alias_image() {
  new_repo
  local date=0020240612080000
  mkdir -p "$R/p1" "$R/p2" "$R/g/one" "$R/g/two"
  head -c 3000 /dev/urandom >"$R/p1/longname_x.bin"
  head -c 2000 /dev/urandom >"$R/p2/longna~1.bin"
  pak "$R/p1" g one 1.0 $date
  pak "$R/p2" g two 1.0 $date
  z repo list "$img" 1 p1 p2
  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"
  local head="Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking g\\one\\1.0"
  # U-Boot names a file by the name it was opened with: no second name to give.
  local reached=longname_x.bin
  [ "$firmware" != uboot ] || reached="another file"
  local refused="Processing longna~1.bin
ZelMark: CopyFile: longna~1.bin names $reached by its short name: Access Denied
ZelMark: CopyImageFiles: CopyFile: Access Denied"
  { printf '%s\n' "$head" "No .ver file found, reinstalling" 'Checking g\two\1.0' "No .ver file found, reinstalling" \
      "Processing longname_x.bin" "$refused"
    install_failed "Access Denied" 8000000F; } >"$work/expect1.txt"
  boot refused "$disk" "Access Denied" "$work/expect1.txt"
  exact_files "$work/refused/os" zelmark/longname_x.bin zelmark/one.ver
  same_file "$work/refused/os/zelmark/longname_x.bin" "$R/p1/longname_x.bin"
  check_version_file "$work/refused/os/zelmark/one.ver" "$R/p1/pak.hdr" 1.0

  # Pak one is installed and stays so; pak two is refused again.
  { printf '%s\n' "$head" "Datecodes/revisions match, no install needed" 'Checking g\two\1.0' \
      "No .ver file found, reinstalling" "$refused"
    install_failed "Access Denied" 8000000F; } >"$work/expect2.txt"
  boot again "$disk" "Access Denied" "$work/expect2.txt"
  diff -r "$work/refused/os" "$work/again/os" || fail "again: the OS partition changed"
}

case_alias_version() {
  new_repo
  local date=0020240612080000
  mkdir -p "$R/p1" "$R/p2" "$R/g1/verylongpakname" "$R/g2/verylo~1"
  head -c 1000 /dev/urandom >"$R/p1/long.bin"
  head -c 1000 /dev/urandom >"$R/p2/short.bin"
  # The same date code and revision: the record that the second pak's name
  # reaches matches its header.
  pak "$R/p1" g1 verylongpakname 1.0 $date
  pak "$R/p2" g2 'verylo~1' 1.0 $date
  z repo list "$img" 1 p1 p2
  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"
  local head="Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking g1\\verylongpakname\\1.0"
  local reached=verylongpakname.ver
  [ "$firmware" != uboot ] || reached="another file"
  local refused="ZelMark: InstallPaks: verylo~1.ver names $reached by its short name: Access Denied"
  { printf '%s\n' "$head" "No .ver file found, reinstalling" 'Checking g2\verylo~1\1.0' "No .ver file found, reinstalling" \
      "Processing long.bin" "$refused"
    install_failed "Access Denied" 8000000F; } >"$work/expect1.txt"
  boot refused "$disk" "Access Denied" "$work/expect1.txt"
  exact_files "$work/refused/os" zelmark/long.bin zelmark/verylongpakname.ver
  same_file "$work/refused/os/zelmark/long.bin" "$R/p1/long.bin"
  check_version_file "$work/refused/os/zelmark/verylongpakname.ver" "$R/p1/pak.hdr" 1.0

  { printf '%s\n' "$head" "Datecodes/revisions match, no install needed" 'Checking g2\verylo~1\1.0' \
      "No .ver file found, reinstalling" "$refused"
    install_failed "Access Denied" 8000000F; } >"$work/expect2.txt"
  boot again "$disk" "Access Denied" "$work/expect2.txt"
  diff -r "$work/refused/os" "$work/again/os" || fail "again: the OS partition changed"
}

case_forged_ver() {
  new_repo
  local date=0020240612080000
  mkdir -p "$R/core" "$R/b" "$R/g/core" "$R/g/b"
  head -c 4000 /dev/urandom >"$R/core/core.bin"
  pak "$R/core" g core 1.0 $date
  version_record "$work/forged.ver" "$R/core/pak.hdr" forged
  z lz compress "$work/forged.ver" "$R/b/core.ver.lz"
  pak "$R/b" g b 1.0 $date
  z repo list "$img" 1 core b
  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"
  { printf '%s\n' "Zelmark Installer, with updates to copy to OS partition" "Searching for OS partition: CEKERNEL" \
      'Checking g\core\1.0' "No .ver file found, reinstalling" 'Checking g\b\1.0' "No .ver file found, reinstalling" \
      "Processing core.bin" "Processing core.ver.lz" "ZelMark: CopyImageFiles: CopyFile: Invalid Parameter"
    install_failed "Invalid Parameter" 80000002; } >"$work/expect1.txt"
  boot refused "$disk" "Invalid Parameter" "$work/expect1.txt"
  exact_files "$work/refused/os" zelmark/core.bin zelmark/core.ver
  same_file "$work/refused/os/zelmark/core.bin" "$R/core/core.bin"
  check_version_file "$work/refused/os/zelmark/core.ver" "$R/core/pak.hdr" 1.0
  expect_debug refused \
    "debug 0x80000000: ZelmarkInstaller: CopyCompressedFile: No valid destination name for core.ver.lz: Invalid Parameter"
}

# Partition 2 starts at sector 43008 (make-disk.sh).
part2() { echo "$1@@$((43008 * 512))"; }
# free_bytes DISK: the OS partition's free bytes as mtools counts them.
free_bytes() { mdir -i "$(part2 "$1")" ::/ | sed -n 's/ bytes free//p' | tr -d ' '; }

case_no_room() {
  new_repo
  local date=0020240612080000
  mkdir -p "$R/big" "$R/g/big" "$os/zelmark"
  # 8 clusters replace 3; the version file replaces its own; the two new
  # entries may take a directory cluster: 6 clusters more at the peak.
  head -c $((8 * 2048 - 100)) /dev/urandom >"$R/big/big.bin"
  pak "$R/big" g big 2.0 $date
  pak "$work/old" g big 1.0 $date
  version_record "$os/zelmark/big.ver" "$work/old/pak.hdr" 1.0
  head -c $((3 * 2048)) /dev/urandom >"$os/zelmark/big.bin"
  z repo list "$img" 1 big
  cp -r "$os" "$work/os-before"
  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"
  local peak=$((6 * 2048)) free
  free=$(free_bytes "$disk")
  if [ "$firmware" = uboot ]; then
    no_room_uboot
    return
  fi
  head -c $((free - peak + 2048)) /dev/zero >"$work/filler.bin"
  mcopy -i "$(part2 "$disk")" "$work/filler.bin" ::/filler.bin
  [ "$(free_bytes "$disk")" = $((peak - 2048)) ] || fail "the OS partition has $(free_bytes "$disk") bytes free"
  local head="Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking g\\big\\2.0
Revision mismatch, will install"
  { printf '%s\n' "$head" "ZelMark: InstallPaks: big needs 2048 more bytes on the OS partition: Volume Full"
    install_failed "Volume Full" 8000000B; } >"$work/expect1.txt"
  boot full "$disk" "Volume Full" "$work/expect1.txt"
  same_file "$work/full/os/zelmark/big.bin" "$work/os-before/zelmark/big.bin"
  same_file "$work/full/os/zelmark/big.ver" "$work/os-before/zelmark/big.ver"

  # One cluster freed: exactly the room the pak needs.
  head -c $((free - peak)) /dev/zero >"$work/filler.bin"
  mcopy -o -i "$(part2 "$disk")" "$work/filler.bin" ::/filler.bin
  [ "$(free_bytes "$disk")" = $peak ] || fail "the OS partition has $(free_bytes "$disk") bytes free"
  printf '%s\n' "$head" "Processing big.bin" "Zelmark install complete (or not needed)" >"$work/expect2.txt"
  boot fits "$disk" Success "$work/expect2.txt"
  same_file "$work/fits/os/zelmark/big.bin" "$R/big/big.bin"
  check_version_file "$work/fits/os/zelmark/big.ver" "$R/big/pak.hdr" 2.0
  # The directory did not grow: one cluster is left.
  [ "$(free_bytes "$disk")" = 2048 ] || fail "fits: $(free_bytes "$disk") bytes free after the install, not 2048"
}

# U-Boot gives no free-space figure, so nothing is refused before it is
# removed: the pak meets the full volume at a write. With room for the new
# image but not for its version file, the run fails each time and leaves no
# record; with one cluster more it installs. (An image write that runs out
# partway leaves U-Boot's FAT with lost clusters, which the simulator does not
# model, so no boot here runs out within an image.)
no_room_uboot() {
  head -c $((free - 4 * 2048)) /dev/zero >"$work/filler.bin"
  mcopy -i "$(part2 "$disk")" "$work/filler.bin" ::/filler.bin
  [ "$(free_bytes "$disk")" = $((4 * 2048)) ] || fail "the OS partition has $(free_bytes "$disk") bytes free"
  local head="Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking g\\big\\2.0"
  local full="Processing big.bin
Error: no space left: 264
Error: writing contents
** Unable to write file /zelmark/big.ver **
ZelMark: InstallPaks: ImgVerFile->Write: Device Error"
  { printf '%s\n' "$head" "Revision mismatch, will install" "$full"; install_failed "Device Error" 80000007; } >"$work/expect1.txt"
  boot full "$disk" "Device Error" "$work/expect1.txt"
  same_file "$work/full/os/zelmark/big.bin" "$R/big/big.bin"
  [ "$(stat -c %s "$work/full/os/zelmark/big.ver")" = 0 ] || fail "full: big.ver holds a record"

  { printf '%s\n' "$head" "Can't read .ver file reinstalling" "$full"; install_failed "Device Error" 80000007; } >"$work/expect2.txt"
  boot again "$disk" "Device Error" "$work/expect2.txt"
  diff -r "$work/full/os" "$work/again/os" || fail "again: the OS partition changed"

  # One cluster freed: the version file fits.
  head -c $((free - 5 * 2048)) /dev/zero >"$work/filler.bin"
  mcopy -o -i "$(part2 "$disk")" "$work/filler.bin" ::/filler.bin
  [ "$(free_bytes "$disk")" = 2048 ] || fail "the OS partition has $(free_bytes "$disk") bytes free"
  printf '%s\n' "$head" "Can't read .ver file reinstalling" "Processing big.bin" "Zelmark install complete (or not needed)" >"$work/expect3.txt"
  boot fits "$disk" Success "$work/expect3.txt"
  same_file "$work/fits/os/zelmark/big.bin" "$R/big/big.bin"
  check_version_file "$work/fits/os/zelmark/big.ver" "$R/big/pak.hdr" 2.0
}

case $case_name in
repository)
  img=$work/src/image os=$work/src/os data=$work/data
  mkdir -p "$img" "$os/zelmark" "$data"
  R=$img/Repository
  z repo init "$img"
  readonly DATE=0020240612080000 OLD_DATE=0020230101000000

  # Plain images, and entries that are not image files: a capitalised
  # extension, other extensions, a directory named like an image.
  mkdir -p "$R/base/docs.bin" "$R/os/base"
  head -c 65536 /dev/urandom >"$R/base/boot.bin"
  mixed_data 20000 200000 "$R/base/core.dll"
  echo "not an image" >"$R/base/EXTRA.DLL"
  echo "read me" >"$R/base/readme.txt"
  echo "not ours" >"$R/base/image.lzma"
  echo "inside a directory" >"$R/base/docs.bin/page.bin"
  pak "$R/base" os base 1.0 $DATE

  # Compressed images: three encoder settings, an end marker, an empty image.
  mkdir -p "$R/sys/kernel"
  mixed_data 300000 300000 "$data/kernel.bin"
  mixed_data 50000 4096 "$data/drivers.dll"
  mixed_data 80000 1000 "$data/fonts.bin"
  : >"$data/empty.bin"
  z lz compress "$data/kernel.bin" "$R/sys/kernel/kernel.bin.lz"
  lzma_alone e "$data/drivers.dll" "$R/sys/kernel/drivers.dll.lz" -d16 >/dev/null 2>&1 || fail "lzma_alone"
  z lz compress "$data/fonts.bin" "$R/sys/kernel/fonts.bin.lz" --lc 0 --lp 2 --pb 0 --eos
  z lz compress "$data/empty.bin" "$R/sys/kernel/empty.bin.lz"
  echo "symbols" >"$R/sys/kernel/kernel.map"
  pak "$R/sys/kernel" os kernel 5.4.2 $DATE
  z flags set "$img" 'sys\kernel' auto

  # Forced once over an up-to-date install; its flags file is longer than
  # the mode, and what follows the mode must survive the reset.
  mkdir -p "$R/forced" "$R/apps/forced"
  head -c 3000 /dev/urandom >"$R/forced/app.bin"
  pak "$R/forced" apps forced 2.0 $DATE
  printf '\002\000\000\000\356\377' >"$R/apps/forced/installflags"
  version_record "$os/zelmark/forced.ver" "$R/forced/pak.hdr" 2.0
  head -c 9000 /dev/urandom >"$os/zelmark/app.bin"

  # Disabled, with an installed older version that must stay as it is.
  mkdir -p "$R/disabled"
  echo "new tool" >"$R/disabled/tool.bin"
  pak "$R/disabled" apps disabled 3.1 $DATE
  z flags set "$img" disabled disable
  pak "$work/old" apps disabled 3.1 $OLD_DATE
  version_record "$os/zelmark/disabled.ver" "$work/old/pak.hdr" 3.1
  echo "old tool, kept" >"$os/zelmark/tool.bin"

  # Paks that are skipped: a header whose CRC no longer matches, another
  # pak type, a missing flags directory, a line that names no directory.
  mkdir -p "$R/badcrc" "$R/os/badcrc" "$R/wrongtype" "$R/os/wrongtype" "$R/noflags"
  echo bad >"$R/badcrc/bad.bin"
  pak "$R/badcrc" os badcrc 1.0 $DATE
  printf 'X' | dd of="$R/badcrc/pak.hdr" bs=1 seek=33 conv=notrunc status=none
  echo wrong >"$R/wrongtype/wrong.bin"
  pak "$R/wrongtype" os wrongtype 1.0 $DATE --type-guid 3C933922-AC98-43A5-B320-026D61A8A68D
  echo orphan >"$R/noflags/orphan.bin"
  pak "$R/noflags" ghost noflags 1.0 $DATE

  # A valid pak on a list that is not the current one.
  mkdir -p "$R/decoy" "$R/os/decoy"
  echo decoy >"$R/decoy/decoy.bin"
  pak "$R/decoy" os decoy 1.0 $DATE
  z repo list "$img" 2 decoy
  "$zelmark" repo list "$img" 3 base 'sys\kernel' badcrc forced wrongtype disabled noflags missing --crlf \
    >/dev/null 2>&1 || fail "zelmark repo list"
  z repo current "$img" 3
  # repo list makes a listed pak's missing flags directory; this one stays without.
  rm -r "$R/ghost"

  # Left alone on the OS partition: a file outside the product directory and
  # a longer old copy of an image that the install replaces.
  echo "the OS itself" >"$os/nk.bin"
  head -c 500000 /dev/urandom >"$os/zelmark/fonts.bin"
  # FAT matches names without regard to case: this is the old core.dll.
  head -c 400000 /dev/urandom >"$os/zelmark/CORE.DLL"
  cp -r "$os" "$work/os-before"
  cp -r "$img" "$work/image-before"

  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"
  [ "$(order_of "$disk" Repository/base)" = "EXTRA.DLL boot.bin core.dll docs.bin/ image.lzma pak.hdr readme.txt " ] ||
    fail "the base pak lists as $(order_of "$disk" Repository/base)"

  # -- 1: the install.
  cat >"$work/expect1.txt" <<'EOF'
Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking os\base\1.0
No .ver file found, reinstalling
Checking os\kernel\5.4.2
No .ver file found, reinstalling
Checking apps\forced\2.0
Install mode set to force, will install
Checking apps\disabled\3.1
Install mode set to disable, will not install
Processing boot.bin
Processing core.dll
Processing drivers.dll.lz
Processing empty.bin.lz
Processing fonts.bin.lz
Processing kernel.bin.lz
Processing app.bin
Setting install mode flags back to auto
Zelmark install complete (or not needed)
EOF
  boot install "$disk" Success "$work/expect1.txt"
  O=$work/install/os/zelmark
  exact_files "$work/install/os" nk.bin zelmark/boot.bin zelmark/core.dll zelmark/drivers.dll zelmark/empty.bin \
    zelmark/fonts.bin zelmark/kernel.bin zelmark/app.bin zelmark/tool.bin \
    zelmark/base.ver zelmark/kernel.ver zelmark/forced.ver zelmark/disabled.ver
  same_file "$work/install/os/nk.bin" "$work/os-before/nk.bin"
  same_file "$O/boot.bin" "$R/base/boot.bin"
  same_file "$O/core.dll" "$R/base/core.dll"
  for f in kernel.bin drivers.dll fonts.bin empty.bin; do same_file "$O/$f" "$data/$f"; done
  same_file "$O/app.bin" "$R/forced/app.bin"
  same_file "$O/tool.bin" "$work/os-before/zelmark/tool.bin"
  same_file "$O/disabled.ver" "$work/os-before/zelmark/disabled.ver"
  check_version_file "$O/base.ver" "$R/base/pak.hdr" 1.0
  check_version_file "$O/kernel.ver" "$R/sys/kernel/pak.hdr" 5.4.2
  check_version_file "$O/forced.ver" "$R/forced/pak.hdr" 2.0
  # On the image partition only the forced pak's mode changed, back to auto.
  printf '\000\000\000\000\356\377' >"$work/want-flags"
  same_file "$work/install/image/Repository/apps/forced/installflags" "$work/want-flags"
  cp "$work/want-flags" "$work/image-before/Repository/apps/forced/installflags"
  rm -r "$work/install/image/EFI"
  diff -r "$work/image-before" "$work/install/image" || fail "install: the image partition changed beyond the flags reset"
  calc=$(header_crc "$R/badcrc/pak.hdr") stored=$(stored_crc "$R/badcrc/pak.hdr")
  [ "$calc" != "$stored" ] || fail "the damaged header still has a matching CRC"
  expect_debug install \
    "debug 0x80000000: Invalid HdrCrc32: calculated 0x0*$calc, read from pak 0x0*$stored" \
    "debug 0x80000000: FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: Success"

  # -- 2: the same disk again: everything is up to date.
  cat >"$work/expect2.txt" <<'EOF'
Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking os\base\1.0
Datecodes/revisions match, no install needed
Checking os\kernel\5.4.2
Datecodes/revisions match, no install needed
Checking apps\forced\2.0
Datecodes/revisions match, no install needed
Checking apps\disabled\3.1
Install mode set to disable, will not install
Zelmark install complete (or not needed)
EOF
  boot again "$disk" Success "$work/expect2.txt"
  diff -r "$work/install/os" "$work/again/os" || fail "again: the OS partition changed"
  diff -r "$work/install/image" "$work/again/image" -x EFI || fail "again: the image partition changed"

  # -- 3: the kernel pak gets a new revision and a smaller kernel image.
  mixed_data 1000 20000 "$data/kernel.bin"
  z lz compress "$data/kernel.bin" "$work/kernel.bin.lz"
  pak "$work/newkernel" os kernel 5.4.3 $DATE
  mcopy -o -i "$(part1 "$disk")" "$work/kernel.bin.lz" '::/Repository/sys/kernel/kernel.bin.lz'
  mcopy -o -i "$(part1 "$disk")" "$work/newkernel/pak.hdr" '::/Repository/sys/kernel/pak.hdr'
  [ "$(order_of "$disk" Repository/sys/kernel)" = "drivers.dll.lz empty.bin.lz fonts.bin.lz kernel.bin.lz kernel.map pak.hdr " ] ||
    fail "the kernel pak lists as $(order_of "$disk" Repository/sys/kernel)"
  cat >"$work/expect3.txt" <<'EOF'
Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking os\base\1.0
Datecodes/revisions match, no install needed
Checking os\kernel\5.4.3
Revision mismatch, will install
Checking apps\forced\2.0
Datecodes/revisions match, no install needed
Checking apps\disabled\3.1
Install mode set to disable, will not install
Processing drivers.dll.lz
Processing empty.bin.lz
Processing fonts.bin.lz
Processing kernel.bin.lz
Zelmark install complete (or not needed)
EOF
  boot revision "$disk" Success "$work/expect3.txt"
  O=$work/revision/os/zelmark
  same_file "$O/kernel.bin" "$data/kernel.bin"
  check_version_file "$O/kernel.ver" "$work/newkernel/pak.hdr" 5.4.3
  # Everything else as the install left it.
  cp "$O/kernel.bin" "$O/kernel.ver" "$work/install/os/zelmark/"
  diff -r "$work/install/os" "$work/revision/os" || fail "revision: files beyond the kernel pak changed"
  ;;

failure)
  img=$work/src/image os=$work/src/os data=$work/data
  mkdir -p "$img" "$os" "$data"
  R=$img/Repository
  z repo init "$img"
  readonly DATE=0020240612080000

  # Disabled but never installed: installed all the same.
  mkdir -p "$R/alpha"
  head -c 5000 /dev/urandom >"$R/alpha/a1.bin"
  pak "$R/alpha" g alpha 1 $DATE
  z flags set "$img" alpha disable

  # A plain image, then a compressed one cut short, then one never reached.
  mkdir -p "$R/broken" "$R/g/broken"
  head -c 7000 /dev/urandom >"$R/broken/a.bin"
  mixed_data 40000 2000 "$data/b.bin"
  z lz compress "$data/b.bin" "$data/b.bin.lz"
  head -c $(($(stat -c %s "$data/b.bin.lz") - 100)) "$data/b.bin.lz" >"$R/broken/b.bin.lz"
  echo "after the failure" >"$R/broken/c.bin"
  pak "$R/broken" g broken 1 $DATE

  mkdir -p "$R/gamma" "$R/g/gamma"
  echo gamma >"$R/gamma/g.bin"
  pak "$R/gamma" g gamma 1 $DATE
  z repo list "$img" 1 alpha broken gamma
  cp -r "$img" "$work/image-before"

  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"

  cat >"$work/expect1.txt" <<EOF
Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking g\alpha\1
No .ver file found, reinstalling
Checking g\broken\1
No .ver file found, reinstalling
Checking g\gamma\1
No .ver file found, reinstalling
Processing a1.bin
Processing a.bin
Processing b.bin.lz
Decompress Failed with error - Invalid Parameter
ZelMark: CopyImageFiles: CopyFile: Invalid Parameter
Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorInvalid Parameter
Zelmark Error: Invalid Parameter ($invalid_parameter)
EOF
  boot failed "$disk" "Invalid Parameter" "$work/expect1.txt"
  O=$work/failed/os/zelmark
  exact_files "$work/failed/os" zelmark/a1.bin zelmark/alpha.ver zelmark/a.bin
  same_file "$O/a1.bin" "$R/alpha/a1.bin"
  same_file "$O/a.bin" "$R/broken/a.bin"
  check_version_file "$O/alpha.ver" "$R/alpha/pak.hdr" 1
  rm -r "$work/failed/image/EFI"
  diff -r "$work/image-before" "$work/failed/image" || fail "failed: the image partition changed"
  expect_debug failed \
    "debug 0x80000000: FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: Invalid Parameter" \
    "debug 0x80000000: ZelmarkInstaller: CopyCompressedFile: ReadFileToBuffer: Invalid Parameter"

  # The failed pak has no version file, so the next boot tries it again;
  # the installed one is now disabled for real.
  cat >"$work/expect2.txt" <<EOF
Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking g\alpha\1
Install mode set to disable, will not install
Checking g\broken\1
No .ver file found, reinstalling
Checking g\gamma\1
No .ver file found, reinstalling
Processing a.bin
Processing b.bin.lz
Decompress Failed with error - Invalid Parameter
ZelMark: CopyImageFiles: CopyFile: Invalid Parameter
Zelmark:ZelmarkInstallerEntryPoint: InstallPaks ErrorInvalid Parameter
Zelmark Error: Invalid Parameter ($invalid_parameter)
EOF
  boot retried "$disk" "Invalid Parameter" "$work/expect2.txt"
  diff -r "$work/failed/os" "$work/retried/os" || fail "retried: the OS partition changed"
  ;;

names)
  img=$work/src/image os=$work/src/os
  mkdir -p "$img" "$os/ZELMARK"
  R=$img/Repository
  z repo init "$img"
  readonly DATE=0020240612080000

  # Extensions match by case; a name may be its extension alone.
  mkdir -p "$R/base" "$R/os/base"
  head -c 3000 /dev/urandom >"$R/base/boot.bin"
  head -c 2000 /dev/urandom >"$R/base/.bin"
  head -c 1000 /dev/urandom >"$R/base/v1.2.dll"
  echo upper >"$R/base/UPPER.BIN"
  echo mixed >"$R/base/mixed.Bin"
  pak "$R/base" os base 1.0 $DATE

  # The header names its flags directory and version file in other cases
  # than the volumes hold them.
  mkdir -p "$R/odd" "$R/os/odd"
  echo new >"$R/odd/odd.bin"
  pak "$R/odd" OS Odd 7 $DATE
  version_record "$os/ZELMARK/ODD.VER" "$R/odd/pak.hdr" 7
  echo "installed before" >"$os/ZELMARK/ODD.BIN"

  # Lines in other cases, one with a trailing blank, which lookups drop.
  # The host's names are case-sensitive, so the tool warns about both lines.
  "$zelmark" repo list "$img" 1 'Base ' ODD >/dev/null 2>&1 || fail "zelmark repo list"
  cp -r "$os" "$work/os-before"

  disk=$work/disk.img
  "$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$disk"
  [ "$(order_of "$disk" Repository/base)" = ".bin UPPER.BIN boot.bin mixed.Bin pak.hdr v1.2.dll " ] ||
    fail "the base pak lists as $(order_of "$disk" Repository/base)"
  cat >"$work/expect1.txt" <<'EOF'
Zelmark Installer, with updates to copy to OS partition
Searching for OS partition: CEKERNEL
Checking os\base\1.0
No .ver file found, reinstalling
Checking OS\Odd\7
Datecodes/revisions match, no install needed
Processing .bin
Processing boot.bin
Processing v1.2.dll
Zelmark install complete (or not needed)
EOF
  if [ "$firmware" = uboot ]; then
    # U-Boot looks names up as written: the line 'Base ' names no directory.
    sed -i -e '/^Checking os.base/,+1d' -e '/^Processing /d' "$work/expect1.txt"
  fi
  boot names "$disk" Success "$work/expect1.txt"
  O=$work/names/os/ZELMARK
  if [ "$firmware" = uboot ]; then
    exact_files "$work/names/os" ZELMARK/ODD.VER ZELMARK/ODD.BIN
  else
    exact_files "$work/names/os" ZELMARK/ODD.VER ZELMARK/ODD.BIN ZELMARK/.bin ZELMARK/boot.bin ZELMARK/v1.2.dll ZELMARK/base.ver
    for f in .bin boot.bin v1.2.dll; do same_file "$O/$f" "$R/base/$f"; done
    check_version_file "$O/base.ver" "$R/base/pak.hdr" 1.0
  fi
  same_file "$O/ODD.BIN" "$work/os-before/ZELMARK/ODD.BIN"
  same_file "$O/ODD.VER" "$work/os-before/ZELMARK/ODD.VER"
  ;;

alias-image) case_alias_image ;;
alias-version) case_alias_version ;;
forged-ver) case_forged_ver ;;
no-room) case_no_room ;;

*)
  echo "install-runs: unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "install-runs: $case_name: PASS"
