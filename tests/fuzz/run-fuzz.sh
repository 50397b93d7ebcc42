#!/usr/bin/env bash
# run-fuzz.sh TARGET NAME SECONDS ZELMARK: replays tests/fuzz/regressions/NAME,
# then fuzzes for SECONDS from fresh seeds. A crash input is kept in the build
# tree and named on failure, to be added to the regressions.
set -euo pipefail
target=$1 name=$2 seconds=$3 zelmark=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$target")/fuzz-work/$name
rm -rf "$work"; mkdir -p "$work/seeds" "$work/corpus" "$work/crashes"

regressions=$here/regressions/$name
if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
  "$target" -runs=0 "$regressions"/* >"$work/regressions.log" 2>&1 || { cat "$work/regressions.log"; echo "FAIL: a regression input crashes $name"; exit 1; }
  echo "replayed $(ls "$regressions" | wc -l) regression inputs"
fi

bash "$here/make-seeds.sh" "$name" "$work/seeds" "$zelmark"
if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
     -artifact_prefix="$work/crashes/" "$work/corpus" "$work/seeds" >"$work/fuzz.log" 2>&1; then
  tail -n 40 "$work/fuzz.log"
  echo "FAIL: $name found a crash: $(ls "$work/crashes")"
  exit 1
fi
grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/fuzz.log" | tail -n 2 || true
echo "ok: $name ran ${seconds}s without a finding"
