#!/usr/bin/env bash
# Runs the command in a virtual display of its own. Display numbers start from one taken from the
# process id, so that test runs starting at the same time (here and in other build trees) do not
# race for the same free number.
set -euo pipefail
exec xvfb-run -a -n $((300 + $$ % 600)) -s "-screen 0 1280x800x24" "$@"
