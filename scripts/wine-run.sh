#!/bin/sh
# Runs a Windows executable under wine quietly; ctest uses it as the cross-compiling emulator.
export WINEDEBUG=${WINEDEBUG:--all}
prefix=${WINEPREFIX:-$HOME/.wine}
locale=${LC_ALL:-${LANG:-C}}
case $locale in
  C | C.* | POSIX) ;;
  *)
    # Wine keeps the user's regional settings in the prefix's registry and rewrites them whenever a
    # process starts in another locale, under the feet of runs in the plain locale beside it. A run
    # in another locale therefore gets a prefix of its own: a copy of the plain prefix's registry,
    # with the plain prefix's drives and devices (so its COM port links, too).
    own="$prefix.$(printf %s "$locale" | tr -c 'A-Za-z0-9_.@-' _)"
    flock "$prefix.locales.lock" sh -e -c '
      prefix=$1 own=$2
      [ -f "$own/system.reg" ] && exit 0
      [ -f "$prefix/system.reg" ] || WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
      rm -rf "$own.new"
      mkdir -p "$own.new"
      for f in system.reg user.reg userdef.reg .update-timestamp; do
        [ ! -f "$prefix/$f" ] || cp "$prefix/$f" "$own.new/$f"
      done
      ln -s "$prefix/dosdevices" "$own.new/dosdevices"
      ln -s "$prefix/drive_c" "$own.new/drive_c"
      rm -rf "$own"
      mv "$own.new" "$own"' sh "$prefix" "$own" || { echo "wine-run.sh: cannot make $own" >&2; exit 1; }
    export WINEPREFIX="$own"
    # Its server is started here, in a session of its own, so that it is no test's child and not
    # in a test's process group; it ends a while after its last client.
    setsid -w wineserver -p 30 </dev/null >/dev/null 2>&1 || true
    ;;
esac
exec wine "$@"
