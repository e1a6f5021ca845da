#!/usr/bin/env python3
"""The Windows program under Wine, driven as a person drives it: keys typed with xdotool into
pumpstation.exe in a virtual display, what it shows read back through the clipboard, which Wine
shares with X (Ctrl+A and Ctrl+C in the edit box, Ctrl+C in the history). The worked example
shows the texts the Linux window shows and Save Results writes pumpcost's bytes; a refused range shows the "Sorry" box; Cancel stops a
long run; File > Exit ends the program with 0.

Run inside a display:
  xvfb-run -a -s "-screen 0 1280x800x24" python3 THIS WINE_RUN PUMPSTATION_EXE
WINE_RUN is scripts/wine_run.sh, which runs it in the build's Wine prefix."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TITLE = "Optimization of total cost for velkarin pump station"
WORKED_EDIT1 = ("Total cost = F ( Pumps , Hours )\n"
                " F ( 14,7) hours out of range  (7.56,21.68)\n"
                "  83151936.000 =  F ( 14 , 8)\n"
                "  91739928.000 =  F ( 14 , 9)\n"
                " F ( 15,7) hours out of range  (7.05,20.24)\n"
                "  89091360.000 =  F ( 15 , 8)\n"
                "  98292780.000 =  F ( 15 , 9)\n")
WORKED_HISTORY = "Max. Efficiency : 83151936.000 = F ( 14 , 8)"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def exactly(title):
    return "^" + "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in title) + "$"


def shown(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", exactly(title)],
                       capture_output=True, text=True)
    return r.stdout.split()[0] if r.returncode == 0 and r.stdout.strip() else None


def wait_for(what, find, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.25)
    failures.append("timed out waiting for " + what)
    return None


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(keys), check=True)
    time.sleep(0.4)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "80", text], check=True)
    time.sleep(0.3)


def focus(title):
    """Gives the window the keyboard: with no window manager nothing hands it back."""
    w = shown(title)
    if w:
        subprocess.run(["xdotool", "windowfocus", "--sync", w], check=False)
        time.sleep(0.3)
    return w


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                       timeout=10)
    return r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def set_clipboard(text):
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode(), check=True)


def copied(what, *keys):
    """The text the keys put on the clipboard (None when they put nothing)."""
    set_clipboard("nothing copied")
    key(*keys)
    time.sleep(0.5)
    got = clipboard()
    return None if got == "nothing copied" else got


def ranges(pumps_from, pumps_to, hours_from, hours_to):
    """Types the four ranges from the first box, replacing what they held."""
    for i, v in enumerate([pumps_from, pumps_to, hours_from, hours_to]):
        if i:
            key("Tab")
        key("ctrl+a", "BackSpace")
        type_text(v)


def ended_with(child, seconds=20):
    try:
        return child.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def main():
    wine_run, program = sys.argv[1:3]
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    work = tempfile.mkdtemp(prefix="kv_win32_drive_")
    child = subprocess.Popen([wine_run, program, "--fresh"])
    try:
        if not wait_for("the main window", lambda: shown(TITLE), 90):
            return report()
        time.sleep(1.5)
        focus(TITLE)
        # Pumps 14 to 15, hours 7 to 9; Tab to the mode, pick "Max. Efficiency" and press Enter
        # there: the default button runs.
        ranges("14", "15", "7", "9")
        key("Tab", "Tab", "Tab", "Tab")  # Clear History, the edit box, Minimum Cost, Mode
        key("Down", "Down")
        key("Return")
        time.sleep(1)
        # Back to the edit box: everything it shows.
        key("shift+Tab", "shift+Tab")
        edit1 = copied("the edit box", "ctrl+a", "ctrl+c")
        check(edit1 == WORKED_EDIT1, "the edit box shows %r" % edit1)
        # The history, the last control: Ctrl+C with no line selected copies every line.
        key("Tab", "Tab", "Tab")  # Minimum Cost, Mode, the history
        history = copied("the history", "ctrl+c")
        check(history == WORKED_HISTORY, "the history holds %r" % history)

        # File > Save Results through the system's save dialog: pumpcost's bytes for the run.
        key("alt+f")
        key("s")
        dialog = wait_for("the save dialog", lambda: shown("Save Results"), 20)
        if dialog:
            subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=False)
            saved = os.path.join(work, "results.txt")
            key("End", "shift+Home", "BackSpace")
            type_text("Z:" + saved.replace("/", "\\"))
            key("Return")
            wait_for("the save dialog to close", lambda: not shown("Save Results"), 20)
            wait_for("the saved file", lambda: os.path.exists(saved), 10)
            got = open(saved, "rb").read() if os.path.exists(saved) else None
            want = open(os.path.join(fixtures, "pumpcost_worked_example.txt"), "rb").read()
            check(got == want, "the saved file is %r, not pumpcost's %r" % (got, want))
        focus(TITLE)
        key("Tab")  # from the history round to the first box
        # Pumps 10 to 15 are refused in this mode: the "Sorry" box, closed with Enter.
        ranges("10", "15", "7", "9")
        key("Return")
        box = wait_for("the Sorry box", lambda: shown("Sorry"), 15)
        if box:
            subprocess.run(["xdotool", "windowfocus", "--sync", box], check=False)
            text = copied("the Sorry box", "ctrl+c")
            check(text is None or "Number of pumps is out of range (14 to 18)" in text,
                  "the Sorry box says %r" % text)
            key("Return")
            check(wait_for("the Sorry box to close", lambda: not shown("Sorry"), 10),
                  "the Sorry box stays")
        focus(TITLE)

        # A long run (pumps 14 to 15, hours 1 to 9000000) shows its progress; Cancel stops it
        # and the window keeps the worked example's result. The focus is back in the last
        # range box.
        key("shift+Tab", "shift+Tab", "shift+Tab")
        ranges("14", "15", "1", "9000000")
        key("Return")
        progress = wait_for("the progress window", lambda: shown("Minimum Cost"), 30)
        if progress:
            subprocess.run(["xdotool", "windowfocus", "--sync", progress], check=False)
            key("Escape")
            check(wait_for("the progress window to close", lambda: not shown("Minimum Cost"),
                           30), "Cancel left the progress window open")
            focus(TITLE)
            key("Tab", "Tab", "Tab", "Tab", "Tab")  # from the last range box to the history
            history = copied("the history after Cancel", "ctrl+c")
            check(history == WORKED_HISTORY, "after Cancel the history holds %r" % history)

        # File > Exit through the keyboard ends the program with 0.
        focus(TITLE)
        key("alt+f")
        key("e")
        code = ended_with(child)
        check(code == 0, "File > Exit ended the program with %r" % code)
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
