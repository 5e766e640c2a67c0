#!/usr/bin/env bash
# How soon a measurement prints its value when the device sends a line every 200 ms.
# Usage: bench/scripts/measure.sh [build directory, default build/native] [runs, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/native}
runs=${2:-10}
work=$(mktemp -d)
trap 'kill $simpid 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/tools/thermosim/thermosim" --period 200 --pty "$work/com3" >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 50); do grep -q ready "$work/sim.log" 2>/dev/null && break; sleep 0.1; done

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  value=$(ULVAR_COM_DIR=$work "$build/app/Ulvarconsole" /COM=3 /nolog | tr -d '\r' | sed -n 2p)
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  sleep 0.$((RANDOM % 10))  # start at different points of the device's 200 ms period
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "value printed: $value"
echo "ms from start to the value, $runs runs: min $(head -1 <<<"$sorted")  median $(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted")  max $(tail -1 <<<"$sorted")"
