#!/bin/bash
# Set up what is missing, build, and run the benchmarks with the debug log off.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT/build/win64/bin"

# On a virtual machine the hypervisor can run other guests on our processors: the share of processor time it
# took during a benchmark (the "steal" column of /proc/stat) tells a slow run of a busy host from a slow
# driver. The threaded scan rows feel it more than the single-threaded memcpy they are measured beside.
cpu_times() { awk '/^cpu /{print $2+$3+$4+$7+$8, $9}' /proc/stat 2>/dev/null || echo "0 0"; }
for b in scan_throughput queue_throughput settings_read net_bench; do
    echo "== $b"
    read -r busy0 steal0 < <(cpu_times)
    "$ROOT/build/win64/wine-run.sh" "./$b.exe" || echo "($b: goal missed or failed, exit $?)"
    read -r busy1 steal1 < <(cpu_times)
    busy=$((busy1 - busy0)) steal=$((steal1 - steal0))
    if [ $((busy + steal)) -gt 0 ]; then
        echo "(processor time taken by the hypervisor during $b: $((100 * steal / (busy + steal)))% of the busy time)"
    fi
done
