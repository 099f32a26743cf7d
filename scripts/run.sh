#!/bin/bash
# Set up what is missing, build, and run the main job with the ZENT host: start the driver and show what it
# answers, then scan the shipped three-sheet batch from the virtual scanner into scans/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
RUN="$ROOT/build/win64/wine-run.sh"
HOST="$ROOT/build/win64/bin/zenthost.exe"
"$RUN" "$HOST" run "$@"
mkdir -p "$ROOT/scans"
winpath() { WINEPREFIX="$ROOT/build/win64/wineprefix" WINEDEBUG=-all /usr/lib/wine/wine64 winepath -w "$1"; }
SCENARIO="$(winpath "$ROOT/tools/zenthost/scenarios/three-sheets.ini")"
SCANS="$(winpath "$ROOT/scans")"
"$RUN" "$HOST" scan --scenario "$SCENARIO" --source feeder --overwrite "$SCANS\\batch.tif"
"$RUN" "$HOST" scan --scenario "$SCENARIO" --source feeder --overwrite "$SCANS\\page.png"
