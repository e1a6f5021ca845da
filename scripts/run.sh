#!/usr/bin/env bash
# Builds every program a user runs (the application and the tools, target `programs`) with the
# release preset and starts the application with the given words, in the folder it was called
# from. Without a display it starts inside a virtual display (Xvfb), says so, and
# `--screenshot FILE` saves a picture of the window and ends it.
# KV_PRESET chooses another preset (the script's own test uses the dev build).
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${KV_PRESET:-release}
cd "$root"
scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --target programs
bin=build/$preset
echo "The programs (paths from $root):"
for f in "$bin"/app/pumpstation "$bin"/tools/*; do
  if [ -f "$f" ] && [ -x "$f" ]; then echo "  $f"; fi
done
app=$root/$bin/app/pumpstation
cd "$here"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot=no
  for word in "$@"; do [ "$word" = "--screenshot" ] && shot=yes; done
  echo "No display: the window runs inside a virtual display (Xvfb) that nobody can see."
  if [ "$shot" = yes ]; then
    echo "It ends once the picture is saved."
  else
    echo "End it with Ctrl+C. To see it, run: scripts/run.sh --screenshot window.png"
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$@"
fi
exec "$app" "$@"
