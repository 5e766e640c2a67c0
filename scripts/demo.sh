#!/usr/bin/env bash
# Sets up, builds the Linux program and the thermometer simulator, and shows the main job with no
# device at hand: a measurement on a simulated COM port, a record file appended twice, a scan of all
# COM ports, and a measurement over TCP.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVAR_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target Ulvarconsole thermosim

program=build/demo/app/Ulvarconsole
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT

# Simulated thermometers: COM3 sends "+023.5C" every 200 ms, COM7 answers in a scan reply form,
# and one listens on a free TCP port.
build/demo/tools/thermosim/thermosim --period 200 \
  --pty "$work/com3" \
  --pty "$work/com7" --mode b1e1 --value +21,7 \
  --tcp 0 --value -004.5 >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 50); do grep -q ready "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^tcp 127\.0\.0\.1://p' "$work/sim.log")
export ULVAR_COM_DIR=$work  # COM numbers map to $ULVAR_COM_DIR/comN

run() { echo; echo "\$ Ulvarconsole $*"; (cd "$work" && "$OLDPWD/$program" "$@"); }
run /COM=3 "/file={DATETIME(YYYYMMDD)}.txt"
run /COM=3 /nolog "/file={DATETIME(YYYYMMDD)}.txt"
echo; echo "Record file $(cd "$work" && ls ./*.txt):"; cat "$work"/*.txt
echo; echo "# The scan lists ports whose device answers in a reply form (COM7 here; COM3 only sends readings)."
run /COM
run "/TCP=127.0.0.1:$port" /nolog
