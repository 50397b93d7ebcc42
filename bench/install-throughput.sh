#!/usr/bin/env bash
# Install throughput of whole `zelmark run`s on the simulated firmware, for
# 64 MiB of plain images and 64 MiB of compressed (.lz) ones, against the same
# work done by `cp` and by `xz -d --format=lzma` on this machine, as paired
# ratios; and the firmware pool's peak against the largest file.
#
# The simulated volumes hold 20 MiB, so the 64 MiB go in four runs of 16 MiB,
# each onto a fresh OS partition; one timed round is all four. The yardsticks
# do the same four parts into fresh directories. Set-up (fresh directories)
# stays outside the timing; every output is checked once, outside the rounds.
#
# usage: bench/install-throughput.sh [ROUNDS]   (default 7)
set -euo pipefail

ROUNDS=${1:-7}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QUARTER=$((16 * 1024 * 1024))
# One part's files, in KiB: the largest file is 8 MiB.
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
  xargs -d '\n' grep -IL '' 2>/dev/null | xargs -d '\n' cat 2>/dev/null | head -c $((4 * QUARTER)) >"$WORK/corpus" || true
got=$(stat -c %s "$WORK/corpus")
[ "$got" -eq $((4 * QUARTER)) ] || { echo "install-throughput: only $got bytes of binaries on this machine" >&2; exit 1; }

# parts/qK/NAME: the plain files; plain/qK and packed/qK: image partitions
# with one pak each; lzma/qK: xz's containers of the same files.
offset=0
for q in 1 2 3 4; do
  mkdir -p "$WORK/parts/q$q" "$WORK/lzma/q$q"
  i=0
  for kib in "${SIZES_KIB[@]}"; do
    ext=bin
    [ $((i % 2)) = 1 ] && ext=dll
    name=img$i-${kib}k.$ext
    dd if="$WORK/corpus" of="$WORK/parts/q$q/$name" bs=1024 skip=$((offset / 1024)) count="$kib" status=none
    offset=$((offset + kib * 1024))
    i=$((i + 1))
  done
  for kind in plain packed; do
    "$Z" repo init "$WORK/$kind/q$q" >/dev/null
    mkdir -p "$WORK/$kind/q$q/Repository/$kind" "$WORK/$kind/q$q/Repository/bench/$kind"
  done
done
[ $offset -eq $((4 * QUARTER)) ] || { echo "install-throughput: the parts do not add up to 64 MiB" >&2; exit 1; }
rm "$WORK/corpus"

# Containers, all at once: lzma_alone (our .lz; 8 MiB dictionary, lc3 lp0 pb2)
# and xz --format=lzma -6 (the same properties) for the xz yardstick.
for q in 1 2 3 4; do
  cp "$WORK/parts/q$q"/* "$WORK/plain/q$q/Repository/plain/"
  for f in "$WORK/parts/q$q"/*; do
    n=$(basename "$f")
    lzma_alone e "$f" "$WORK/packed/q$q/Repository/packed/$n.lz" >/dev/null 2>&1 &
    xz --format=lzma -6 -c "$f" >"$WORK/lzma/q$q/$n.lzma" &
  done
done
wait
for q in 1 2 3 4; do
  for kind in plain packed; do
    "$Z" pak create "$WORK/$kind/q$q/Repository/$kind" --group bench --name "$kind" --revision 1 \
      --datecode 0000000000000001 >/dev/null
    "$Z" repo list "$WORK/$kind/q$q" 1 "$kind" >/dev/null
  done
done

fresh() { rm -rf "$WORK/out"; mkdir -p "$WORK/out/q1" "$WORK/out/q2" "$WORK/out/q3" "$WORK/out/q4"; }
run_zelmark() {
  local kind=$1 q
  for q in 1 2 3 4; do
    "$Z" run --image-part "$WORK/$kind/q$q" --os-part "$WORK/out/q$q" >/dev/null 2>&1 || return 1
  done
}
run_cp() {
  local q
  for q in 1 2 3 4; do cp "$WORK/parts/q$q"/* "$WORK/out/q$q/"; done
}
run_xz() {
  local q f n
  for q in 1 2 3 4; do
    for f in "$WORK/lzma/q$q"/*.lzma; do
      n=$(basename "$f" .lzma)
      xz -d --format=lzma -c "$f" >"$WORK/out/q$q/$n"
    done
  done
}
# check WHERE: every part's files are there byte for byte.
check() {
  local q f
  for q in 1 2 3 4; do
    for f in "$WORK/parts/q$q"/*; do
      cmp -s "$f" "$WORK/out/q$q/$1$(basename "$f")" || { echo "install-throughput: $2 left a wrong $(basename "$f")" >&2; exit 1; }
    done
  done
}
fresh; run_zelmark plain || { echo "install-throughput: zelmark run failed (plain)" >&2; exit 1; }; check zelmark/ "zelmark run (plain)"
fresh; run_zelmark packed || { echo "install-throughput: zelmark run failed (compressed)" >&2; exit 1; }; check zelmark/ "zelmark run (compressed)"
fresh; run_cp; check "" cp
fresh; run_xz; check "" "xz -d"

# The plain images already installed: what a run costs the simulator's host
# side (loading both partitions, writing back) when it installs nothing.
installed() { fresh; run_zelmark plain; }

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
echo "work: 64 MiB of this machine's binaries, 4 runs of 16 MiB (files of 8, 4, 2, 1, 0.5, 0.5 MiB)"
echo "containers: .lz (lzma_alone) $(bytes "$WORK"/packed/q*/Repository/packed/*.lz) bytes, .lzma (xz -6) $(bytes "$WORK"/lzma/q*/*.lzma) bytes"
echo "plain images:"
row plain "zelmark run" 64
row cp "cp" 64
row uptodate "zelmark run, up to date"
printf '  ratio zelmark run / cp:    wall %.2f   cpu %.2f\n' "$(ratio plain cp 1)" "$(ratio plain cp 2)"
echo "compressed images:"
row packed "zelmark run (.lz)" 64
row xz "xz -d --format=lzma" 64
printf '  ratio zelmark run / xz -d: wall %.2f   cpu %.2f\n' "$(ratio packed xz 1)" "$(ratio packed xz 2)"

# The pool's high-water mark of one 16 MiB run, if the CLI reports it.
largest=$((SIZES_KIB[0] * 1024))
for kind in plain packed; do
  fresh
  "$Z" run --stats --image-part "$WORK/$kind/q1" --os-part "$WORK/out/q1" >/dev/null 2>"$WORK/stats" || true
  peak=$(sed -n 's/^peak pool bytes: *\([0-9]*\).*/\1/p' "$WORK/stats")
  if [ -n "$peak" ]; then
    awk -v k="$kind" -v p="$peak" -v l="$largest" \
      'BEGIN { printf "peak pool bytes (%s): %d = largest file %d + %d (%.3f times)\n", k, p, l, p - l, p / l }'
  else
    echo "peak pool bytes ($kind): not reported by zelmark run --stats"
  fi
done
