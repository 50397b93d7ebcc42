#!/usr/bin/env bash
# The whole test suite, one workflow preset each: the application of each
# architecture (ARM32, AArch64, x64, IA32) and its boots under QEMU on edk2,
# and on U-Boot for ARM32 and AArch64; the unit and whole-run tests on the
# simulated firmware, the conformance comparisons and the whole installs under
# QEMU, with 32-bit UINTN (host) and 64-bit (host64); the same tests under
# ASan + UBSan; every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in uefi-arm32 uefi-aarch64 uefi-x64 uefi-ia32 host host64 host-asan fuzz; do
  cmake --workflow --preset "$preset"
done
