#!/usr/bin/env bash
# Install throughput of whole `zelmark run`s on the simulated firmware, for
# 64 MiB of plain images and 64 MiB of compressed (.lz) ones, against the same
# work done by `cp` and by `xz -d --format=lzma` on this machine, as paired
# ratios; and the firmware pool's peak against the largest file.
#
# One measurement is one `zelmark run` installing all 64 MiB (one pak of 24
# files) onto a fresh OS partition, the partitions made large enough with
# --partition-size; the yardsticks do the same files into a fresh directory.
# Set-up (fresh directories) stays outside the timing; every output is checked
# once, outside the rounds. An up-to-date run (the same tree installed already)
# is paired with the full install of the round: what loading and writing back
# cost when nothing is to be done.
#
# usage: bench/install-throughput.sh [ROUNDS]   (default 7)
set -euo pipefail

ROUNDS=${1:-7}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOTAL=$((64 * 1024 * 1024))
# Room for the 64 MiB of files plus the pak and FAT overhead on either side.
PART_MIB=200
# Each of four sets of files, in KiB: the largest file is 8 MiB.
SIZES_KIB=(8192 4096 2048 1024 512 512)

for tool in lzma_alone xz cmake cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "install-throughput: $tool not found (packages: lzma-alone, xz-utils, cmake, diffutils)" >&2; exit 2; }
done
(cd "$ROOT" && cmake --preset host >/dev/null && cmake --build --preset host --target zelmark >/dev/null)
Z=$ROOT/build/host/zelmark

WORK=$(mktemp -d /tmp/install-throughput.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

# Binary files only (grep -I passes over them, -L lists them), in name order.
find /usr/bin /usr/lib -type f -size +16k 2>/dev/null | LC_ALL=C sort |
  xargs -d '\n' grep -IL '' 2>/dev/null | xargs -d '\n' cat 2>/dev/null | head -c $TOTAL >"$WORK/corpus" || true
got=$(stat -c %s "$WORK/corpus")
[ "$got" -eq $TOTAL ] || { echo "install-throughput: only $got bytes of binaries on this machine" >&2; exit 1; }

# files/NAME: the plain files (names unique across the sets, as one pak holds
# them all); plain and packed: image partitions with one pak each; lzma: xz's
# containers of the same files.
mkdir -p "$WORK/files" "$WORK/lzma"
offset=0
for set in 1 2 3 4; do
  i=0
  for kib in "${SIZES_KIB[@]}"; do
    ext=bin
    [ $((i % 2)) = 1 ] && ext=dll
    dd if="$WORK/corpus" of="$WORK/files/s$set-img$i-${kib}k.$ext" bs=1024 skip=$((offset / 1024)) count="$kib" status=none
    offset=$((offset + kib * 1024))
    i=$((i + 1))
  done
done
[ $offset -eq $TOTAL ] || { echo "install-throughput: the files do not add up to 64 MiB" >&2; exit 1; }
rm "$WORK/corpus"
NFILES=$(ls "$WORK/files" | wc -l)
for kind in plain packed; do
  "$Z" repo init "$WORK/$kind" >/dev/null
  mkdir -p "$WORK/$kind/Repository/$kind" "$WORK/$kind/Repository/bench/$kind"
done

# Containers, all at once: lzma_alone (our .lz; 8 MiB dictionary, lc3 lp0 pb2)
# and xz --format=lzma -6 (the same properties) for the xz yardstick.
cp "$WORK/files"/* "$WORK/plain/Repository/plain/"
for f in "$WORK/files"/*; do
  n=$(basename "$f")
  lzma_alone e "$f" "$WORK/packed/Repository/packed/$n.lz" >/dev/null 2>&1 &
  xz --format=lzma -6 -c "$f" >"$WORK/lzma/$n.lzma" &
done
wait
for kind in plain packed; do
  "$Z" pak create "$WORK/$kind/Repository/$kind" --group bench --name "$kind" --revision 1 \
    --datecode 0000000000000001 >/dev/null
  "$Z" repo list "$WORK/$kind" 1 "$kind" >/dev/null
done

fresh() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; }
# run_zelmark KIND [ARG...]: one run installing all the files of KIND.
run_zelmark() {
  local kind=$1
  shift
  "$Z" run --partition-size "$PART_MIB" "$@" --image-part "$WORK/$kind" --os-part "$WORK/out"
}
run_cp() { cp "$WORK/files"/* "$WORK/out/"; }
run_xz() {
  local f
  for f in "$WORK/lzma"/*.lzma; do
    xz -d --format=lzma -c "$f" >"$WORK/out/$(basename "$f" .lzma)"
  done
}
# check WHERE WHO: every file is there byte for byte.
check() {
  local f
  for f in "$WORK/files"/*; do
    cmp -s "$f" "$WORK/out/$1$(basename "$f")" || { echo "install-throughput: $2 left a wrong $(basename "$f")" >&2; exit 1; }
  done
}
# The checking runs also give each kind's pool peak, from --stats.
zcheck() {
  fresh
  run_zelmark "$1" --stats >/dev/null 2>"$WORK/$1.stats" || { echo "install-throughput: zelmark run failed ($2)" >&2; cat "$WORK/$1.stats" >&2; exit 1; }
  check zelmark/ "zelmark run ($2)"
}
zcheck plain plain
zcheck packed compressed
fresh; run_cp; check "" cp
fresh; run_xz; check "" "xz -d"

# The plain images already installed: what a run costs the simulator's host
# side (loading both partitions, writing back) when it installs nothing.
installed() { fresh; run_zelmark plain >/dev/null 2>&1; }

# timed FILE SETUP CMD...: appends "wall cpu" of one run after SETUP.
timed() {
  local file=$1 setup=$2
  shift 2
  $setup
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>"$WORK/t"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$WORK/t" >>"$file"
}
# Pairs in turn, the order swapped every round, so drift hits both sides.
for r in $(seq 1 "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then
    timed "$WORK/plain.t" fresh run_zelmark plain; timed "$WORK/cp.t" fresh run_cp
    timed "$WORK/packed.t" fresh run_zelmark packed; timed "$WORK/xz.t" fresh run_xz
  else
    timed "$WORK/cp.t" fresh run_cp; timed "$WORK/plain.t" fresh run_zelmark plain
    timed "$WORK/xz.t" fresh run_xz; timed "$WORK/packed.t" fresh run_zelmark packed
  fi
  timed "$WORK/uptodate.t" installed run_zelmark plain
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$2" "$WORK/$1.t"; }
ratio() { paste -d' ' <(col "$1" "$3") <(col "$2" "$3") | awk '{ print $1 / $2 }' | median; }
# row NAME LABEL [MIB]: MIB, the megabytes installed (none: no rate).
row() {
  local w c
  w=$(col "$1" 1 | median) c=$(col "$1" 2 | median)
  awk -v l="$2" -v w="$w" -v c="$c" -v mib="${3:-}" -v min="$(col "$1" 1 | sort -g | head -1)" -v max="$(col "$1" 1 | sort -g | tail -1)" \
    'BEGIN { rate = mib == "" ? "" : sprintf("%7.1f MiB/s", mib / w)
             printf "  %-26s wall %7.3f s (%.3f-%.3f)  %13s   cpu %7.3f s\n", l, w, min, max, rate, c }'
}
bytes() { cat "$@" | wc -c; }

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $ROUNDS rounds, medians (wall min-max)"
echo "work: 64 MiB of this machine's binaries, one run of $NFILES files (4 sets of 8, 4, 2, 1, 0.5, 0.5 MiB), partitions of $PART_MIB MiB"
echo "containers: .lz (lzma_alone) $(bytes "$WORK"/packed/Repository/packed/*.lz) bytes, .lzma (xz -6) $(bytes "$WORK"/lzma/*.lzma) bytes"
echo "plain images:"
row plain "zelmark run" 64
row cp "cp" 64
row uptodate "zelmark run, up to date"
printf '  ratio zelmark run / cp:    wall %.2f   cpu %.2f   (goal: at most 2.5)\n' "$(ratio plain cp 1)" "$(ratio plain cp 2)"
printf '  ratio up to date / install: wall %.3f  cpu %.3f  (goal: at most 0.10)\n' "$(ratio uptodate plain 1)" "$(ratio uptodate plain 2)"
echo "compressed images:"
row packed "zelmark run (.lz)" 64
row xz "xz -d --format=lzma" 64
printf '  ratio zelmark run / xz -d: wall %.2f   cpu %.2f\n' "$(ratio packed xz 1)" "$(ratio packed xz 2)"

# The pool's high-water mark of the whole 64 MiB run (the checking run's).
largest=$((SIZES_KIB[0] * 1024))
for kind in plain packed; do
  peak=$(sed -n 's/^peak pool bytes: *\([0-9]*\).*/\1/p' "$WORK/$kind.stats")
  if [ -n "$peak" ]; then
    awk -v k="$kind" -v p="$peak" -v l="$largest" \
      'BEGIN { printf "peak pool bytes (%s, 64 MiB run): %d = largest file %d + %d (%.3f times)\n", k, p, l, p - l, p / l }'
  else
    echo "peak pool bytes ($kind): not reported by zelmark run --stats"
  fi
done
