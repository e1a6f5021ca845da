#!/usr/bin/env bash
# Runs the command in a virtual display of its own. Display numbers start from one taken from the
# process id, so that test runs starting at the same time (here and in other build trees) do not
# race for the same free number. The window tests give Wine a prefix of their own (WINEPREFIX):
# Wine's desktop process belongs to the first program of a prefix's server, and one started by
# a test without a display makes every later window of that server fail.
set -euo pipefail
exec xvfb-run -a -n $((300 + $$ % 600)) -s "-screen 0 1280x800x24" "$@"
