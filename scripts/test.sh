#!/usr/bin/env bash
# Builds the dev preset (sanitizers) and runs the whole test suite. KV_WERROR=1 makes warnings
# errors, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
werror=OFF
[ "${KV_WERROR:-0}" = "1" ] && werror=ON
cmake --preset dev -DKV_WERROR=$werror
cmake --build --preset dev
QT_QPA_PLATFORM=offscreen ctest --preset dev -j"$(nproc)"
