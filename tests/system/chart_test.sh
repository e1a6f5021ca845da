#!/usr/bin/env bash
# pumpcost --chart as a batch user runs it: the chart file in the format its name asks for,
# beside the usual output, and a clear refusal for a name or a place it cannot write.
# Usage: chart_test.sh PUMPCOST
set -euo pipefail
pumpcost=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
run=(--mode 3 --pumps 14 18 --hours 6 20)
plain=$("$pumpcost" "${run[@]}")

# name; the file's first bytes (as hex, or a text) it must begin with
for c in "chart.svg|<?xml" "CHART.PNG|89504e470d0a1a0a"; do
  name=${c%%|*}
  magic=${c#*|}
  out=$("$pumpcost" "${run[@]}" --chart "$work/$name" 2>"$work/err") || fail "--chart $name: status $?"
  [ "$out" = "$plain" ] || fail "--chart $name changed the printed output"
  [ -s "$work/err" ] && fail "--chart $name printed on stderr: $(cat "$work/err")"
  [ -s "$work/$name" ] || fail "--chart $name wrote nothing"
  case $magic in
    "<?xml") head -c 5 "$work/$name" | grep -q '^<?xml' || fail "$name is no SVG" ;;
    *) [ "$(head -c 8 "$work/$name" | od -An -tx1 | tr -d ' \n')" = "$magic" ] || fail "$name is no PNG" ;;
  esac
done
# The SVG has one line per pump count: a legend entry each.
for p in 14 15 16 17 18; do
  grep -q ">$p pumps<" "$work/chart.svg" || fail "the SVG names no line for $p pumps"
done

# A name of another kind, or a folder that is not there: status 1, one reason, nothing printed.
for c in "$work/chart.jpg|must end in .svg or .png" "$work/none/chart.png|cannot write"; do
  file=${c%%|*}
  says=${c#*|}
  set +e
  out=$("$pumpcost" "${run[@]}" --chart "$file" 2>"$work/err")
  rc=$?
  set -e
  [ "$rc" = 1 ] || fail "--chart $file: status $rc"
  grep -q "^pumpcost: --chart: .*$says" "$work/err" || fail "--chart $file said: $(cat "$work/err")"
  [ -z "$out" ] || fail "--chart $file printed: $out"
done
echo "chart: all checks passed"
