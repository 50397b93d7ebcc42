#!/usr/bin/env bash
# run-differential.sh ZELMARK_TESTS ZELMARK_DIFFERENTIAL ZELMARK: plan, repo
# check and the run compared on every fixture the product, whole-run and
# sweep tests build (their own builders, collected while they run), and on
# the fuzz targets' devices around the seed corpus and the regressions.
set -euo pipefail
tests=$1 differential=$2 zelmark=$3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-differential.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/fixtures"
ZELMARK_FIXTURE_DUMP=$work/fixtures "$tests" --gtest_brief=1 --gtest_filter='-Cli*:ToolkitAgrees*' >"$work/tests.log" 2>&1 ||
  { tail -n 30 "$work/tests.log"; echo "FAIL: the tests that build the fixtures fail"; exit 1; }
"$differential" corpus "$work/fixtures"

for target in fuzz_pak_header fuzz_package_list fuzz_version_file fuzz_flags_file fuzz_lz_container; do
  mkdir -p "$work/seeds/$target"
  bash "$here/fuzz/make-seeds.sh" "$target" "$work/seeds/$target" "$zelmark"
  inputs=("$work/seeds/$target"/*)
  if [ -d "$here/fuzz/regressions/$target" ]; then inputs+=("$here/fuzz/regressions/$target"/*); fi
  "$differential" fuzz "$target" "${inputs[@]}"
done
