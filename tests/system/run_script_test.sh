#!/usr/bin/env bash
# scripts/run.sh as a new user meets it on a machine without a display: it builds every program
# the README names, says where the window runs and how to end it, and --screenshot saves a
# picture of the window (relative to the folder it was called from) and ends.
# Usage: run_script_test.sh SOURCE_DIR PRESET
set -euo pipefail
src=$1
preset=$2
work=$(mktemp -d)
child=
cleanup() {
  [ -n "$child" ] && kill -TERM -- "-$child" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
unset DISPLAY WAYLAND_DISPLAY
# The window keeps its session in the settings store: a folder of this run's own.
export XDG_CONFIG_HOME=$work/config
export KV_PRESET=$preset

# With --screenshot: the picture is saved where the user stands, and the program ends with 0.
cd "$work"
"$src/scripts/run.sh" --screenshot window.png >out.txt 2>&1 || fail "run.sh exited with $?: $(cat out.txt)"
grep -q "No display: the window runs inside a virtual display (Xvfb)" out.txt ||
  fail "no word of the virtual display: $(cat out.txt)"
grep -q "saved a picture of the window to window.png" out.txt || fail "no word of the picture"
[ -s window.png ] || fail "no picture saved in the calling folder"
[ "$(head -c 8 window.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "window.png is not a PNG"
# The PNG's width and height (bytes 17-24) are the window's client area and bars: about 768x477.
dims=$(od -An -tu4 -j16 -N8 --endian=big window.png)
read -r width height <<<"$dims"
{ [ "$width" -gt 700 ] && [ "$width" -le 768 ] && [ "$height" -gt 400 ] && [ "$height" -le 477 ]; } ||
  fail "picture is ${width}x${height}"

# Every program the README places under build/release is built, and run.sh lists it.
mapfile -t programs < <(grep -oE 'build/release/(app|tools)/[a-z0-9_]+' "$src/README.md" | sort -u)
[ ${#programs[@]} -ge 2 ] || fail "the README names fewer than two programs: ${programs[*]}"
for p in "${programs[@]}"; do
  built=${p/build\/release/build\/$preset}
  [ -x "$src/$built" ] || fail "$p is named in the README but $built was not built"
  grep -q "  $built\$" out.txt || fail "run.sh does not list $built"
done

# Without --screenshot: it says how to end the window and how to see it, then keeps running
# until Ctrl+C.
# With job control the background job is a process group of its own and, unlike a plain
# background job, does not ignore SIGINT: it gets Ctrl+C as a terminal's foreground job does.
set -m
"$src/scripts/run.sh" >wait.txt 2>&1 &
child=$!
set +m
for _ in $(seq 600); do
  grep -q "End it with Ctrl+C" wait.txt && break
  kill -0 "$child" 2>/dev/null || fail "run.sh ended by itself: $(cat wait.txt)"
  sleep 0.5
done
grep -q "End it with Ctrl+C. To see it, run: scripts/run.sh --screenshot window.png" wait.txt ||
  fail "no word of how to end or see the window: $(cat wait.txt)"
# The window is up once the program runs in the script's process group; Ctrl+C (SIGINT to the
# group, as a terminal sends it) then ends everything, the virtual display included.
for _ in $(seq 240); do
  pgrep -g "$child" -x pumpstation >/dev/null && break
  sleep 0.5
done
pgrep -g "$child" -x pumpstation >/dev/null || fail "the window did not start: $(cat wait.txt)"
sleep 1
kill -INT -- "-$child"
for _ in $(seq 240); do
  pgrep -g "$child" >/dev/null || break
  sleep 0.25
done
pgrep -g "$child" >/dev/null && fail "Ctrl+C did not end it: $(pgrep -a -g "$child")"
wait "$child" 2>/dev/null || true
child=
echo "run.sh: all checks passed"
