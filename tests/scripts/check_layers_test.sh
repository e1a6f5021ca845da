#!/usr/bin/env bash
# The layer check on small trees: each case is a file, the include it holds, and whether the
# check must pass. Usage: check_layers_test.sh path/to/check_layers.sh
set -uo pipefail
check=$1
cases=(
  "runtime/a.cpp|base/value.h|pass"
  "comm/a.h|errors/error_handler.h|pass"
  "app/toolkit/qt/a.cpp|runtime/framework.h|pass"
  "tools/a.cpp|kv.h|pass"
  "base/a.h|base/b.h|pass"
  "base/a.h|runtime/state_cache.h|fail"
  "platform/a.cpp|base/process.h|fail"
  "model/a.cpp|errors/errors_state.h|fail"
  "errors/a.cpp|model/atoms.h|fail"
  "comm/a.cpp|kv.h|fail"
  "errors/deep/a.cpp|app/toolkit/toolkit.h|fail"
  "runtime/a.cpp|tools/x.h|fail"
  "base/a.h|kv/value.h|pass"
  "include/kv/a.h|kv/value.h|pass"
  "include/kv/a.h|base/value.h|fail"
  "include/kv/a.h|kv.h|fail"
)
failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include want <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/$(dirname "$file")"
  printf '// a file\n#include <vector>\n#include "%s"\n' "$include" >"$tree/$file"
  if bash "$check" "$tree" >/dev/null 2>"$tree/err"; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $file including $include: want $want, got $got" >&2
    failures=$((failures + 1))
  elif [ "$got" = fail ] && ! grep -q "^$file:3: " "$tree/err"; then
    echo "FAIL: $file including $include: the report does not name the file and line" >&2
    cat "$tree/err" >&2
    failures=$((failures + 1))
  fi
  rm -rf "$tree"
done
exit $((failures > 0))
