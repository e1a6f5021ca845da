#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (made on first use), quietly.
# WINEPREFIX may name another prefix; the default lies in the build tree, so each clone has its
# own and nothing is written to the home directory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Made once, under a lock, since ctest starts many programs at the same time.
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
