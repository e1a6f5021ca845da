#!/usr/bin/env python3
"""The window driven as a person drives it: keys typed with xdotool into the real program in a
virtual display, what it shows read through AT-SPI as a screen reader reads it. Enter in a range
box runs the calculation; Alt+F opens the menu; Save Results writes pumpcost's bytes for the same
inputs; the chart shows one line per pump count; About shows the version; Ctrl+Q ends the
program with 0; a second start shows the ranges, mode and history of the first.

Run inside a session bus and a display:
  dbus-run-session -- xvfb-run -a python3 THIS PUMPSTATION PUMPCOST VERSION
The settings live in a folder of this run's own, removed at the end."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

TITLE = "Optimization of total cost for velkarin pump station"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def walk(node, out):
    if node is None:
        return out
    out.append(node)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out)
    return out


def windows():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        try:  # a program that ended may still be listed, and answers nothing
            app = desktop.getChildAtIndex(i)
            for j in range(app.childCount if app else 0):
                w = app.getChildAtIndex(j)
                if w is not None:
                    out.append(w)
        except Exception:
            continue
    return out


def wait_for(what, find, seconds=30, quiet=False):
    """What `find` returns once it is something; None after `seconds`, a failure unless quiet."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            found = find()
        except Exception:  # the tree changes while it is read
            found = None
        if found:
            return found
        time.sleep(0.25)
    if not quiet:
        failures.append("timed out waiting for " + what)
    return None


def window_named(name):
    return lambda: next((w for w in windows() if w.name == name), None)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), check=True)
    time.sleep(0.3)


def focus_main():
    """Gives the main window the keyboard, as a click on it would: with no window manager in the
    virtual display, nothing hands it back when a dialog closes."""
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", exactly(TITLE),
                    "windowfocus", "--sync"], check=False, capture_output=True)
    time.sleep(0.3)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)
    time.sleep(0.2)


def history(window):
    lists = [n for n in walk(window, []) if n.getRole() == pyatspi.ROLE_LIST
             and n.name == "History of minimum costs"]
    if not lists:
        return None
    return [lists[0].getChildAtIndex(i).name for i in range(lists[0].childCount)]


def exactly(title):
    """A regular expression that matches `title` alone."""
    return "^" + "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in title) + "$"


def shown(title):
    """Whether a window of that title shows in the display (asked of X, not of the bus)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", exactly(title)],
                       capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def start(program, env, on_bus=True):
    child = subprocess.Popen([program], env=env)
    window = wait_for("the main window", lambda: shown(TITLE), 60)
    if window and on_bus:
        # On a loaded machine Qt's bridge now and then misses the accessibility bus as the
        # program starts, and never joins it later: start it once more, killed before it could
        # keep anything, and say so.
        window = wait_for("the main window on the bus", window_named(TITLE), 30, quiet=True)
        if window is None:
            print("the window did not join the accessibility bus; starting it again")
            child.kill()
            child.wait()
            child = subprocess.Popen([program], env=env)
            window = wait_for("the main window", lambda: shown(TITLE), 60)
            if window:
                window = wait_for("the main window on the bus", window_named(TITLE), 60)
    time.sleep(1)  # focus settles on the first box
    return child, window


def save_results(path):
    """File, Save Results through the keyboard (Alt+F, S), into `path`; its bytes or None."""
    focus_main()
    key("alt+f")
    key("s")
    if not wait_for("the save dialog", lambda: shown("Save Results")):
        return None
    key("ctrl+a")
    type_text(path)
    key("Return")
    wait_for("the saved file", lambda: os.path.exists(path) and os.path.getsize(path))
    return open(path, "rb").read() if os.path.exists(path) else b""


def ended_with(child, seconds=20):
    try:
        return child.wait(seconds)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return None


def main():
    program, pumpcost, version = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kv_window_drive_")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("QT_QPA_PLATFORM", None)  # the bridge lives in the X11 platform
    # The registry starts on the first call: a program started before it is up never shows
    # on the bus.
    windows()
    time.sleep(1)
    child = None
    try:
        child, window = start(program, env)
        if window is None:
            return report()
        # Pumps 14 to 15, hours 7 to 9; Tab to the mode and pick "Max. Efficiency"; back to the
        # last hours box and press Enter there.
        type_text("14")
        key("Tab")
        type_text("15")
        key("Tab")
        type_text("7")
        key("Tab")
        type_text("9")
        key("Tab", "Tab", "Tab", "Tab")  # Clear History, the edit box, Minimum Cost, Mode
        key("Down", "Down")
        key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
        key("Return")
        line = "Max. Efficiency : 83151936.000 = F ( 14 , 8)"
        check(wait_for("the run's history line", lambda: history(window) == [line]),
              "Enter in a range box ran no calculation: history %r" % history(window))

        # Alt+F opens File; S its Save Results: pumpcost's bytes for the same inputs.
        expected = subprocess.run([pumpcost, "--mode", "3", "--pumps", "14", "15", "--hours",
                                   "7", "9"], capture_output=True, check=True).stdout
        got = save_results(os.path.join(work, "results.txt"))
        check(got == expected, "the saved file differs from pumpcost's output:\n%r\n%r"
              % (got, expected))

        # View, Cost Chart: one line per pump count.
        focus_main()
        key("alt+v")
        key("c")
        chart_title = "Total cost by daily working hours (Max. Efficiency)"
        chart = wait_for("the chart window", lambda: shown(chart_title)) and wait_for(
            "the chart on the bus", window_named(chart_title))
        if chart:
            views = [n for n in walk(chart, []) if n.description.endswith("pumps")]
            check(len(views) == 1 and views[0].description == "2 lines: 14 pumps, 15 pumps",
                  "the chart's lines: %r" % [v.description for v in views])
            key("Escape")
            wait_for("the chart window to close", lambda: not shown(chart_title))

        # Help, About: the version.
        focus_main()
        key("alt+h")
        key("a")
        about = wait_for("the About box", lambda: shown("About pumpstation")) and wait_for(
            "the About box on the bus", window_named("About pumpstation"))
        if about:
            labels = [n.name for n in walk(about, []) if n.getRole() == pyatspi.ROLE_LABEL]
            check(any(("pumpstation " + version) in l for l in labels),
                  "About does not show the version %s: %r" % (version, labels))
            key("Return")
            time.sleep(0.5)

        # Ctrl+Q ends the program with 0.
        focus_main()
        key("ctrl+q")
        code = ended_with(child)
        check(code == 0, "Ctrl+Q ended the program with %r" % code)
        child = None

        # A second start shows what the first left: Enter runs the kept ranges in the kept mode,
        # and the saved file holds that run and the kept history with the new line.
        child, window = start(program, env, on_bus=False)
        if window:
            key("Return")
            time.sleep(1)
            got = save_results(os.path.join(work, "second.txt"))
            want = expected + (line + "\n").encode()
            check(got == want, "after a restart the saved file is\n%r, not\n%r" % (got, want))
            focus_main()
            key("ctrl+q")
            code = ended_with(child)
            check(code == 0, "Ctrl+Q ended the second start with %r" % code)
            child = None
    finally:
        if child is not None:
            child.kill()
            child.wait()
        shutil.rmtree(work, ignore_errors=True)
    return report()


def report():
    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
