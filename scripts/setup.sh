#!/usr/bin/env bash
# Installs the Debian packages the project needs; skips what is present.
# Usage: scripts/setup.sh [build|fuzz|package|test]
#   fuzz adds clang with libFuzzer; package the cross compiler and the packaging tools; test adds all
#   of these, wine and the test tools.
set -euo pipefail
mode=${1:-test}

# libgtk-3-dev: the Linux dialog module (the build leaves it out when GTK is missing).
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libasio-dev libgtk-3-dev locales)
if [[ $mode == fuzz || $mode == test ]]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [[ $mode == test ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64 wine clang-format python3-serial)
  # The dialogs' tests and pictures: a display server, a window manager for the frames, a screen
  # grabber with its window finder, and keys sent from outside the programs (XTEST) to the dialogs
  # and to the documentation's examples; wine's own fonts for the symbols of its caption buttons.
  packages+=(xvfb openbox imagemagick x11-utils xdotool fonts-wine)
fi
# Packages: dpkg-shlibdeps and file (Debian dependencies), the cross compiler for the zip; the
# package checks (test) use lintian, man and groff.
if [[ $mode == package || $mode == test ]]; then
  packages+=(dpkg-dev file g++-mingw-w64-x86-64-posix man-db groff-base lintian)
fi

# Two scripts set up at once (a test run beside a fuzz run) take turns: the second then finds the
# packages installed, and the package manager is never asked twice at the same time.
exec 9>"${TMPDIR:-/tmp}/ulvar-setup.lock"
flock 9

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # An install by anything else on the machine is waited for rather than failed on.
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
fi

if [[ $mode == test ]]; then
  # The locale tests format with a German locale (comma decimal mark, point grouping).
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    if [[ -f /etc/locale.gen ]] && ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
      echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
fi
