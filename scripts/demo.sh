#!/usr/bin/env bash
# The main job on the project's own sample: builds everything, then lets
# zelmark make a sample repository and install it on a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/host/zelmark demo "$@"
