#!/usr/bin/env bash
# The whole test suite: unit and whole-run tests on the simulated firmware,
# the conformance comparison, and the end-to-end runs on edk2 under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --preset host "$@"
