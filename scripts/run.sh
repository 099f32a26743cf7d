#!/bin/bash
# Set up what is missing, build, and run the main job with the ZENT host.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
exec "$ROOT/build/win64/wine-run.sh" "$ROOT/build/win64/bin/zenthost.exe" run "$@"
