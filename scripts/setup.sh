#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the window and the README's commands need,
# when any is missing. It says what it installs and then one line of result; the package
# manager's own output goes to a log, whose end is shown when something fails.
# --windows adds the cross compiler and Wine of the windows preset (only when asked: they are
# large and the Linux build needs neither).
set -euo pipefail

windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev qt6-svg-dev libx11-dev libxkbcommon-dev
  nlohmann-json3-dev libcli11-dev
  xvfb xauth xdotool xclip imagemagick
  fonts-liberation
  dbus at-spi2-core python3 python3-pyatspi
  desktop-file-utils dpkg-dev file  # cpack -G DEB needs file and dpkg-shlibdeps
  help2man  # the manual pages, from each program's --help
  python3-dbf shapelib
  libzmq3-dev cppzmq-dev python3-zmq iproute2
  clang clang-tidy  # the fuzz targets (cmake --preset fuzz) and the complexity check
  liblua5.4-dev  # a peer the benchmarks in bench/ are measured beside; small
)
if [ "$windows" = 1 ]; then
  # The MinGW-w64 cross compiler with POSIX threads (std::thread), GoogleTest's sources to
  # build with it, and Wine to run what it builds.
  packages+=(g++-mingw-w64-x86-64-posix googletest wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

log=${KV_SETUP_LOG:-${TMPDIR:-/tmp}/pumpstation-setup.log}
echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
echo "(the package manager's output goes to $log)"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if { "${sudo_cmd[@]}" apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"; } >"$log" 2>&1; then
  echo "Installed ${#missing[@]} packages."
else
  status=$?
  echo "Installing failed (status $status); the end of $log:" >&2
  tail -n 25 "$log" >&2
  exit "$status"
fi
