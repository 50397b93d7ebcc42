#!/usr/bin/env bash
# Builds the presets: the application of each architecture, then the host
# simulator, tests and tools at both UINTN widths (whose QEMU tests register
# only once the device builds exist).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in uefi-arm32 uefi-aarch64 uefi-x64 uefi-ia32 host host64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
