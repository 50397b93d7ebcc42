#!/usr/bin/env bash
# Builds both presets: the host simulator, tests and tools, and the ARM32 application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset uefi-arm32 >/dev/null
cmake --build --preset uefi-arm32 -j "$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
