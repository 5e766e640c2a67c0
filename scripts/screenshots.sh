#!/usr/bin/env bash
# Pictures of the setup dialogs on both systems: the GTK views on Linux and the Win32 views under
# wine, each shown by Ulvarsetup on a display of the script's own (Xvfb) and captured with
# ImageMagick's import into docs/images/.
# Usage: scripts/screenshots.sh   (sets up and builds what it needs first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/docs/images
mkdir -p "$out"

scripts/setup.sh test
export CCACHE_BASEDIR=$root
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/native -G Ninja "${launcher[@]}" >/dev/null
cmake --build build/native --target Ulvarsetup ulvar_gtk
cmake -S . -B build/win -G Ninja "${launcher[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw-w64.cmake" >/dev/null
cmake --build build/win --target Ulvarsetup.exe

# A display of our own, from 150 up, clear of those people and the tests use.
display=""
for n in $(seq 150 400); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r display <"$fifo" || true
  rm -f "$fifo"
  [[ -n $display ]] && break
  wait "$xvfb" 2>/dev/null || true
done
[[ -n $display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
# A small window manager draws the GTK windows' frames; wine, in a prefix of its own that draws on
# this display, draws the frames of its windows itself, as Windows would.
# Its default theme, without the grip bar it puts under resizable windows.
wmdir=$(mktemp -d)
mkdir -p "$wmdir/themes/Ulvar/openbox-3"
sed 's/^window\.handle\.width:.*/window.handle.width: 0/' /usr/share/themes/Clearlooks/openbox-3/themerc \
  >"$wmdir/themes/Ulvar/openbox-3/themerc"
sed 's|<name>Clearlooks</name>|<name>Ulvar</name>|' /etc/xdg/openbox/rc.xml >"$wmdir/rc.xml"
XDG_DATA_HOME=$wmdir openbox --config-file "$wmdir/rc.xml" >/dev/null 2>&1 &
wm=$!
export WINEPREFIX=$root/build/wineprefix-screenshots WINEDEBUG=-all
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  kill "$wm" "$xvfb" 2>/dev/null || true
  rm -rf "$wmdir"
}
trap cleanup EXIT
if [[ ! -d $WINEPREFIX ]]; then wineboot -i >/dev/null 2>&1 || true; fi
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
# The symbols of the caption buttons; this wine does not look in its own font folder.
cp -n /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
wineserver -w

# No accessibility bus or settings daemon on this display.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# shoot FILE TITLE COMMAND...: starts the program, waits for its window, captures it, ends it.
shoot() {
  local file=$1 title=$2
  shift 2
  "$@" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  local id=""
  for _ in $(seq 1 300); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | tail -n 1 || true)
    [[ -n $id ]] && break
    sleep 0.1
  done
  if [[ -z $id ]]; then
    echo "no window \"$title\" appeared for $file" >&2
    return 1
  fi
  sleep 2  # let it draw
  import -frame -window "$id" "$out/$file"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/$file"
}

linux=build/native/app/Ulvarsetup
windows=(wine build/win/app/Ulvarsetup.exe)
# The strings of the README's examples beside the pictures, so that each picture shows its example.
tcp="provider=TCP_CLIENT;host=192.168.1.254;port=10001"
usb="provider=FTD_USB;serial_number=A1B2C3;baudrate=9600"

shoot tcp-linux.png "Nastavení TCP" "$linux" "$tcp"
shoot connection-string-linux.png "Connection string dialog" "$linux"
shoot ftdi-linux.png "fFTDIdialog" "$linux" "$usb"
shoot tcp-windows.png "Nastavení TCP" "${windows[@]}" "$tcp"
shoot connection-string-windows.png "Connection string dialog" "${windows[@]}"
shoot ftdi-windows.png "fFTDIdialog" "${windows[@]}" "$usb"
