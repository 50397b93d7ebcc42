#!/usr/bin/env bash
# The whole test suite: unit and whole-run tests on the simulated firmware, the
# conformance comparison and the end-to-end runs on edk2 under QEMU; then the
# same unit tests under ASan + UBSan, and every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/build.sh
ctest --preset host -j "$jobs"

cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
