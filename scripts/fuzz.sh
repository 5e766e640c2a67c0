#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (clang's libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60) from its seeds, printing one
# line per target:
#   NAME: N runs, M findings
# A finding's input is kept in build/fuzz/findings/NAME/ and its report in build/fuzz/logs/NAME.log;
# the exit code is 1 when any target had one. What the runs add to the corpus stays in
# build/fuzz/corpus/NAME/, so later runs on this machine start from there.
# Usage: scripts/fuzz.sh [SECONDS]      (FUZZ_TARGETS="line ipv4" runs only those targets)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

scripts/setup.sh fuzz

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DULVAR_WERROR=ON -DULVAR_FUZZ=ON -DULVAR_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

status=0
for exe in "$build"/fuzz-targets/fuzz_*; do
  name=${exe##*/fuzz_}
  if [[ -n ${FUZZ_TARGETS:-} && " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings" "${log%/*}"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$findings/")
  [[ -f tests/fuzz/dict/$name.dict ]] && args+=(-dict="tests/fuzz/dict/$name.dict")
  stamp=$(mktemp)
  rc=0
  "$exe" "${args[@]}" "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  kept=$(find "$findings" -type f -newer "$stamp" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
         -o -name 'oom-*' \) | sort)
  rm -f "$stamp"
  count=$(grep -c . <<<"$kept" || true)
  # A target that failed without leaving an input (it could not start, say) is a finding too.
  if ((rc != 0 && count == 0)); then count=1; fi
  echo "$name: ${runs:-0} runs, $count findings"
  if ((count > 0)); then
    status=1
    [[ -n $kept ]] && sed 's/^/  input: /' <<<"$kept"
    echo "  report: $log"
  fi
done
exit $status
