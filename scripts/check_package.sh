#!/usr/bin/env bash
# Builds the framework alone (-DKV_BUILD_APP=OFF: no Qt, CLI11 or nlohmann-json), installs it,
# then builds and runs examples/hello_server against the installed kv package; then the same
# with the sanitizers, which the package must hand on to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/package
rm -rf "$out"
werror=OFF
[ "${KV_WERROR:-0}" = "1" ] && werror=ON
# name, build type, KV_SANITIZE, KV_SHARED
build_and_run() {
  local dir="$out/$1"
  cmake -S . -B "$dir/kv" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DKV_SANITIZE="$3" -DKV_BUILD_APP=OFF \
    -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_WERROR=$werror -DKV_SHARED="$4"
  cmake --build "$dir/kv" -j"${KV_JOBS:-6}"
  cmake --install "$dir/kv" --prefix "$dir/prefix"
  cmake -S examples/hello_server -B "$dir/hello" -G Ninja -DCMAKE_BUILD_TYPE="$2" \
    -DCMAKE_PREFIX_PATH="$PWD/$dir/prefix"
  cmake --build "$dir/hello"
  "$dir/hello/hello_server" | tee "$dir/hello.txt"
  grep -q "^counter: turn 3 with {1, 'two', {3.0}}$" "$dir/hello.txt"
  grep -q "^greeter: hello, active server 1$" "$dir/hello.txt"
}
build_and_run plain Release OFF ON
echo "package: hello_server built and ran against the installed kv"
# Only the public headers are installed, and libkv exports only what they declare.
[ ! -e "$out/plain/prefix/include/kv/base" ] && [ -e "$out/plain/prefix/include/kv/kv.h" ]
lib=$(ls "$out"/plain/prefix/lib*/libkv.so.0)
if nm -DC --defined-only "$lib" | grep -E " kv::(Procedures|process|detail::current_process|BindingIndex)"; then
  echo "package: libkv exports internals" >&2
  exit 1
fi
build_and_run static Release OFF OFF
[ -e "$(ls "$out"/static/prefix/lib*/libkv.a)" ] && ! ldd "$out/static/hello/hello_server" | grep -q libkv
echo "package: hello_server built and ran against a static kv"
build_and_run sanitized Debug ON ON
# The program itself was built and linked with the sanitizers the package asked for.
grep -q -- "-fsanitize=address,undefined" "$out/sanitized/hello/build.ninja"
ldd "$out/sanitized/hello/hello_server" | grep -q libasan
echo "package: a sanitized kv hands its sanitizers on to hello_server"
