#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when any is missing.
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
  qt6-base-dev libx11-dev
  nlohmann-json3-dev libcli11-dev
  xvfb xauth
  fonts-liberation
  dbus at-spi2-core python3-pyatspi
  desktop-file-utils dpkg-dev
  python3-dbf shapelib
  libzmq3-dev cppzmq-dev python3-zmq iproute2
  clang  # the fuzz targets (cmake --preset fuzz)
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

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
