#!/usr/bin/env bash
# Checks the Debian package on a minimal Debian: makes a minbase bookworm root once (debootstrap,
# from Debian's mirror), installs the built .deb there with apt and nothing it does not depend on,
# and shows that the window from the package draws the same faces as the build tree's:
#   - fontconfig in the root resolves the window's face to the same font file as on this machine
#     (on a bare root the default "sans" is Liberation Mono, so anything left to the desktop's
#     default font shows up in monospace);
#   - pictures of the window, of the open File menu and of a message box, taken from the package
#     in the root and from the build tree, on one virtual display, agree pixel for pixel within
#     a small tolerance (the status bar's clock is masked: its seconds move between pictures).
# Not part of the test suite: it needs root, the network and a few minutes.
#
# Usage: [KV_RECOMMENDS=1] scripts/check_minimal_root.sh [ROOT_FOLDER [DEB]]
#   ROOT_FOLDER  where the root is made or reused (default build/minroot)
#   DEB          the package (default build/release/pumpstation_*.deb, from `cpack -G DEB`)
# The pictures go to build/minroot-check/ (KV_CHECK_OUT to change). KV_ROOT_APP=PATH compares
# another program in the root (a build made there, say) in place of the installed one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=$(realpath -m "${1:-$top/build/minroot}")
deb=${2:-}
if [ -z "$deb" ]; then
  deb=$(find "$top/build/release" -maxdepth 1 -name 'pumpstation_*_*.deb' | sort | tail -n1)
fi
tree_app=$top/build/release/app/pumpstation
root_app=${KV_ROOT_APP:-pumpstation}
out=$(realpath -m "${KV_CHECK_OUT:-$top/build/minroot-check}")
mirror=${KV_MIRROR:-http://deb.debian.org/debian}
face=Arial  # the face the window, its menus and its boxes ask for (app/toolkit/model.h)
# Differing pixels allowed per picture after masking the clock (anti-aliasing of the caret).
tolerance=${KV_PIXEL_TOLERANCE:-40}

fail() { echo "check_minimal_root: $*" >&2; exit 1; }
[ "$root" != / ] || fail "the root folder must not be /"
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mounts)"
[ -f "$deb" ] || fail "no package: run (cd build/release && cpack -G DEB) first"
[ -x "$tree_app" ] || fail "no build-tree program $tree_app: build the release preset first"

need=()
for tool in debootstrap:debootstrap Xvfb:xvfb xdotool:xdotool compare:imagemagick \
            fc-match:fontconfig; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing on this machine: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

if [ ! -f "$root/etc/debian_version" ]; then
  echo "Making a minimal bookworm root in $root (debootstrap, a minute or two)"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    fail "debootstrap failed, see $root.debootstrap.log"
fi

# Only /proc is mounted in the root (for apt and dpkg): debootstrap made its device nodes, and the
# programs there reach the host's virtual display through its abstract socket.
proc_mounted=no
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ "$proc_mounted" = yes ]; then umount "$root/proc" || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if ! mountpoint -q "$root/proc"; then
  mount -t proc proc "$root/proc"
  proc_mounted=yes
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

mkdir -p "$out"
# By default only what the package depends on: a missing dependency shows. KV_RECOMMENDS=1 takes
# the recommended packages too, as a plain `apt install` does.
recommends=--no-install-recommends
[ "${KV_RECOMMENDS:-0}" = 1 ] && recommends=--install-recommends
echo "Installing $(basename "$deb") in the root with apt ($recommends)"
cp "$deb" "$root/tmp/pumpstation.deb"
in_root apt-get update -q >"$out/apt.log" 2>&1 || fail "apt-get update failed, see $out/apt.log"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$recommends" \
  -o Dpkg::Use-Pty=0 --reinstall /tmp/pumpstation.deb >>"$out/apt.log" 2>&1 ||
  fail "the package does not install, see $out/apt.log"

status=0

# Fontconfig: the window's face resolves to the same file in the root as here.
match() { "$@" fc-match -f '%{file}' "$face"; }
here_file=$(match env)
root_file=$(match in_root)
echo "fc-match $face: here $here_file, in the root $root_file" \
  "(the root's default sans: $(in_root fc-match -f '%{family[0]}' sans))"
if [ "$(basename "$here_file")" != "$(basename "$root_file")" ]; then
  echo "DIFFERENT: $face resolves to another font in the root" >&2
  status=1
fi

# One virtual display for both programs, so their pictures are taken alike.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>"$out/xvfb.log" & echo $!)
read -r xvfb_pid <&3
read -r display_number <&3 || fail "Xvfb did not start, see $out/xvfb.log"
display=:$display_number

# Masks the clock (at the status bar's right, 400..485 from the window's left, 440 and below
# from its top) of the window placed at X,Y in PICTURE.
mask_clock() {  # mask_clock PICTURE X Y
  local box="$(($2 + 400)),$(($3 + 440)) $(($2 + 485)),$(($3 + 480))"
  convert "$1" -fill black -draw "rectangle $box" "$1"
}
same() {  # same NAME: compares tree-NAME.png with root-NAME.png
  local n
  n=$(compare -metric AE -fuzz 2% "$out/tree-$1.png" "$out/root-$1.png" "$out/diff-$1.png" 2>&1 ||
    true)
  if [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -le "$tolerance" ]; then
    echo "same   $1: $n pixels differ"
  else
    echo "DIFFERENT $1: $n pixels differ (see $out/diff-$1.png)" >&2
    status=1
  fi
}

# Runs the program (from the tree or the root) with --fresh, shows the File menu, then the
# message box that "Minimum Cost" gives on empty ranges; takes the three pictures.
pictures() {  # pictures tree|root
  local who=$1 win x y
  local home=$out/home-$who
  rm -rf "$home" && mkdir -p "$home"
  if [ "$who" = tree ]; then
    env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" "$tree_app" --fresh \
      --screenshot "$out/$who-window.png" >"$out/$who.log" 2>&1 || fail "$who: no picture"
    env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" "$tree_app" --fresh \
      >>"$out/$who.log" 2>&1 &
  else
    in_root env DISPLAY="$display" "$root_app" --fresh --screenshot /tmp/window.png \
      >"$out/$who.log" 2>&1 || fail "$who: no picture"
    mv "$root/tmp/window.png" "$out/$who-window.png"
    # chroot itself, not the shell function, so that $! is the program's own process
    chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root DISPLAY="$display" "$root_app" --fresh \
      >>"$out/$who.log" 2>&1 &
  fi
  app_pid=$!
  win=$(DISPLAY=$display xdotool search --sync --onlyvisible --name "." | head -n1)
  sleep 1
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$win")"
  x=$X y=$Y
  mask_clock "$out/$who-window.png" 0 0
  DISPLAY=$display xdotool key --window "$win" alt+f
  sleep 0.7
  DISPLAY=$display import -window root "$out/$who-menu.png"
  mask_clock "$out/$who-menu.png" "$x" "$y"
  DISPLAY=$display xdotool key Escape
  sleep 0.3
  DISPLAY=$display xdotool mousemove --window "$win" 70 363 click 1
  sleep 1
  DISPLAY=$display import -window root "$out/$who-box.png"
  mask_clock "$out/$who-box.png" "$x" "$y"
  DISPLAY=$display xdotool key Escape
  sleep 0.3
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
pictures tree
pictures root
for name in window menu box; do same "$name"; done

if [ "$status" -eq 0 ]; then
  echo "$root_app on the minimal root draws the build tree's faces (pictures in $out)"
else
  echo "$root_app on the minimal root differs from the build tree (pictures in $out)" >&2
fi
exit "$status"
