#!/usr/bin/env bash
# Makes the packages under build/packages/: the Debian package (ulvarconsole_<version>_amd64.deb on
# amd64, and ulvarconsole-gtk_... when the setup dialogs are built), the Windows zip
# (Ulvarconsole-<version>-win64.zip) and the Windows installer (Ulvarconsole-<version>-win64.msi,
# scripts/msi.sh; tests/integrations/run.py installs it under wine).
#
# Usage: scripts/package.sh [--linux DIR] [--windows DIR] [--check]
#   By default both platforms are built for release in build/package/. --linux and --windows take
#   trees that are already configured and built instead (CI packs the trees it has just tested).
#   --check then checks what the packages hold and runs the packaged programs, the zip's under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux_dir=
windows_dir=
check=
while (($#)); do
  case $1 in
    --linux) linux_dir=${2:?--linux needs a build directory}; shift 2 ;;
    --windows) windows_dir=${2:?--windows needs a build directory}; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "usage: $0 [--linux DIR] [--windows DIR] [--check]" >&2; exit 2 ;;
  esac
done

# --check runs the zip's program under wine, which only the test set-up brings.
scripts/setup.sh "$([[ -n $check ]] && echo test || echo package)"

version=$(sed -n 's/^project(Ulvarconsole VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
out=$root/build/packages

build() {  # dir, "own" for a tree of this script (configured here) or "given", cmake arguments...
  local dir=$1 own=$2; shift 2
  echo "== build: $dir"
  # A given tree is only brought up to date: nothing to do when it was just built and tested.
  if [[ $own == own ]]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVAR_TESTS=OFF "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$(nproc)"
}
if [[ -n $linux_dir ]]; then
  build "$linux_dir" given
else
  linux_dir=build/package/linux
  build "$linux_dir" own
fi
if [[ -n $windows_dir ]]; then
  build "$windows_dir" given
else
  windows_dir=build/package/win
  build "$windows_dir" own -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Toolchain-mingw-w64.cmake"
fi

pack() {  # build dir, file name pattern of what it makes
  local dir=$1 pattern=$2 log
  log=$(mktemp)
  rm -f "$dir"/packages/$pattern
  if ! (cd "$dir" && cpack --config CPackConfig.cmake) >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; exit 1
  fi
  rm -f "$log"
  cp "$dir"/packages/$pattern "$out"/
}
rm -rf "$out"
mkdir -p "$out"
echo "== packages"
pack "$linux_dir" '*.deb'
pack "$windows_dir" '*.zip'
scripts/msi.sh "$windows_dir" "$out/Ulvarconsole-${version}-win64.msi"
(cd "$out" && ls -l)

[[ -n $check ]] || exit 0

# ---- checks: what the packages hold, and the packaged programs run ----
echo "== check: packages"
arch=$(dpkg --print-architecture)
deb=$out/ulvarconsole_${version}_${arch}.deb
gtk_deb=$out/ulvarconsole-gtk_${version}_${arch}.deb
zip=$out/Ulvarconsole-${version}-win64.zip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Files of a Debian package, one path a line, without the leading "./" and without folders.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }

# Every path in Required must be listed, and nothing outside Required and Allowed.
check_list() {  # what, listing file, "required paths", "allowed paths"
  local what=$1 listing=$2 path known
  known=" $(echo $3 $4) "
  for path in $3; do grep -qxF "$path" "$listing" || fail "$what: $path is missing"; done
  while read -r path; do
    [[ $known == *" $path "* ]] || fail "$what: $path should not be there"
  done <"$listing"
}

[[ -f $deb ]] || fail "no $deb"
[[ -f $zip ]] || fail "no $zip"
msi=$out/Ulvarconsole-${version}-win64.msi
[[ -f $msi ]] || fail "no $msi"
((failures == 0)) || exit 1

deb_files "$deb" >"$work/deb.list"
check_list "$(basename "$deb")" "$work/deb.list" \
  "usr/bin/Ulvarconsole usr/bin/Ulvarlog usr/share/man/man1/Ulvarconsole.1.gz usr/share/man/man1/Ulvarlog.1.gz
   usr/share/doc/ulvarconsole/README.md usr/share/doc/ulvarconsole/changelog.gz usr/share/doc/ulvarconsole/copyright
   lib/systemd/system/ulvarlog@.service usr/lib/sysusers.d/ulvarconsole.conf etc/ulvarconsole/example.conf" ""
[[ $(dpkg-deb -f "$deb" Package) == ulvarconsole ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
# Computed from the binary: the C and C++ run times with their least versions.
[[ $depends == *"libc6 (>="* && $depends == *"libstdc++6 (>="* ]] || fail "Depends not computed: '$depends'"
[[ $depends != *gtk* ]] || fail "the console package depends on GTK: '$depends'"
for program in Ulvarconsole Ulvarlog; do
  mode=$(dpkg-deb -c "$deb" | awk -v path="./usr/bin/$program" '$6 == path { print $1 }')
  [[ $mode == -rwxr-xr-x ]] || fail "usr/bin/$program has mode $mode"
done
# The logger service: the example options stay the admin's on upgrades, the user is made on install.
dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/ulvarconsole/example.conf ||
  fail "/etc/ulvarconsole/example.conf is not a conffile"
dpkg-deb -I "$deb" postinst | grep -q 'systemd-sysusers ulvarconsole.conf' || fail "postinst makes no user"

# The setup dialogs go wherever the trees built them: a target built but not packaged fails here.
gtk_files=
[[ -f $linux_dir/app/Ulvarsetup ]] && gtk_files+=" usr/bin/Ulvarsetup usr/share/man/man1/Ulvarsetup.1.gz"
[[ -f $linux_dir/app/ulvar-gtk.so ]] && gtk_files+=" usr/lib/ulvarconsole/ulvar-gtk.so"
if [[ -n $gtk_files && ! -f $gtk_deb ]]; then
  fail "no $(basename "$gtk_deb"), though the setup dialogs are built"
elif [[ -f $gtk_deb ]]; then
  deb_files "$gtk_deb" >"$work/gtk.list"
  check_list "$(basename "$gtk_deb")" "$work/gtk.list" \
    "$gtk_files usr/share/doc/ulvarconsole-gtk/changelog.gz usr/share/doc/ulvarconsole-gtk/copyright" ""
  depends=$(dpkg-deb -f "$gtk_deb" Depends)
  [[ $depends == *"ulvarconsole (= $version)"* ]] || fail "ulvarconsole-gtk Depends: '$depends'"
  if [[ $gtk_files == *ulvar-gtk.so* && $depends != *libgtk-3-0* ]]; then
    fail "ulvarconsole-gtk Depends lacks GTK: '$depends'"
  fi
fi

cmake -E tar tf "$zip" | grep -v '/$' | sort >"$work/zip.list"
top=Ulvarconsole-${version}-win64
zip_files="$top/Ulvarconsole.exe $top/Ulvarlog.exe $top/README.md $top/THIRD-PARTY-NOTICES.txt"
[[ -f $windows_dir/app/Ulvarsetup.exe ]] && zip_files+=" $top/Ulvarsetup.exe"
check_list "$(basename "$zip")" "$work/zip.list" "$zip_files" ""

# The installer: the programs of the zip and its notices, the example options of the service, nothing else.
msiinfo export "$msi" File | awk -F'\t' 'NR > 3 { print $3 }' | sed 's/.*|//' | sort >"$work/msi.list"
check_list "$(basename "$msi")" "$work/msi.list" \
  "Ulvarconsole.exe Ulvarlog.exe README.md THIRD-PARTY-NOTICES.txt Ulvarlog.conf $([[ -f $windows_dir/app/Ulvarsetup.exe ]] && echo Ulvarsetup.exe)" ""
msiinfo export "$msi" Environment | grep -q 'PATH' || fail "the installer puts nothing on the PATH"

# The test trees build a stand-in D2XX library (and put the Windows one beside the program); a
# package holding it would shadow the maker's library on the user's machine.
if grep -i ftd2xx "$work"/*.list; then fail "a stand-in D2XX library is packaged"; fi

# Debian's own checks of both packages: no error and no warning.
lintian --fail-on error,warning "$deb" $([[ -f $gtk_deb ]] && echo "$gtk_deb") || fail "lintian"

# The manual pages: no roff warnings, and each renders from its package.
mkdir "$work/deb" "$work/zip"
for package in "$deb" $([[ -f $gtk_deb ]] && echo "$gtk_deb"); do dpkg-deb -x "$package" "$work/deb"; done
for page in docs/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || fail "$page: roff warnings: $warnings"
  # Every program the tree built goes with its page.
  [[ -f $linux_dir/app/$(basename "$page" .1) ]] || continue
  packaged=$work/deb/usr/share/man/man1/$(basename "$page").gz
  if [[ ! -f $packaged ]]; then
    fail "$page is not packaged"
  elif MANWIDTH=80 man -l "$packaged" 2>&1 >/dev/null | grep .; then
    fail "man reports errors in $page"
  fi
done
MANWIDTH=80 man -l "$work/deb/usr/share/man/man1/Ulvarconsole.1.gz" 2>&1 >"$work/man.txt" |
  grep . && fail "man reports errors"
for word in /COM= /TCP= /USB= /file= /format= /nolog /help ULVAR_COM_DIR /dev/serial/by-id dialout "EXIT STATUS"; do
  grep -qF -- "$word" "$work/man.txt" || fail "the manual page does not mention $word"
done
MANWIDTH=80 man -l "$work/deb/usr/share/man/man1/Ulvarlog.1.gz" 2>&1 >"$work/logman.txt" |
  grep . && fail "man reports errors for Ulvarlog"
for word in /every= /file= /format= /header= /replace /name= /options= /decimal=region /etc/ulvarconsole \
  ulvarlog@ journalctl "EXIT STATUS"; do
  grep -qF -- "$word" "$work/logman.txt" || fail "the logger's manual page does not mention $word"
done

# The programs as packaged: the help, byte for byte the same from both.
# Nothing of the build tree may stay on the library search path of an installed program.
if readelf -d "$work/deb/usr/bin/Ulvarconsole" | grep -E 'R(UN)?PATH'; then
  fail "usr/bin/Ulvarconsole keeps a run path"
fi
"$work/deb/usr/bin/Ulvarconsole" '/?' >"$work/help.linux" || fail "packaged Ulvarconsole /? failed"
grep -q 'Ulvarconsole /COM=1 /nolog' "$work/help.linux" || fail "packaged Ulvarconsole printed no help"
if readelf -d "$work/deb/usr/bin/Ulvarlog" | grep -E 'R(UN)?PATH'; then fail "usr/bin/Ulvarlog keeps a run path"; fi
"$work/deb/usr/bin/Ulvarlog" '/?' >"$work/loghelp.linux" || fail "packaged Ulvarlog /? failed"
grep -q '/every=SECONDS' "$work/loghelp.linux" || fail "packaged Ulvarlog printed no help"
# The zip's programs must start with nothing but what Windows has: no MinGW run-time DLLs.
(cd "$work/zip" && cmake -E tar xf "$zip")
for exe in "$work/zip/$top"/*.exe; do
  if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: *lib'; then
    fail "$(basename "$exe") needs MinGW DLLs"
  fi
  # The version resource (its texts are UTF-16) that the file's properties and inventory tools show.
  strings -el "$exe" | grep -qx "$version" && strings -el "$exe" | grep -qx Ulvarconsole ||
    fail "$(basename "$exe") has no version resource"
done
# The logger gets the shutdown event only while user32 is not loaded: it must not import it.
if x86_64-w64-mingw32-objdump -p "$work/zip/$top/Ulvarlog.exe" | grep -i 'DLL Name: *user32'; then
  fail "Ulvarlog.exe imports user32.dll"
fi
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
(cd "$work" && wine "$work/zip/$top/Ulvarconsole.exe" '/?' >"$work/help.windows" 2>/dev/null) ||
  fail "Ulvarconsole.exe /? failed under wine"
cmp -s "$work/help.linux" "$work/help.windows" || fail "the zip's program prints another help than the Debian one"
(cd "$work" && wine "$work/zip/$top/Ulvarlog.exe" '/?' >"$work/loghelp.windows" 2>/dev/null) ||
  fail "Ulvarlog.exe /? failed under wine"
# The same text; Windows ends its lines with CR LF.
tr -d '\r' <"$work/loghelp.windows" | cmp -s "$work/loghelp.linux" - ||
  fail "the zip's logger prints another help than the Debian one"

if ((failures)); then
  echo "package check: $failures failure(s)"
  exit 1
fi
echo "package check: passed"
