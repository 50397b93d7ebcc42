#!/usr/bin/env bash
# `zelmark lz decompress` and `zelmark lz compress` as whole processes against
# the same work done by the tools a user would otherwise run, on 64 MiB of each
# corpus (bench/corpora.sh):
#   decompress  against `xz -d --format=lzma` and the bare SDK program
#               (build/host/lzma_bare: one read, one LzmaDecode, one write),
#               all into a file of the same name
#   compress    against `xz --format=lzma -9` and `lzma_alone e` at the
#               settings zelmark's defaults give for a 64 MiB input (level 9:
#               64 MiB dictionary, 64 fast bytes, bt4, one thread): time and
#               compressed size
# Rounds alternate the commands, so drift hits them alike; each ratio is taken
# within a round and the median over rounds printed, with the peak RSS of each
# command (/usr/bin/time -v) beside compressed + output + 16 MiB.
#
# usage: bench/lz-cli.sh [ROUNDS] [--no-compress | --compress-only]   (default 5 rounds)
set -euo pipefail

ROUNDS=${1:-5}
COMPRESS=1 DECOMPRESS=1
case "${2:-}" in
  --no-compress) COMPRESS=0 ;;
  --compress-only) DECOMPRESS=0 ;;
  "") ;;
  *) echo "usage: bench/lz-cli.sh [ROUNDS] [--no-compress | --compress-only]" >&2; exit 2 ;;
esac
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIZE=$((64 * 1024 * 1024))
CORPORA=(binaries text zeros random)

for tool in lzma_alone xz cmake /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "lz-cli: $tool not found (packages: lzma-alone, xz-utils, cmake, time)" >&2; exit 2; }
done
(cd "$ROOT" && cmake --preset host >/dev/null && cmake --build --preset host --target zelmark lzma_bare >/dev/null)
Z=$ROOT/build/host/zelmark
BARE=$ROOT/build/host/lzma_bare

WORK=$(mktemp -d /tmp/lz-cli.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
. "$ROOT/bench/corpora.sh"
for c in "${CORPORA[@]}"; do
  make_corpus "$c" "$WORK/$c" $SIZE
  [ $DECOMPRESS = 0 ] || lzma_alone e "$WORK/$c" "$WORK/$c.lz" >/dev/null 2>&1 &
done
wait

# timed NAME COMMAND...: runs it, appends "wall user+sys rss_kib" to $WORK/NAME.
timed() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/t" "$@" >/dev/null 2>&1 || { echo "lz-cli: failed: $*" >&2; exit 1; }
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$WORK/t" >>"$WORK/$name"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ratios A B FIELD: the median over rounds of A's field over B's (1 wall, 2 cpu).
ratios() { paste -d' ' "$WORK/$1" "$WORK/$2" | awk -v f="$3" '{ print $f / $(f + 3) }' | median; }
column_median() { awk -v f="$2" '{ print $f }' "$WORK/$1" | median; }

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $ROUNDS rounds, medians"
if [ $DECOMPRESS = 1 ]; then
echo
echo "decompress (64 MiB out)  zelmark/xz wall  cpu   zelmark/bare wall  cpu   peak RSS MiB: zelmark  xz  bare  bound"
for c in "${CORPORA[@]}"; do
  rm -f "$WORK"/{z,x,b}
  "$Z" lz decompress "$WORK/$c.lz" "$WORK/$c.out" >/dev/null  # first touches outside the rounds
  cmp -s "$WORK/$c" "$WORK/$c.out" || { echo "lz-cli: zelmark decoded $c wrongly" >&2; exit 1; }
  for r in $(seq "$ROUNDS"); do
    timed z "$Z" lz decompress "$WORK/$c.lz" "$WORK/$c.out"
    timed x sh -c "exec xz -d --format=lzma -c '$WORK/$c.lz' >'$WORK/$c.xz'"
    timed b "$BARE" "$WORK/$c.lz" "$WORK/$c.bare"
  done
  bound=$(( ($(stat -c %s "$WORK/$c.lz") + SIZE) / 1048576 + 16 ))
  printf '%-24s %15.3f %5.3f %18.3f %5.3f %22.1f %4.1f %5.1f %6d\n' "$c" \
    "$(ratios z x 1)" "$(ratios z x 2)" "$(ratios z b 1)" "$(ratios z b 2)" \
    "$(column_median z 3 | awk '{ print $1 / 1024 }')" "$(column_median x 3 | awk '{ print $1 / 1024 }')" \
    "$(column_median b 3 | awk '{ print $1 / 1024 }')" "$bound"
done
fi
[ $COMPRESS = 1 ] || exit 0

echo
echo "compress (64 MiB in)     zelmark/xz -9 cpu  size   zelmark/lzma_alone cpu  size   zelmark s  size MiB"
for c in "${CORPORA[@]}"; do
  rm -f "$WORK"/{z,x,l}
  # Compression takes up to a minute a run: at most 3 rounds.
  for r in $(seq $((ROUNDS < 3 ? ROUNDS : 3))); do
    timed z "$Z" lz compress "$WORK/$c" "$WORK/$c.z.lz"
    timed x sh -c "exec xz --format=lzma -9 -c '$WORK/$c' >'$WORK/$c.x.lzma'"
    timed l lzma_alone e "$WORK/$c" "$WORK/$c.l.lz" -a1 -d26 -fb64 -mfbt4 -mt1
  done
  zs=$(stat -c %s "$WORK/$c.z.lz") xs=$(stat -c %s "$WORK/$c.x.lzma") ls=$(stat -c %s "$WORK/$c.l.lz")
  printf '%-24s %18.3f %5.3f %23.3f %5.3f %10.2f %9.2f\n' "$c" \
    "$(ratios z x 2)" "$(awk -v a=$zs -v b=$xs 'BEGIN { print a / b }')" \
    "$(ratios z l 2)" "$(awk -v a=$zs -v b=$ls 'BEGIN { print a / b }')" \
    "$(column_median z 2)" "$(awk -v a=$zs 'BEGIN { print a / 1048576 }')"
done
