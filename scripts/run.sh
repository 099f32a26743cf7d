#!/bin/bash
# Set up what is missing, build what the main job runs (win64), and run the main job with the ZENT host:
# store the device an operator would choose once, start the driver and show what it answers, then scan the
# shipped three-sheet batch from the virtual scanner into scans/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh" --main
RUN="$ROOT/build/win64/wine-run.sh"
HOST="$ROOT/build/win64/bin/zenthost.exe"
"$RUN" "$HOST" run --device "CORVO HN-Z700 on Virtual" "$@"
mkdir -p "$ROOT/scans"
# Unix paths work: Wine gives them drive Z:.
SCENARIO="$ROOT/tools/zenthost/scenarios/three-sheets.ini"
"$RUN" "$HOST" scan --scenario "$SCENARIO" --source feeder --overwrite "$ROOT/scans/batch.tif"
"$RUN" "$HOST" scan --scenario "$SCENARIO" --source feeder --overwrite "$ROOT/scans/page.png"
