#!/bin/sh
# Runs a Windows executable under wine quietly; ctest uses it as the cross-compiling emulator.
export WINEDEBUG=${WINEDEBUG:--all}
# Wine keeps the user's regional settings in the prefix's registry and rewrites them whenever a
# process starts in another locale, so a run in a locale of its own has the prefix to itself while
# runs in the plain locale share it.
prefix=${WINEPREFIX:-$HOME/.wine}
case ${LC_ALL:-${LANG:-C}} in
  C | C.* | POSIX) mode=--shared ;;
  *) mode=--exclusive ;;
esac
mkdir -p "$prefix"
# --close: wine's server, started by the first run, must not inherit (and so keep) the lock.
exec flock "$mode" --close "$prefix/.ulvar-locale.lock" wine "$@"
