#!/bin/bash
# Set up what is missing, build both architectures and run every test program under Wine, side by side
# (each in a Wine prefix of its own; KEL_JOBS limits how many at once).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT/build/win64"
ctest --output-on-failure -j "${KEL_JOBS:-$(nproc)}" "$@"
