#!/usr/bin/env python3
"""The time from pressing "Minimum Cost" to the shown result, as a person sees it: the window in
a virtual display gets the ranges typed with xdotool, Enter runs its default button, and the
screen is read (ImageMagick's import) until the run's line shows in the history and no
progress window is left. Pumps 14 to 15 and hours 1 to N/2 make N result lines.

  xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/window_click_time.py LINES PROGRAM [ARGS]

PROGRAM is the Linux build/release/app/pumpstation, or scripts/wine_run.sh
build/windows/app/pumpstation.exe for the Windows one under Wine. Prints one line: the lines,
the seconds (each read of the screen takes some 50 ms, the resolution of the figure)."""
import hashlib
import subprocess
import sys
import time

TITLE = "Optimization of total cost for velkarin pump station"


def window():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE.replace(".", "\\.") + "$"],
                       capture_output=True, text=True)
    return r.stdout.split()[0] if r.stdout.strip() else None


def progress_shown():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Minimum Cost$"],
                       capture_output=True, text=True)
    return bool(r.stdout.strip())


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), check=True)


def history_region(x, y):
    """A hash of the first lines of the history list (client x 365..740, below the menu)."""
    png = subprocess.run(["import", "-window", "root", "-crop", "375x50+%d+%d" % (x + 365, y + 75),
                          "+repage", "rgb:-"], capture_output=True, check=True).stdout
    return hashlib.sha1(png).hexdigest()


def main():
    lines = int(sys.argv[1])
    program = sys.argv[2:]
    child = subprocess.Popen(program + ["--fresh"])
    try:
        deadline = time.time() + 90
        w = None
        while not w and time.time() < deadline:
            w = window()
            time.sleep(0.25)
        if not w:
            print("the window did not show", file=sys.stderr)
            return 1
        time.sleep(2)
        subprocess.run(["xdotool", "windowfocus", "--sync", w], check=False)
        time.sleep(0.5)
        geo = dict(l.split("=") for l in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", w], capture_output=True,
            text=True).stdout.split())
        x, y = int(geo["X"]), int(geo["Y"])
        for i, v in enumerate(["14", "15", "1", str(lines // 2)]):
            if i:
                key("Tab")
            subprocess.run(["xdotool", "type", "--delay", "60", v], check=True)
        key("Tab", "Tab", "Tab", "Tab")  # to the mode
        key("Down", "Down")  # Max. Efficiency
        time.sleep(1)
        empty = history_region(x, y)
        start = time.time()
        key("Return")
        while time.time() - start < 600:
            if history_region(x, y) != empty and not progress_shown():
                print("%d lines: %.2f s" % (lines, time.time() - start))
                return 0
        print("%d lines: no result in 600 s" % lines)
        return 1
    finally:
        child.kill()
        child.wait()


if __name__ == "__main__":
    sys.exit(main())
