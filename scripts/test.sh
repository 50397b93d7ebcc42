#!/usr/bin/env bash
# The whole test suite, one workflow preset each: the ARM32 application and
# its boots on edk2 and U-Boot under QEMU; the unit and whole-run tests on the simulated
# firmware, the conformance comparison and the whole installs under QEMU;
# the same tests under ASan + UBSan; every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in uefi-arm32 host host-asan fuzz; do
  cmake --workflow --preset "$preset"
done
