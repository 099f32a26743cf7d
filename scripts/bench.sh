#!/bin/bash
# Runs the benchmarks with the debug log off; sets up and builds only when no build exists yet.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/win64/bin"
BENCHES=(scan_throughput queue_throughput settings_read net_bench)
missing=0
for b in "${BENCHES[@]}"; do [ -f "$BIN/$b.exe" ] || missing=1; done
[ -f "$ROOT/build/win64/wineprefix/.kel-ready" ] || missing=1
if [ $missing -eq 1 ]; then
    "$ROOT/scripts/setup.sh" --main
    cmake --build "$ROOT/build/win64" -j "${KEL_JOBS:-$(nproc)}" --target "${BENCHES[@]}"
fi
cd "$BIN"

# The machine's load beside each benchmark: other work on the processors slows the threaded rows more than
# the single-threaded references they are measured beside. On a virtual machine the hypervisor can also
# run other guests on our processors: the share of processor time it took (the "steal" column of
# /proc/stat) tells a slow run of a busy host from a slow driver.
cpu_times() { awk '/^cpu /{print $2+$3+$4+$7+$8, $9}' /proc/stat 2>/dev/null || echo "0 0"; }
load() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?"; }
echo "processors: $(nproc)"
status=0
for b in "${BENCHES[@]}"; do
    echo "== $b (load before: $(load))"
    read -r busy0 steal0 < <(cpu_times)
    rc=0
    "$ROOT/build/win64/wine-run.sh" "./$b.exe" || rc=$?
    [ $rc -eq 0 ] || { echo "($b: goal missed or failed, exit $rc)"; status=1; }
    read -r busy1 steal1 < <(cpu_times)
    busy=$((busy1 - busy0)) steal=$((steal1 - steal0))
    echo "(load after $b: $(load))"
    if [ $((busy + steal)) -gt 0 ]; then
        echo "(processor time taken by the hypervisor during $b: $((100 * steal / (busy + steal)))% of the busy time)"
    fi
done
exit $status
