#!/usr/bin/env bash
# Builds both presets: the ARM32 application, then the host simulator, tests
# and tools (whose QEMU tests register only once the ARM32 build exists).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in uefi-arm32 host; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
