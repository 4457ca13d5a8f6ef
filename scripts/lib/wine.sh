# The project's private Wine prefix, sourced by scripts/setup, scripts/test and scripts/demo.
#
# Everything runs in build/wineprefix (or QZ_WINEPREFIX, for a second checkout's or a parallel
# run's own prefix), a win64 prefix, so that the 32-bit DLL runs under WOW64 as on a 64-bit
# Windows. The server's and wineboot's messages go to build/wine.log. Send a program's
# output to a file rather than a pipe: Wine's background processes may keep a pipe open.
# qz_wine_stop ends this prefix's server and nothing else. Starting and stopping are bounded in
# time, so that a hung Wine fails the caller instead of stalling it.
# shellcheck shell=bash

QZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QZ_WINE_LOG=$QZ_ROOT/build/wine.log
export WINEPREFIX=${QZ_WINEPREFIX:-$QZ_ROOT/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Keeps one server for the whole run: without it, system processes come and go between programs
# and the first program after a pause can wait for minutes. wineboot starts those processes now,
# with their output in the log, so that none of them holds on to a later program's output.
# A server that is already running for this prefix is used as it is. Exits 124 when wineboot
# did not finish within 300 s.
qz_wine_start() {
    mkdir -p "$WINEPREFIX"
    timeout -k 30 60 wineserver -p >>"$QZ_WINE_LOG" 2>&1 || true
    timeout -k 30 300 wineboot </dev/null >>"$QZ_WINE_LOG" 2>&1
}

# Not running is fine too.
qz_wine_stop() {
    timeout -k 10 60 wineserver -k >>"$QZ_WINE_LOG" 2>&1 || true
    timeout -k 10 60 wineserver -w >>"$QZ_WINE_LOG" 2>&1 || true
}

# Runs a Windows program in the prefix, never reading the terminal.
qz_wine() {
    wine "$@" </dev/null
}

# The Windows path (Z:\...) of a file or directory of this machine.
qz_winpath() {
    winepath -w "$1" 2>>"$QZ_WINE_LOG"
}
