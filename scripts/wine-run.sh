#!/bin/sh
# Runs a Windows executable under wine quietly; ctest uses it as the cross-compiling emulator.
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
