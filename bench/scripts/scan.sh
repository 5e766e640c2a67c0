#!/usr/bin/env bash
# The COM port scan's time, CPU time and peak memory, with no ports and with 16 simulated ports.
# Usage: bench/scripts/scan.sh [build directory, default build/native]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/native}
program=$build/app/Ulvarconsole
sim=$build/tools/thermosim/thermosim
work=$(mktemp -d)
trap 'kill $simpid 2>/dev/null || true; rm -rf "$work"' EXIT
simpid=

measure() {  # label
  local out
  out=$( { /usr/bin/time -f "%e %U %S %M" env ULVAR_COM_DIR="$work" "$program" /COM /nolog >"$work/out.txt"; } 2>&1 )
  read -r wall user sys rss <<<"$out"
  local found
  found=$(grep -c '^COM' "$work/out.txt" || true)
  awk -v l="$1" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$found" 'BEGIN {
    printf "%-16s wall %.3f s (%+.0f ms beyond the 10 s time-out)  cpu %.3f s  peak %.1f MB  ports found %d\n",
           l, w, (w - 10) * 1000, u + s, r / 1024, f }'
}

measure "no ports"
args=()
for n in $(seq 1 16); do args+=(--pty "$work/com$n"); done
"$sim" --mode kavrine --period 100 "${args[@]}" >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 50); do grep -q ready "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
measure "16 ports"
