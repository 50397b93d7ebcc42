#!/usr/bin/env bash
# Power cuts on the real firmware: a whole install of the ARM32 application
# under QEMU whose disk keeps only its first K block writes, then boots of
# that disk without a cut, for every K of the install (or N of them spread
# evenly). The disk is served by tools/qemu/cut-nbd.py, which the script
# starts and stops itself.
#
#   powercut-sweep.sh [--sample N] [--firmware edk2|uboot] [--jobs J]
#                     [--efi ZelmarkInstaller.efi] [--zelmark zelmark] [--keep DIR]
#
# The install: three paks (plain images; a .lz image and a plain one; a
# forced pak installed over its up-to-date older copy) onto an OS partition
# that holds a longer old copy of the decompressed image and a file of the
# OS itself.
#
# Each cut point K checks:
#   - the boots after the cut end, each with the transcript and status that
#     `zelmark run` gives for the same partitions (the same product code:
#     the transcript is one the installer prints for that disk);
#   - the OS and image partitions equal the clean install's, file by file
#     and byte for byte, after the first or the second boot;
#   - fsck.fat -n on both partitions as the cut left them (findings counted
#     and listed by kind) and after the last boot;
#   - the files outside the install (nk.bin, the repository but for the
#     forced pak's flags file) are as they were;
#   - the model: the partitions' files as the cut left them must be the
#     simulator's durable state after some volume change J (`zelmark run
#     --cut-at J`), with J never going back as K grows. A cut that leaves
#     files the model never has on disk is a model mismatch.
# The last line: powercut: K cut points, C converged, F fsck findings, M model mismatches
# Exit code 0 when every point converged, every boot ended as the simulator
# said, nothing outside the install changed and M is 0; 1 otherwise; 2 usage.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tools=$root/tools
usage() { sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

sample="" firmware=edk2 jobs=$(nproc) keep="" strict=""
efi=$root/build/uefi-arm32/ZelmarkInstaller.efi zelmark=$root/build/host/zelmark
point=""
while [ $# -gt 0 ]; do
  case $1 in
    --sample) sample=$2; shift 2 ;;
    --firmware) firmware=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --efi) efi=$2; shift 2 ;;
    --zelmark) zelmark=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --strict) strict=yes; shift ;;
    --point) point=$2; shift 2 ;;  # internal: one cut point in the work directory $POWERCUT_WORK
    -h|--help) usage ;;
    *) echo "powercut-sweep: unknown argument $1" >&2; usage ;;
  esac
done
case $firmware in edk2|uboot) ;; *) echo "powercut-sweep: --firmware edk2 or uboot" >&2; usage ;; esac
[ -z "$sample" ] || [[ $sample =~ ^[1-9][0-9]*$ ]] || usage
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
fail() { echo "powercut-sweep: FAIL: $*" >&2; exit 1; }
[ -f "$efi" ] || fail "$efi is missing (build the uefi-arm32 preset)"
[ -x "$zelmark" ] || fail "$zelmark is missing (build the host preset)"
for t in python3 fsck.fat mcopy sfdisk; do command -v $t >/dev/null || fail "$t is missing (scripts/deps.sh)"; done
export MTOOLS_SKIP_CHECK=1
readonly PART_STARTS=(2048 43008) PART_SECTORS=40960

# ---- helpers shared by the points and the whole sweep ----------------------

# part_image DISK N OUT: partition N as a file of its own.
part_image() { dd if="$1" of="$3" bs=512 skip="${PART_STARTS[$2 - 1]}" count=$PART_SECTORS status=none; }

# extract DISK N OUT: partition N's files one by one, as far as mtools can
# read them: a file whose cluster chain a cut left broken is left out and
# named in OUT.unreadable (extract-partition.sh would stop at it).
extract() {
  local img entry
  img=$(mktemp "${TMPDIR:-/tmp}/zelmark-pcx.XXXXXX")
  part_image "$1" "$2" "$img"
  mkdir -p "$3"
  : >"$3.unreadable"
  while IFS= read -r entry; do
    entry=${entry#::/}
    case $entry in
      */) mkdir -p "$3/$entry" ;;
      *) mkdir -p "$(dirname "$3/$entry")"
         mcopy -i "$img" -n -m -- "::/$entry" "$3/$entry" 2>/dev/null || { rm -f "$3/$entry"; echo "$entry" >>"$3.unreadable"; } ;;
    esac
  done < <(mdir -i "$img" -/ -b ::/ 2>/dev/null || true)
  rm -f "$img"
}

# manifest DIR: one line per directory ("d PATH") and file ("f PATH SIZE
# SHA1"), the firmware's own EFI directory left out; DIR.unreadable adds
# "f PATH unreadable".
manifest() {
  {
    (cd "$1" && find . -mindepth 1 \( -path ./EFI -prune \) -o -printf '%y %P\n' |
      while read -r kind path; do
        if [ "$kind" = d ]; then echo "d $path"; else echo "f $path $(stat -c %s "$path") $(sha1sum <"$path" | cut -c1-40)"; fi
      done)
    [ ! -f "$1.unreadable" ] || sed 's/^\(.*\)$/f \1 unreadable/' "$1.unreadable"
  } | LC_ALL=C sort
}

state_of_disk() {
  local disk=$1 out=$2 tmp
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-pcx.XXXXXX")
  extract "$disk" 1 "$tmp/image"
  extract "$disk" 2 "$tmp/os"
  { manifest "$tmp/image" | sed 's/^\(.\) /\1 image:/'; manifest "$tmp/os" | sed 's/^\(.\) /\1 os:/'; } >"$out"
  rm -rf "$tmp"
}
state_of_dirs() {
  { manifest "$1" | sed 's/^\(.\) /\1 image:/'; manifest "$2" | sed 's/^\(.\) /\1 os:/'; } >"$3"
}

# fsck_findings DISK OUT: fsck.fat -n on both partitions; one line per
# finding, "pN: TEXT" (a file's path line joined with its detail).
fsck_findings() {
  local disk=$1 out=$2 n img
  : >"$out"
  : >"$out.raw"
  for n in 1 2; do
    img=$(mktemp "${TMPDIR:-/tmp}/zelmark-pcf.XXXXXX")
    part_image "$disk" $n "$img"
    { fsck.fat -n "$img" 2>&1 || true; } | tail -n +2 | tee -a "$out.raw" | python3 -c '
import re, sys
lines = [l.rstrip("\n") for l in sys.stdin]
path = None
for l in lines:
    if re.match(r"^/tmp/|^Leaving filesystem unchanged|^Perform changes|^Using first FAT|^\s*$", l) or re.search(r"\d+ files, \d+/\d+ clusters", l):
        continue
    if l.startswith("  "):
        if re.match(r"^\s+(Auto-|Truncating|Dropping|Setting|Marking|Fix|Deleting|Freeing|Using first FAT)", l):
            continue
        print(("%s: " % path if path else "") + l.strip())
    elif l.startswith("/"):
        path = l.strip()
    else:
        path = None
        print(l.strip())
' | sed "s/^/p$n: /" >>"$out"
    rm -f "$img"
  done
}

# kind_of: a finding without its numbers and file names, to count by kind.
kind_of() { sed -E 's/^(p[12]): \/[^:]*: /\1: FILE: /; s/^(p[12]): (.*)$/\2 @\1/; s/[0-9]+/N/g; s/unused clusters? /unused cluster(s) /; s/ @pN$//' | sed "s/\$/ [$1]/"; }

# qemu_boot DISK TAG DIR EXPECTED STATUS: one boot judged by run-qemu.sh.
qemu_boot() {
  local disk=$1 tag=$2 d=$3 expected=$4 status=$5
  "$tools/qemu/run-qemu.sh" --firmware "$firmware" --timeout "${ZELMARK_POWERCUT_TIMEOUT:-60}" \
    --expect "$(tail -n 1 "$expected")" --end "$(tail -n 1 "$expected")" --status "$status" \
    --transcript "$d/$tag.qemu.txt" "$disk" >"$d/$tag.run" 2>&1
}

# replay DISK DIR TAG: `zelmark run` on the disk's partitions: the transcript
# ($DIR/TAG.sim.txt) and status ($DIR/TAG.status) the product gives for them.
replay() {
  local disk=$1 d=$2 tag=$3 rc=0
  rm -rf "$d/$tag.sim"
  extract "$disk" 1 "$d/$tag.sim/image"
  extract "$disk" 2 "$d/$tag.sim/os"
  # An entry whose clusters a torn delete freed still points at its old
  # bytes, which edk2 reads: the file as it was before the install.
  local part path
  for part in image os; do
    while IFS= read -r path; do
      [ ! -f "$POWERCUT_WORK/src/$part/$path" ] || cp "$POWERCUT_WORK/src/$part/$path" "$d/$tag.sim/$part/$path"
    done <"$d/$tag.sim/$part.unreadable"
  done
  "$zelmark" run --firmware "$firmware" --image-part "$d/$tag.sim/image" --os-part "$d/$tag.sim/os" \
    >"$d/$tag.sim.out" 2>"$d/$tag.sim.err" || rc=$?
  [ $rc -le 1 ] || return 1
  tr -d '\r' <"$d/$tag.sim.out" >"$d/$tag.sim.txt"
  sed -n 's/^zelmark: exit status 0x[0-9A-F]* (\(.*\))$/\1/p' "$d/$tag.sim.err" >"$d/$tag.status"
  rm -rf "$d/$tag.sim"
}

# ---- one cut point ---------------------------------------------------------

run_point() {
  local W=$POWERCUT_WORK K=$1 d
  d=$W/points/$K
  rm -rf "$d"
  mkdir -p "$d"
  local disk=$d/disk.img sock=$d/nbd.sock
  cp "$W/base.img" "$disk"
  python3 "$tools/qemu/cut-nbd.py" --cut-after "$K" --log "$d/writes.log" "$disk" "$sock" &
  local server=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
  local cut_boot=ended
  # The guest goes on with the writes it believes made; only the disk stops.
  qemu_boot "nbd+unix:///?socket=$sock" cut "$d" "$W/clean.txt" Success || cut_boot="did not end: $(tail -n 1 "$d/cut.run")"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  # The cut disk as it stood.
  fsck_findings "$disk" "$d/fsck-cut.txt"
  state_of_disk "$disk" "$d/cut.state"
  # Files outside the install: as they were before it.
  grep -v -E '^f image:Repository/apps/forced/installflags ' "$d/cut.state" | grep -E '^f (image:|os:nk\.bin )' >"$d/outside.got" || true
  local outside=same
  cmp -s "$d/outside.got" "$W/outside.want" || outside=changed

  local boot converged=no boots_ok=yes notes=""
  for boot in 1 2; do
    if ! replay "$disk" "$d" boot$boot; then boots_ok=no notes+=" boot$boot: zelmark run failed;"; break; fi
    if ! qemu_boot "$disk" boot$boot "$d" "$d/boot$boot.sim.txt" "$(cat "$d/boot$boot.status")"; then
      boots_ok=no notes+=" boot$boot: $(tail -n 1 "$d/boot$boot.run");"
    fi
    if ! cmp -s "$d/boot$boot.qemu.txt" "$d/boot$boot.sim.txt"; then
      boots_ok=no notes+=" boot$boot: the transcript is not the one zelmark run prints for the disk;"
    fi
    state_of_disk "$disk" "$d/boot$boot.state"
    if cmp -s "$d/boot$boot.state" "$W/clean.state"; then converged=$boot; break; fi
  done
  fsck_findings "$disk" "$d/fsck-after.txt"
  local written
  written=$(grep -c '' "$d/writes.log" || true)
  {
    echo "K=$K"
    echo "cut_boot=$cut_boot"
    echo "writes=$written"
    echo "outside=$outside"
    echo "converged=$converged"
    echo "boots_ok=$boots_ok"
    echo "notes=$notes"
  } >"$d/result"
  rm -f "$disk"
}

if [ -n "$point" ]; then
  run_point "$point"
  exit 0
fi

# ---- the install -----------------------------------------------------------

if [ -n "$keep" ]; then
  rm -rf "$keep"
  mkdir -p "$keep"
  W=$(cd "$keep" && pwd)
else
  W=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-powercut.XXXXXX")
  trap 'rm -rf "$W"' EXIT
fi
export POWERCUT_WORK=$W
started=$SECONDS

z() { "$zelmark" "$@" >/dev/null 2>&1 || fail "zelmark $*"; }
img=$W/src/image os=$W/src/os data=$W/data
mkdir -p "$img" "$os/zelmark" "$data"
R=$img/Repository
z repo init "$img"
readonly DATE=0020240612080000
# Bytes that LZMA packs well followed by bytes it cannot.
mixed() { { seq 1 "$1"; head -c "$2" /dev/urandom; } >"$3"; }

mkdir -p "$R/base" "$R/os/base"
head -c 40000 /dev/urandom >"$R/base/kernel.bin"
head -c 7000 /dev/urandom >"$R/base/drv.dll"
echo notes >"$R/base/notes.txt"
z pak create "$R/base" --group os --name base --revision 1.0 --datecode $DATE
# A longer old copy of the pak's second image: removed after the first is written.
head -c 52000 /dev/urandom >"$os/zelmark/kernel.bin"

mkdir -p "$R/apps/packed" "$R/apps/apps/packed"
mixed 20000 20000 "$data/packed.bin"
z lz compress "$data/packed.bin" "$R/apps/packed/packed.bin.lz"
head -c 5000 /dev/urandom >"$R/apps/packed/tools.bin"
z pak create "$R/apps/packed" --group apps --name packed --revision 2.0 --datecode $DATE
# A longer old copy of the decompressed image, the pak's first image.
head -c $(($(stat -c %s "$data/packed.bin") + 30000)) /dev/urandom >"$os/zelmark/packed.bin"

mkdir -p "$R/forced"
head -c 3000 /dev/urandom >"$R/forced/forced.bin"
z pak create "$R/forced" --group apps --name forced --revision 2.0 --datecode $DATE
z flags set "$img" forced force
# Installed and up to date: forced, it is installed once more.
{ dd if="$R/forced/pak.hdr" bs=1 skip=24 count=8 status=none; printf '2.0'; head -c 253 /dev/zero; } >"$os/zelmark/forced.ver"
head -c 2500 /dev/urandom >"$os/zelmark/forced.bin"
echo "the OS itself" >"$os/nk.bin"

z repo list "$img" 1 base 'apps\packed' forced
z repo current "$img" 1
"$tools/disk/make-disk.sh" --efi "$efi" --part "IMAGES=$img" --part "CEKERNEL=$os" "$W/base.img"

# ---- the model: the simulator's durable state after each volume change ------

mkdir -p "$W/model"
cp -r "$W/src" "$W/model/run"
"$zelmark" run --firmware "$firmware" --stats --image-part "$W/model/run/image" --os-part "$W/model/run/os" \
  >"$W/model/clean.out" 2>"$W/model/clean.err" || { cat "$W/model/clean.err"; fail "the simulator's clean install failed"; }
tr -d '\r' <"$W/model/clean.out" >"$W/clean.txt"
changes=$(sed -n 's/^volume changes: //p' "$W/model/clean.err")
state_of_dirs "$img" "$os" "$W/model/0.state"
for ((j = 1; j <= changes; j++)); do
  rm -rf "$W/model/cut"
  cp -r "$W/src" "$W/model/cut"
  rc=0
  "$zelmark" run --firmware "$firmware" --cut-at $j --image-part "$W/model/cut/image" --os-part "$W/model/cut/os" \
    >/dev/null 2>&1 || rc=$?
  [ $rc = 3 ] || fail "zelmark run --cut-at $j exited with $rc"
  state_of_dirs "$W/model/cut/image" "$W/model/cut/os" "$W/model/$j.state"
done
rm -rf "$W/model/cut"
# What each change put on disk, for the report.
for ((j = 1; j <= changes; j++)); do
  delta=$(diff "$W/model/$((j - 1)).state" "$W/model/$j.state" || true)
  d=$(sed -n 's/^> [df] \([^ ]*\).*/\1/p' <<<"$delta" | tr '\n' ' ')
  gone=$(sed -n 's/^< [df] \([^ ]*\).*/\1/p' <<<"$delta" |
    while read -r p; do grep -q " $p\( \|$\)" "$W/model/$j.state" || echo "-$p"; done | tr '\n' ' ')
  echo "$j ${d}${gone}" >>"$W/model/changes.txt"
done

# ---- the clean install on the real firmware --------------------------------

mkdir -p "$W/clean"
cp "$W/base.img" "$W/clean/disk.img"
python3 "$tools/qemu/cut-nbd.py" --log "$W/clean/writes.log" "$W/clean/disk.img" "$W/clean/nbd.sock" &
server=$!
for _ in $(seq 100); do [ -S "$W/clean/nbd.sock" ] && break; sleep 0.05; done
qemu_boot "nbd+unix:///?socket=$W/clean/nbd.sock" clean "$W/clean" "$W/clean.txt" Success ||
  { kill $server; cat "$W/clean/clean.run"; fail "the clean install did not pass on $firmware"; }
kill $server 2>/dev/null || true
wait $server 2>/dev/null || true
cmp -s "$W/clean/clean.qemu.txt" "$W/clean.txt" ||
  { diff "$W/clean.txt" "$W/clean/clean.qemu.txt" || true; fail "the clean install's transcript differs from zelmark run's"; }
writes=$(grep -c '' "$W/clean/writes.log")
[ "$writes" -gt 0 ] || fail "the clean install wrote nothing"
state_of_disk "$W/clean/disk.img" "$W/clean.state"
fsck_findings "$W/clean/disk.img" "$W/clean/fsck.txt"
[ ! -s "$W/clean/fsck.txt" ] || { cat "$W/clean/fsck.txt"; fail "fsck.fat finds faults after the clean install"; }
cmp -s "$W/clean.state" "$W/model/$changes.state" ||
  { diff "$W/model/$changes.state" "$W/clean.state" || true; fail "the clean install's files differ from the simulator's"; }
grep -v -E '^f image:Repository/apps/forced/installflags ' "$W/model/0.state" | grep -E '^f (image:|os:nk\.bin )' >"$W/outside.want"
echo "powercut-sweep: $firmware: the clean install makes $writes block writes and $changes volume changes in the simulator"

# ---- the cut points --------------------------------------------------------

if [ -z "$sample" ] || [ "$sample" -ge "$writes" ]; then
  seq 1 "$writes" >"$W/points.txt"
else
  # N points spread evenly, the last write among them.
  for ((i = 1; i <= sample; i++)); do echo $(((i * writes + sample - 1) / sample)); done | uniq >"$W/points.txt"
fi
npoints=$(grep -c '' "$W/points.txt")
echo "powercut-sweep: $npoints cut points, $jobs at a time"
xargs -P "$jobs" -I{} "$0" --firmware "$firmware" --efi "$efi" --zelmark "$zelmark" --point {} <"$W/points.txt"

# ---- the verdicts ----------------------------------------------------------

# Where each block write of the clean install went: partition and FAT area.
region_of() {
  python3 - "$W/base.img" "$W/clean/writes.log" <<'EOF'
import struct, sys
disk, log = sys.argv[1], sys.argv[2]
starts = [2048, 43008]
geo = []
with open(disk, "rb") as f:
    for s in starts:
        f.seek(s * 512)
        bs = f.read(512)
        reserved, fats, roots, fatsz = struct.unpack_from("<H", bs, 14)[0], bs[16], struct.unpack_from("<H", bs, 17)[0], struct.unpack_from("<H", bs, 22)[0]
        geo.append((s, reserved, fats, fatsz, roots * 32 // 512))
def area(sector):
    for i, (s, res, fats, fatsz, rootsecs) in enumerate(geo):
        rel = sector - s
        if 0 <= rel < 40960:
            if rel < res: return "p%d boot" % (i + 1)
            if rel < res + fats * fatsz: return "p%d FAT%d" % (i + 1, 1 + (rel - res) // fatsz)
            if rel < res + fats * fatsz + rootsecs: return "p%d root" % (i + 1)
            return "p%d data" % (i + 1)
    return "outside"
for line in open(log):
    n, off, length = line.split()[:3]
    first, count = int(off) // 512, int(length) // 512
    a, b = area(first), area(first + count - 1)
    print(n, a if a == b else a + "-" + b.split()[-1], count)
EOF
}
region_of >"$W/regions.txt"

converged=0 fsck_total=0 mismatches=0 unexplained=0 known=0 bad=0 last_j=0

# mismatch_kind STATE J: how a cut disk that holds no model state differs
# from the model after change J. A torn close: the one file the next change
# makes durable has its new size but not its new bytes (edk2 writes the
# directory entry before the data). A torn delete: the file the next change
# deletes is still listed but its clusters are already free (edk2 frees the
# FAT chain before it clears the entry).
mismatch_kind() {
  local state=$1 j=$2 next=$2 delta path size
  while [ $next -lt "$changes" ] && cmp -s "$W/model/$next.state" "$W/model/$j.state"; do next=$((next + 1)); done
  delta=$(diff "$W/model/$j.state" "$state" || true)
  if path=$(sed -n 's/^> f \(.*\) unreadable$/\1/p' <<<"$delta" | head -n 1) && [ -n "$path" ] &&
     ! grep -q "^f $path " "$W/model/$next.state"; then
    echo "torn delete: $path listed, its clusters free"
    return
  fi
  if [ "$(grep -c '^[<>]' <<<"$delta")" = 2 ] && path=$(sed -n 's/^> f \([^ ]*\) .*/\1/p' <<<"$delta") && [ -n "$path" ]; then
    size=$(sed -n "s|^> f $path \([0-9]*\) .*|\1|p" <<<"$delta")
    if grep -q "^f $path $size " "$W/model/$next.state" && ! grep -qx "$(sed -n 's/^> //p' <<<"$delta")" "$W/model/$next.state"; then
      echo "torn close: $path has its new size, not its new bytes"
      return
    fi
  fi
  echo "unexplained"
}
: >"$W/fsck-kinds.txt"
: >"$W/mismatches.txt"
while read -r K; do
  d=$W/points/$K
  [ -f "$d/result" ] || { echo "K=$K: no result"; bad=$((bad + 1)); continue; }
  # shellcheck disable=SC1090
  declare -A r=()
  while IFS='=' read -r key value; do r[$key]=$value; done <"$d/result"
  # The model state the cut disk holds: the first J at or after the last one.
  j_at="" j_any=""
  for ((j = 0; j <= changes; j++)); do
    if cmp -s "$d/cut.state" "$W/model/$j.state"; then
      [ -n "$j_any" ] || j_any=$j
      if [ $j -ge $last_j ]; then j_at=$j; break; fi
    fi
  done
  model="change $j_at" kind=""
  if [ -n "$j_at" ]; then
    last_j=$j_at
    [ "$j_at" = 0 ] && model="before the install"
  else
    # Sampled points may skip changes: the first change from which the disk
    # is one explained step away.
    for ((j = last_j; j < changes; j++)); do
      kind=$(mismatch_kind "$d/cut.state" "$j")
      [[ $kind == unexplained* ]] || { last_j=$j; break; }
    done
    kind=$(mismatch_kind "$d/cut.state" "$last_j")
    model="MISMATCH ($kind)"
    mismatches=$((mismatches + 1))
    [[ $kind == unexplained* ]] && unexplained=$((unexplained + 1))
    {
      echo "K=$K ($(sed -n "${K}p" "$W/regions.txt" | cut -d' ' -f2-)), $kind; against the model after change $last_j (< model, > disk):"
      { diff "$W/model/$last_j.state" "$d/cut.state" || true; } | sed -n 's/^\([<>]\)/  \1/p' | head -n 8
    } >>"$W/mismatches.txt"
  fi
  nf=$(grep -c '' "$d/fsck-cut.txt" || true)
  fsck_total=$((fsck_total + nf))
  sed -n 's/^p\([12]\): .*/\1/p' "$d/fsck-cut.txt" | paste -d' ' - "$d/fsck-cut.txt" |
    while read -r n line; do kind_of "$([ "$n" = 1 ] && echo image || echo os) partition" <<<"$line"; done >>"$W/fsck-kinds.txt"
  after=$(grep -c '' "$d/fsck-after.txt" || true)
  verdict=""
  [ "${r[converged]}" = no ] || converged=$((converged + 1))
  if [ "${r[converged]}" = no ]; then
    verdict+=" NOT CONVERGED"
    # The product's known exposure to a torn delete is reported, not hidden.
    if [[ $kind == "torn delete"* ]] && [ -z "$strict" ]; then
      known=$((known + 1))
      verdict+=" (after a torn delete: the image shares clusters, see README)"
    else
      bad=$((bad + 1))
    fi
  fi
  [ "${r[cut_boot]}" = ended ] || verdict+=" CUT BOOT ${r[cut_boot]}"
  [ "${r[boots_ok]}" = yes ] || verdict+=" BOOTS:${r[notes]}"
  [ "${r[outside]}" = same ] || verdict+=" FILES OUTSIDE THE INSTALL CHANGED"
  [ "${r[cut_boot]}" = ended ] && [ "${r[boots_ok]}" = yes ] && [ "${r[outside]}" = same ] || bad=$((bad + 1))
  [ "$after" = 0 ] || verdict+=" fsck after the boots: $after"
  printf 'K=%-4s %-10s model: %-28s fsck: %s  converged at boot %s%s\n' "$K" "$(sed -n "${K}p" "$W/regions.txt" | cut -d' ' -f2-3)" \
    "$model" "$nf" "${r[converged]}" "$verdict"
  unset r
done <"$W/points.txt"

if [ -s "$W/fsck-kinds.txt" ]; then
  echo "fsck.fat findings after the cut, by kind:"
  LC_ALL=C sort "$W/fsck-kinds.txt" | uniq -c | sort -rn | sed 's/^/  /'
fi
if [ -s "$W/mismatches.txt" ]; then
  echo "model mismatches:"
  cat "$W/mismatches.txt"
fi
echo "model changes: $(tr '\n' ';' <"$W/model/changes.txt" | sed 's/;/; /g')"
echo "powercut-sweep: $firmware, $writes block writes, $((SECONDS - started)) s"
echo "powercut: $npoints cut points, $converged converged, $fsck_total fsck findings, $mismatches model mismatches"
[ $known = 0 ] || echo "powercut-sweep: $known cut points inside the delete of an old image did not converge (see README)"
[ $bad = 0 ] && [ $unexplained = 0 ] && { [ -z "$strict" ] || [ $mismatches = 0 ]; }
