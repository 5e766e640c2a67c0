#!/usr/bin/env bash
# Makes the Windows installer from a built Windows tree, with wixl (msitools).
# Usage: scripts/msi.sh WINDOWS_BUILD_DIR OUT.msi
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 WINDOWS_BUILD_DIR OUT.msi}" && pwd)
out=${2:?usage: $0 WINDOWS_BUILD_DIR OUT.msi}
version=$(sed -n 's/^project(Ulvarconsole VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# wixl takes its files by names relative to where it runs.
cp "$build/app/Ulvarconsole.exe" "$build/app/Ulvarlog.exe" "$root/README.md" "$build/THIRD-PARTY-NOTICES.txt" \
  "$root/cmake/windows/Ulvarlog.conf" "$stage/"
setup_file=
if [[ -f $build/app/Ulvarsetup.exe ]]; then
  cp "$build/app/Ulvarsetup.exe" "$stage/"
  setup_file='<File Id="Ulvarsetup.exe" Source="Ulvarsetup.exe"/>'
fi
sed -e "s|@VERSION@|$version|g" -e "s|@SETUP_FILE@|            $setup_file|" \
  "$root/cmake/windows/Ulvarconsole.wxs.in" >"$stage/Ulvarconsole.wxs"
(cd "$stage" && wixl -a x64 -o Ulvarconsole.msi Ulvarconsole.wxs)
# What wixl has no elements for: the PATH entry, the event source key's removal, and the service's
# options file (only with the service, and kept).
while read -r query; do
  [[ -n $query ]] && msibuild "$stage/Ulvarconsole.msi" -q "$query"
done <"$root/cmake/windows/msi-tables.sql"
mv "$stage/Ulvarconsole.msi" "$out"
