#!/usr/bin/env bash
# Installs the application and the tools into a temporary root as a desktop program and makes
# the Debian package: the programs run from there, the desktop entry is valid and names an
# installed program and icon, and the package holds the same files.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# The window keeps its session in the settings store: a folder of this run's own.
export XDG_CONFIG_HOME=$root/config
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

DESTDIR=$root/dest cmake --install "$build" --prefix /usr --component programs >/dev/null
d=$root/dest/usr
expected=(
  bin/pumpstation bin/pumpcost
  share/applications/pumpstation.desktop
  share/icons/hicolor/16x16/apps/pumpstation.png
  share/icons/hicolor/32x32/apps/pumpstation.png
  share/icons/hicolor/48x48/apps/pumpstation.png
  share/doc/pumpstation/copyright
  share/doc/pumpstation/changelog.Debian.gz
  share/man/man1/pumpstation.1.gz share/man/man1/pumpcost.1.gz
  share/man/man1/kvtables.1.gz share/man/man1/kvpeer.1.gz share/man/man1/kvgateway.1.gz
)
for f in "${expected[@]}"; do [ -s "$d/$f" ] || fail "not installed: /usr/$f"; done
for t in "$build"/tools/*; do
  if [ -f "$t" ] && [ -x "$t" ]; then
    [ -x "$d/bin/$(basename "$t")" ] || fail "tool $(basename "$t") not installed"
  fi
done

entry=$d/share/applications/pumpstation.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$d/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
[ -s "$d/share/icons/hicolor/48x48/apps/$icon_name.png" ] || fail "Icon=$icon_name is not installed"

# Each manual page is a page of its program, with its usage; the changelog names this version.
for page in "$d"/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  zcat "$page" | grep -q "^\.TH \"\?${name^^}\"\? \"\?1" || fail "$page is no manual page of $name"
  zcat "$page" | grep -q "^\.SH SYNOPSIS" || fail "$page shows no synopsis"
done
zcat "$d/share/doc/pumpstation/changelog.Debian.gz" | head -1 |
  grep -q "^pumpstation ($(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"))" ||
  fail "the changelog does not begin with this version"

# The installed programs run.
[ "$("$d/bin/pumpcost" --version)" = "pumpcost $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "installed pumpcost --version"
"$d/bin/pumpcost" --mode 3 --pumps 14 15 --hours 7 9 | grep -q '^Max. Efficiency : 83151936.000 = F ( 14 , 8)$' ||
  fail "installed pumpcost does not compute"
(cd "$root" && QT_QPA_PLATFORM=offscreen "$d/bin/pumpstation" --screenshot shot.png 2>/dev/null) ||
  fail "installed pumpstation --screenshot exited with $?"
[ -s "$root/shot.png" ] || fail "installed pumpstation saved no picture"

# The Debian package holds the same files and depends on the layout's font.
(cd "$root" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/pkg" >/dev/null) ||
  fail "cpack -G DEB failed"
deb=$(ls "$root"/pkg/*.deb)
listing=$(dpkg-deb -c "$deb")
for f in "${expected[@]}"; do
  grep -q " ./usr/$f\$" <<<"$listing" || fail "the package lacks /usr/$f"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'fonts-liberation' <<<"$depends" || fail "the package does not depend on fonts-liberation: $depends"
grep -q 'libqt6charts6' <<<"$depends" || fail "the package does not depend on Qt Charts: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "the package does not depend on Qt 6 Widgets: $depends"
echo "install: all checks passed"
