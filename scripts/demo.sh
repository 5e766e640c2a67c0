#!/usr/bin/env bash
# Sets up, builds the Linux program and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVAR_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)"
build/demo/app/Ulvarconsole
