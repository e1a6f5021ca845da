#!/usr/bin/env python3
"""The main window seen from outside, as a screen reader sees it through AT-SPI: each box is
found by its label and carries the label's text, the buttons their captions, the edit box and
the history list a name that says what they hold.

Run inside a session bus and a display: dbus-run-session -- xvfb-run -a python3 THIS PROGRAM
(the program is started here and ended at the end)."""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

TITLE = "Optimization of total cost for velkarin pump station"
# label text, and the role of the box it names
LABELLED = [
    ("Working Pumps Range From", pyatspi.ROLE_TEXT),
    ("Working Hours Range From", pyatspi.ROLE_TEXT),
    ("To", pyatspi.ROLE_TEXT),  # twice: the pumps' and the hours' last value
    ("Mode", pyatspi.ROLE_COMBO_BOX),
    ("Min. Cost (Absolute)", pyatspi.ROLE_TEXT),
]
NAMED = [
    ("Clear History", pyatspi.ROLE_PUSH_BUTTON),
    ("Minimum Cost", pyatspi.ROLE_PUSH_BUTTON),
    ("History of minimum costs", pyatspi.ROLE_LIST),
    ("Minimum cost of the last run", pyatspi.ROLE_TEXT),
    ("Cost of every combination", None),
]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def walk(node, out):
    if node is None:
        return
    out.append(node)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out)


def find_window(deadline):
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            for j in range(app.childCount if app else 0):
                w = app.getChildAtIndex(j)
                if w is not None and w.name == TITLE:
                    return w
        time.sleep(0.5)
    return None


def targets(node, relation):
    out = []
    for r in node.getRelationSet():
        if r.getRelationType() == relation:
            out += [r.getTarget(i) for i in range(r.getNTargets())]
    return out


def main():
    # The program keeps its session in the settings store: a folder of this run's own.
    config = tempfile.TemporaryDirectory(prefix="kv_a11y_")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               XDG_CONFIG_HOME=config.name)
    env.pop("QT_QPA_PLATFORM", None)  # the bridge lives in the X11 platform
    child = subprocess.Popen([sys.argv[1]], env=env)
    try:
        window = find_window(time.time() + 60)
        if window is None:
            print("FAILED: no window titled %r on the accessibility bus" % TITLE)
            return 1
        nodes = []
        walk(window, nodes)
        boxes_seen = []
        for text, role in LABELLED:
            labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and n.name == text]
            check(len(labels) == (2 if text == "To" else 1), "%d labels %r" % (len(labels), text))
            for label in labels:
                boxes = targets(label, pyatspi.RELATION_LABEL_FOR)
                check(len(boxes) == 1, "label %r names %d boxes" % (text, len(boxes)))
                if len(boxes) != 1:
                    continue
                box = boxes[0]
                check(box.getRole() == role,
                      "the box of %r is a %s" % (text, box.getRoleName()))
                back = targets(box, pyatspi.RELATION_LABELLED_BY)
                check([b.name for b in back] == [text], "the box of %r is labelled by %r"
                      % (text, [b.name for b in back]))
                if role != pyatspi.ROLE_COMBO_BOX:  # a combo box reads out its item
                    check(box.name == text, "the box of %r is called %r" % (text, box.name))
                boxes_seen.append(box)
        positions = set()
        for b in boxes_seen:
            ext = b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            positions.add((ext.x, ext.y))
        check(len(positions) == 6, "six distinct labelled boxes, got %d" % len(positions))
        # The two boxes called "To" are told apart by their descriptions.
        ends = sorted(b.description for b in boxes_seen if b.name == "To")
        check(ends == ["Working Hours Range, last value", "Working Pumps Range, last value"],
              "the \"To\" boxes are described as %r" % ends)
        for name, role in NAMED:
            found = [n for n in nodes if n.name == name and n.getRole() != pyatspi.ROLE_LABEL]
            check(len(found) == 1, "%d controls called %r" % (len(found), name))
            if found and role is not None:
                check(found[0].getRole() == role,
                      "%r is a %s" % (name, found[0].getRoleName()))
        internal = [n.name for n in nodes if n.name and n.name.rstrip("0123456789") in
                    ("text", "lbl", "btn", "edit", "combo", "list")]
        check(not internal, "internal names heard: %r" % internal)
    finally:
        child.terminate()
        child.wait(10)
        config.cleanup()
    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
