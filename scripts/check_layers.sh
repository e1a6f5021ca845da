#!/usr/bin/env bash
# Fails when a file of a layer includes a header of a layer above it or beside it: dependencies
# point down only. Usage: scripts/check_layers.sh [root]
set -euo pipefail
cd "${1:-"$(dirname "$0")/.."}"

# Ranks, two apart so that kv.h (every framework layer) sits between comm/ and app/. A file may
# include its own layer and the layers of a lower rank; model/ and errors/ are siblings. The
# public API (include/kv/, included as "kv/...") is below them all and includes only itself.
declare -A rank=([kv]=-2 [platform]=0 [base]=2 [runtime]=4 [model]=6 [errors]=6 [comm]=8
  [kv.h]=9 [app]=10 [tools]=12)

# Prints "file<TAB>line<TAB>target" for each quoted include of the headers and sources under $1.
includes() {
  local file line n
  while IFS= read -r -d '' file; do
    n=0
    while IFS= read -r line || [ -n "$line" ]; do
      n=$((n + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
      printf '%s\t%s\t%s\n' "$file" "$n" "${BASH_REMATCH[1]}"
    done <"$file"
  done < <(find "$1" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
}

status=0
for layer in platform base runtime model errors comm app tools; do
  [ -d "$layer" ] || continue
  while IFS=$'\t' read -r file n target; do
    to=${target%%/*}
    [ -n "${rank[$to]+x}" ] || continue  # a header of the file's own folder or a system one
    if [ "$to" != "$layer" ] && [ "${rank[$to]}" -ge "${rank[$layer]}" ]; then
      echo "$file:$n: $layer/ includes \"$target\", which is not below it" >&2
      status=1
    fi
  done < <(includes "$layer")
done
if [ -d include/kv ]; then
  while IFS=$'\t' read -r file n target; do
    if [ "${target%%/*}" != kv ] || [ "$target" = "${target#*/}" ]; then
      echo "$file:$n: the public API includes \"$target\", which is not public" >&2
      status=1
    fi
  done < <(includes include/kv)
fi
[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
