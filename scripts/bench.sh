#!/bin/bash
# Set up what is missing, build, and run the benchmarks with the debug log off.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT/build/win64/bin"
for b in scan_throughput queue_throughput settings_read net_bench; do
    echo "== $b"
    "$ROOT/build/win64/wine-run.sh" "./$b.exe" || echo "($b: goal missed or failed, exit $?)"
done
