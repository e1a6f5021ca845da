#!/usr/bin/env bash
# Builds the framework alone (-DKV_BUILD_APP=OFF: no Qt, CLI11 or nlohmann-json), installs it,
# then builds and runs examples/hello_server against the installed kv package.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/package
rm -rf "$out"
werror=OFF
[ "${KV_WERROR:-0}" = "1" ] && werror=ON
cmake -S . -B "$out/kv" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_APP=OFF \
  -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_WERROR=$werror
cmake --build "$out/kv" -j"${KV_JOBS:-6}"
cmake --install "$out/kv" --prefix "$out/prefix"
cmake -S examples/hello_server -B "$out/hello" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$PWD/$out/prefix"
cmake --build "$out/hello"
"$out/hello/hello_server" | tee "$out/hello.txt"
grep -q "^counter: turn 3 with {1, 'two', {3.0}}$" "$out/hello.txt"
grep -q "^greeter: hello, active server 1$" "$out/hello.txt"
echo "package: hello_server built and ran against the installed kv"
