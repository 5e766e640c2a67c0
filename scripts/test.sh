#!/usr/bin/env bash
# Sets up, builds Linux and Windows, and runs every test:
#   native, native under AddressSanitizer+UndefinedBehaviorSanitizer, the threaded suites under
#   ThreadSanitizer, the Windows build under wine, and a short pass of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# Each phase is announced with the time since the start, so a slow one shows in the log.
phase() { echo "== $1 (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

scripts/setup.sh test

# A compiler cache shared by every clone of the user's: paths are taken relative to the clone and
# the build folder is left out of the key, so a clone elsewhere hits what another one compiled.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ulvar-ccache}
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DULVAR_WERROR=ON "${launcher[@]}" "$@" >/dev/null
}

# The Windows and Linux trees are built as released (the packages below are made of them), so
# the release build is held to the same warnings; Linux keeps its debugging information.
phase "build: Windows (mingw-w64)"
configure build/win -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw-w64.cmake"
cmake --build build/win -j "$jobs"

phase "build: Linux"
configure build/native -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
  -DULVAR_WIN_BUILD_DIR="$root/build/win"
cmake --build build/native -j "$jobs"

# The sanitizer trees build only their test suites and what those run (no benchmarks).
phase "build: Linux, AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DULVAR_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j "$jobs" --target ulvar_tests

phase "build: Linux, ThreadSanitizer (threaded suites)"
configure build/tsan -DULVAR_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug "-DULVAR_TEST_SUITES=core;platform;comm;device;logger;app"
cmake --build build/tsan -j "$jobs" --target ulvar_tests

# One wine prefix for the whole run, kept warm by a persistent wineserver.
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
if [[ ! -d $WINEPREFIX ]]; then wineboot -i >/dev/null 2>&1 || true; fi
if [[ -z ${DISPLAY:-} ]] && ! wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics >/dev/null 2>&1; then
  # Without a display, wine makes windows (the tests' stand-in terminal window) only with its null
  # graphics driver, which a fresh wine server then picks up.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
fi
# The wine commands above leave a server behind that ends a few seconds after its last client, and
# while it lives no persistent one can start (exit status 2). Without one, each server was started
# by whichever test's wine run came first, with that test's limits and its process group for the
# helpers (services, devices), and ended and was replaced under the other runs in flight.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
# Its own output goes to a file: on some ends it writes every object it holds (a hundred thousand lines).
wineserver -p >"$root/build/wineserver.log" 2>&1 ||
  { echo "wine's persistent server did not start (status $?)" >&2; exit 1; }
# wine-run.sh gives runs in other locales prefixes of their own beside this one, each with a server.
trap 'for p in "$WINEPREFIX" "$WINEPREFIX".*/; do WINEPREFIX=${p%/} wineserver -k >/dev/null 2>&1 || true; done' EXIT
# Its helpers, too, are started here: outside every test's process group and limits.
wine reg query 'HKCU\Software\Wine\Drivers' >/dev/null 2>&1 || true

status=0
run_ctest() {  # dir, label
  phase "test: $2"
  # Most tests wait on devices and timers rather than the CPU, so run more of them than cores.
  (cd "$1" && ctest --output-on-failure --timeout 600 -j "$((jobs * 3))" |
     grep -vE '^ +Start |Passed +[0-9.]+ sec$'
   exit "${PIPESTATUS[0]}") || status=1
}
# The native build also runs the Windows executables end to end; there a missing one is a failure.
ULVAR_REQUIRE_WINDOWS=1 run_ctest build/native "Linux (and the Windows program end to end)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan "Linux ASan+UBSan"
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" run_ctest build/tsan "Linux TSan"
run_ctest build/win "Windows under wine"

# The logger feeding the tools people use (systemd's checks, the metrics exporter, the MQTT broker,
# CSV and JSON readers, gnuplot), each real tool started on 127.0.0.1 by the script itself.
phase "integrations"
/usr/bin/python3 tests/integrations/run.py --build build/native || status=1

phase "fuzz: every target for a few seconds"
scripts/fuzz.sh 5 || status=1

# The Debian package and the Windows zip of the trees tested above, their contents checked and the
# packaged programs run (the zip's under wine).
phase "packages"
scripts/package.sh --linux build/native --windows build/win --check || status=1

phase "end"
if ((status)); then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
