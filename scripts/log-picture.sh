#!/usr/bin/env bash
# Remakes docs/images/log.png: a day of two simulated thermometers, compressed into a few minutes,
# logged by Ulvarlog into a CSV file and drawn by gnuplot with docs/plot-log.gp.
# Usage: scripts/log-picture.sh [SECONDS]   (the length of the day, default 240; one round a second)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
day=${1:-240}

scripts/setup.sh test  # gnuplot comes with the test tools
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVAR_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target Ulvarlog thermosim

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/demo/tools/thermosim/thermosim --period 200 --tcp 0 --curve "8.5:19:$day" --tcp 0 --curve "17:27.5:$day" \
  >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" && break; sleep 0.1; done
mapfile -t ports < <(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
((${#ports[@]} == 2)) || { echo "the simulator did not start" >&2; exit 1; }

echo "logging a day of $day seconds"
LC_ALL=C build/demo/app/Ulvarlog /every=1 /file="$work/day.csv" \
  '/header=time,device,celsius{CHR($0A)}' \
  '/format={UTC(yyyy-mm-dd"T"hh":"nn":"ss"Z")},{DEVICE(csv)},{VALUE}{CHR($0A)}' \
  "/TCP=127.0.0.1:${ports[0]}" /name=outdoor "/TCP=127.0.0.1:${ports[1]}" /name=greenhouse &
pids+=($!)
sleep "$day"
kill "${pids[1]}"
wait "${pids[1]}" || true

mkdir -p docs/images
gnuplot -e "log='$work/day.csv'; devices='outdoor greenhouse'; picture='$root/docs/images/log.png'" docs/plot-log.gp
echo "docs/images/log.png: $(($(wc -l <"$work/day.csv") - 1)) records"
