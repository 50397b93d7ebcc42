#!/bin/sh
# Decode throughput of the .lz path against a bare LzmaDecode call and against
# `xz -d --format=lzma`, on 64 MiB of this machine's binaries and 64 MiB of its
# text. Builds bench_lzma with the host preset, makes the corpora and their
# containers (lzma_alone, default properties lc3 lp0 pb2, 8 MiB dictionary, the
# true size in the header) in a temporary directory, and prints the figures.
#
# usage: bench/lzma-throughput.sh [ROUNDS]   (default 9)
set -eu

ROUNDS=${1:-9}
SIZE=67108864
ROOT=$(cd "$(dirname "$0")/.." && pwd)

for tool in lzma_alone xz cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "lzma-throughput: $tool not found (packages: lzma-alone, xz-utils, cmake)" >&2; exit 2; }
done

(cd "$ROOT" && cmake --preset host >/dev/null && cmake --build --preset host --target bench_lzma >/dev/null)
BENCH="$ROOT/build/host/bench_lzma"

WORK=$(mktemp -d /tmp/lzma-throughput.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

. "$ROOT/bench/corpora.sh"
for corpus in binaries text; do
  make_corpus $corpus "$WORK/$corpus" $SIZE
done

# Encoding is the slow part (about a minute each): both at once.
for corpus in binaries text; do
  lzma_alone e "$WORK/$corpus" "$WORK/$corpus.lz" -mt2 >/dev/null 2>&1 &
done
wait

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for corpus in binaries text; do
  [ -s "$WORK/$corpus.lz" ] || { echo "lzma-throughput: lzma_alone could not encode $corpus" >&2; exit 1; }
  "$BENCH" "$corpus" "$WORK/$corpus.lz" "$WORK/$corpus" "$ROUNDS"
done
