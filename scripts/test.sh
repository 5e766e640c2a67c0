#!/usr/bin/env bash
# Sets up, builds Linux and Windows, and runs every test:
#   native, native under AddressSanitizer+UndefinedBehaviorSanitizer, the threaded suites under
#   ThreadSanitizer, the Windows build under wine, and a short pass of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/setup.sh test

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DULVAR_WERROR=ON "$@" >/dev/null
}

echo "== build: Windows (mingw-w64)"
configure build/win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw-w64.cmake"
cmake --build build/win -j "$jobs"

echo "== build: Linux"
configure build/native -DULVAR_WIN_BUILD_DIR="$root/build/win"
cmake --build build/native -j "$jobs"

echo "== build: Linux, AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DULVAR_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j "$jobs"

echo "== build: Linux, ThreadSanitizer (threaded suites)"
configure build/tsan -DULVAR_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug "-DULVAR_TEST_SUITES=core;platform;comm;device;logger;app"
cmake --build build/tsan -j "$jobs"

# One wine prefix for the whole run, kept warm by a persistent wineserver.
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
if [[ ! -d $WINEPREFIX ]]; then wineboot -i >/dev/null 2>&1 || true; fi
if [[ -z ${DISPLAY:-} ]] && ! wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics >/dev/null 2>&1; then
  # Without a display, wine makes windows (the tests' stand-in terminal window) only with its null
  # graphics driver, which a fresh wine server then picks up.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
fi
wineserver -p >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
run_ctest() {  # dir, label
  echo "== test: $2"
  # Most tests wait on devices and timers rather than the CPU, so run more of them than cores.
  # A failed test runs once more before it counts: the Windows end-to-end tests share one wine
  # server, which has been seen to go away under full load, failing whichever wine runs were in flight.
  (cd "$1" && ctest --output-on-failure --timeout 600 -j "$((jobs * 3))" --repeat until-pass:2 |
     grep -vE '^ +Start |Passed +[0-9.]+ sec$'
   exit "${PIPESTATUS[0]}") || status=1
}
# The native build also runs the Windows executables end to end; there a missing one is a failure.
ULVAR_REQUIRE_WINDOWS=1 run_ctest build/native "Linux (and the Windows program end to end)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan "Linux ASan+UBSan"
TSAN_OPTIONS=halt_on_error=1 run_ctest build/tsan "Linux TSan"
run_ctest build/win "Windows under wine"

# The logger feeding the tools people use (systemd's checks, the metrics exporter, the MQTT broker,
# CSV and JSON readers, gnuplot), each real tool started on 127.0.0.1 by the script itself.
echo "== integrations"
/usr/bin/python3 tests/integrations/run.py --build build/native || status=1

echo "== fuzz: every target for a few seconds"
scripts/fuzz.sh 5 || status=1

# The Debian package and the Windows zip of the trees tested above, their contents checked and the
# packaged programs run (the zip's under wine).
echo "== packages"
scripts/package.sh --linux build/native --windows build/win --check || status=1

if ((status)); then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
