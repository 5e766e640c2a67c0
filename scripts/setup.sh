#!/usr/bin/env bash
# Installs the Debian packages the project needs; skips what is present.
# Usage: scripts/setup.sh [build|fuzz|package|test]
#   fuzz adds clang with libFuzzer; package the cross compiler and the packaging tools; test adds all
#   of these, wine and the test tools.
set -euo pipefail
mode=${1:-test}

# libgtk-3-dev: the Linux dialog module (the build leaves it out when GTK is missing).
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libasio-dev libgtk-3-dev locales)
# The logger's HTTP exporter: the server library's package, and dpkg-source to unpack its whole
# header-only source (see below). The logger's MQTT output: the client library, whose source the
# Windows build compiles in the same version (see below).
packages+=(libcpp-httplib-dev libmosquitto-dev dpkg-dev)
if [[ $mode == fuzz || $mode == test ]]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [[ $mode == test ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64 wine clang-format python3-serial)
  # The dialogs' tests and pictures: a display server, a window manager for the frames, a screen
  # grabber with its window finder, and keys sent from outside the programs (XTEST) to the dialogs
  # and to the documentation's examples; wine's own fonts for the symbols of its caption buttons.
  packages+=(xvfb openbox imagemagick x11-utils xdotool fonts-wine)
  # The logger's integrations, each tested against the real tool: the metrics exporter's text files,
  # the MQTT broker and its clients, the plot of a log, and the service unit's checker.
  packages+=(prometheus-node-exporter mosquitto mosquitto-clients gnuplot-nox systemd)
  # The compiler cache of the test command's four build trees.
  packages+=(ccache)
  # The logger's own HTTP exporter: a real Prometheus server and its checker, and a headless browser
  # for the live page.
  packages+=(prometheus chromium python3-websocket)
  # The network outputs' peers: time-series databases that take the line protocol, and the tools
  # that make a test certificate authority and ask a database what it holds.
  packages+=(influxdb victoria-metrics openssl curl)
fi
# Packages: dpkg-shlibdeps and file (Debian dependencies), the cross compiler for the zip; the
# package checks (test) use lintian, man and groff.
if [[ $mode == package || $mode == test ]]; then
  packages+=(dpkg-dev file g++-mingw-w64-x86-64-posix man-db groff-base lintian)
fi
# The Windows installer (.msi), built with wixl; also for the installer's test under wine.
if [[ $mode == package || $mode == test ]]; then packages+=(msitools wixl); fi

# Two scripts set up at once (a test run beside a fuzz run) take turns: the second then finds the
# packages installed, and the package manager is never asked twice at the same time.
exec 9>"${TMPDIR:-/tmp}/ulvar-setup.lock"
flock 9

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  # An install by anything else on the machine is waited for rather than failed on.
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  # The exporter and the broker are packaged as services that start on install; the tests start
  # their own on 127.0.0.1, so nothing else may listen. A policy that forbids starting services holds
  # for the install (one already in place, as in containers, is left as it is).
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=1
  fi
  install_status=0
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}" || install_status=$?
  [[ -z $own_policy ]] || "${sudo_cmd[@]}" rm -f "$policy"
  ((install_status == 0)) || exit $install_status
fi
# Nor do they start with the machine (a booted systemd only; elsewhere nothing starts them).
if [[ $mode == test && -d /run/systemd/system ]]; then
  for service in prometheus-node-exporter mosquitto prometheus influxdb victoria-metrics; do
    if systemctl is-enabled --quiet "$service" 2>/dev/null || systemctl is-active --quiet "$service"; then
      "${sudo_cmd[@]}" systemctl disable --now "$service"
    fi
  done
fi

if [[ $mode == test ]]; then
  # The locale tests format with a German locale (comma decimal mark, point grouping).
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [[ -f /etc/locale.gen ]] && ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
      echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
fi

# Debian source packages are fetched into a scratch folder with a source list of their own, so the
# machine's apt configuration needs no deb-src line.
work=
fetch_source() { # package=version: unpacks it, Debian's patches applied, into $work
  if [[ -z $work ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian bookworm main\n' "$keyring" >"$work/sources.list"
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian-security bookworm-security main\n' "$keyring" \
      >>"$work/sources.list"
  fi
  local apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o DPkg::Lock::Timeout=600)
  [[ -f $work/updated ]] || { apt-get "${apt_options[@]}" update >/dev/null && touch "$work/updated"; }
  (cd "$work" && apt-get "${apt_options[@]}" source "$1" >/dev/null 2>&1)
}

# The HTTP server library header-only, as both builds use it: Debian's -dev package splits it into
# declarations and a shared library (with TLS) that the Windows build cannot link, so the same
# version's source package, with Debian's patches applied, is unpacked here once.
httplib_version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
httplib_dir=/usr/local/src/ulvar-cpp-httplib
if [[ ! -f $httplib_dir/$httplib_version/httplib.h ]]; then
  fetch_source "cpp-httplib=$httplib_version"
  "${sudo_cmd[@]}" mkdir -p "$httplib_dir/$httplib_version"
  "${sudo_cmd[@]}" cp "$work"/cpp-httplib-*/httplib.h "$work"/cpp-httplib-*/LICENSE "$httplib_dir/$httplib_version/"
  "${sudo_cmd[@]}" ln -sfn "$httplib_version" "$httplib_dir/current"
fi

# The MQTT client library for the Windows build, which compiles it from the source of the version
# Linux links: only what the client library's sources include (its sources and headers, the public
# headers, the shared config.h and the bundled list macros), beside the licence files.
mosquitto_version=$(dpkg-query -W -f='${Version}' libmosquitto-dev)
mosquitto_dir=/usr/local/src/ulvar-mosquitto
if [[ ! -d $mosquitto_dir/$mosquitto_version ]]; then
  fetch_source "mosquitto=$mosquitto_version"
  source_dir=$(echo "$work"/mosquitto-*/)
  staging=$work/ulvar-mosquitto
  mkdir -p "$staging/lib" "$staging/include" "$staging/deps"
  cp "$source_dir"/lib/*.[ch] "$staging/lib/"
  cp "$source_dir"/include/{mosquitto.h,mqtt_protocol.h} "$staging/include/"
  cp "$source_dir"/deps/{uthash.h,utlist.h} "$staging/deps/"
  cp "$source_dir"/{config.h,LICENSE.txt,edl-v10,epl-v20} "$source_dir/debian/copyright" "$staging/"
  # Renamed into place once whole, so an interrupted copy is redone rather than taken as present.
  "${sudo_cmd[@]}" mkdir -p "$mosquitto_dir"
  "${sudo_cmd[@]}" rm -rf "$mosquitto_dir/.$mosquitto_version"
  "${sudo_cmd[@]}" cp -r "$staging" "$mosquitto_dir/.$mosquitto_version"
  "${sudo_cmd[@]}" mv -T "$mosquitto_dir/.$mosquitto_version" "$mosquitto_dir/$mosquitto_version"
  "${sudo_cmd[@]}" ln -sfn "$mosquitto_version" "$mosquitto_dir/current"
fi
