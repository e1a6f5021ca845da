#!/usr/bin/env python3
"""One shared directory for a Linux program and a Windows program run under Wine.

Run as: cross_system_test.py LINUX_TOOLS_DIR WINDOWS_TOOLS_DIR WINE_RUN
(the folders holding kvtables and kvpeer, and kvtables.exe and kvpeer.exe; WINE_RUN runs a
Windows program under Wine). Exits 77, the skip code, with the reason when the Windows programs
or Wine are missing.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbf

LINUX = None
WINDOWS = None
WINE_RUN = None
SKIP = 77


def windows_path(path):
    """The path as a Windows program under Wine names it: the host's root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def command(system, tool, *args):
    if system == "linux":
        return [os.path.join(LINUX, tool), *args]
    return [WINE_RUN, os.path.join(WINDOWS, tool + ".exe"), *args]


def run(system, tool, *args):
    return subprocess.run(command(system, tool, *args), capture_output=True, text=True,
                          timeout=120)


def dump_json(system, path):
    r = run(system, "kvtables", "dump", "--json", path)
    assert r.returncode == 0, r.stderr
    return [json.loads(line) for line in r.stdout.splitlines()]


class Peer:
    """A kvpeer on standard input and output, as peer_process.cpp drives it."""

    def __init__(self, system, directory, name):
        self.name = name
        self.p = subprocess.Popen(command(system, "kvpeer", "--dir", directory, "--name", name),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""
        self.log = []
        self.expect(name + " ready")

    def line(self, timeout):
        end = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise AssertionError(f"{self.name}: no line in {timeout} s; read {self.log[-5:]}")
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"{self.name} ended; read {self.log[-5:]}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        text = line.decode().rstrip("\r")  # a Windows program ends its lines with CR LF
        self.log.append(text)
        return text

    def expect(self, prefix, timeout=60):
        while True:
            text = self.line(timeout)
            if text.startswith(prefix):
                return text

    def command(self, text, timeout=120):
        self.p.stdin.write((text + "\n").encode())
        self.p.stdin.flush()
        start = len(self.log)
        self.expect("ok " + text.split(" ")[0], timeout)
        return self.log[start:-1]

    def inbox(self):
        """What arrived since the last inbox: the lines under "inbox: N" (arrivals print too)."""
        lines = self.command("inbox")
        start = next(i for i, line in enumerate(lines) if line.startswith("inbox: "))
        return [line.strip() for line in lines[start + 1:] if line.startswith("  ")]

    def quit(self):
        if self.p.poll() is None:
            try:
                self.command("quit")
            except AssertionError:
                pass
            self.p.stdin.close()
            self.p.wait(timeout=60)
            self.p.stdout.close()


class Shared(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kv_cross_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def name_for(self, system, path):
        return path if system == "linux" else windows_path(path)


class TablesTest(Shared):
    """Tables made on one system read on the other, and by python3-dbf."""

    def test_tables_made_and_appended_on_one_system_read_alike_on_the_other(self):
        for maker, reader in (("windows", "linux"), ("linux", "windows")):
            with self.subTest(made_on=maker):
                shared = os.path.join(self.dir, maker)
                r = run(maker, "kvtables", "init", self.name_for(maker, shared))
                self.assertEqual(r.returncode, 0, r.stderr)
                kv2 = os.path.join(shared, "KV2.DBF")
                for n in range(1, 4):
                    r = run(maker, "kvtables", "append", self.name_for(maker, kv2), "OP_CODE=3",
                            "KV_R1=" + maker.upper(), f"KV_R2={n}", "KV_R3=" + "é" * n)
                    self.assertEqual(r.returncode, 0, r.stderr)
                mine = dump_json(maker, self.name_for(maker, kv2))
                theirs = dump_json(reader, self.name_for(reader, kv2))
                self.assertEqual(len(mine), 3)
                self.assertEqual(theirs, mine)
                self.assertEqual(run(reader, "kvtables", "check",
                                     self.name_for(reader, kv2)).returncode, 0)
                with dbf.Table(kv2) as t:
                    self.assertEqual([(r.op_code, r.kv_r1.rstrip(), r.kv_r2.rstrip()) for r in t],
                                     [("3", maker.upper(), str(n)) for n in range(1, 4)])

    def test_a_python_dbf_table_reads_alike_on_both_systems(self):
        path = os.path.join(self.dir, "people.dbf")
        t = dbf.Table(path, "NAME C(12); CITY C(20)", dbf_type="db3")
        with t:
            t.append(("ann", "paris"))
            t.append(("bob", "rome"))
            dbf.delete(t[1])
        expect = [
            {"record": 1, "deleted": False, "fields": {"NAME": "ann", "CITY": "paris"}},
            {"record": 2, "deleted": True, "fields": {"NAME": "bob", "CITY": "rome"}},
        ]
        self.assertEqual(dump_json("windows", windows_path(path)), expect)
        self.assertEqual(dump_json("linux", path), expect)


class MessageTableTest(Shared):
    """A Linux server and a Windows server append to and poll one KV2.DBF at the same time."""

    def test_both_systems_send_at_once_and_every_record_arrives_whole(self):
        n = 150
        r = run("linux", "kvtables", "init", self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        a = Peer("linux", self.dir, "A")
        b = Peer("windows", windows_path(self.dir), "B")
        try:
            a.command("connect B")
            b.expect("connect from A")
            b.command("connect A")
            a.expect("connect from B")
            # Both send at once: each command returns once all its records are in the table.
            for peer, word in ((a, "FROM-LINUX"), (b, "FROM-WINDOWS")):
                peer.p.stdin.write(f"repeat {n} data {word}\n".encode())
                peer.p.stdin.flush()
            a.expect("ok repeat", 300)
            b.expect("ok repeat", 300)
            for peer, word in ((b, "FROM-LINUX"), (a, "FROM-WINDOWS")):
                got = []
                end = time.monotonic() + 120
                while len(got) < n and time.monotonic() < end:
                    got += peer.inbox()
                    time.sleep(0.2)
                self.assertEqual(got, [f"{word} {i}" for i in range(1, n + 1)], peer.name)
        finally:
            a.quit()
            b.quit()
        kv2 = os.path.join(self.dir, "KV2.DBF")
        for system in ("linux", "windows"):
            r = run(system, "kvtables", "check", self.name_for(system, kv2))
            self.assertEqual(r.returncode, 0, system + ": " + r.stdout + r.stderr)
        # Each text sent is in the table once, whole, in the order its sender sent it.
        texts = [v for row in dump_json("linux", kv2) for v in row["fields"].values()]
        for word in ("FROM-LINUX", "FROM-WINDOWS"):
            sent = [t for t in texts if t.startswith(word + " ")]
            self.assertEqual(sent, [f"{word} {i}" for i in range(1, n + 1)], word)


def main():
    global LINUX, WINDOWS, WINE_RUN
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    LINUX, WINDOWS, WINE_RUN = sys.argv[1:4]
    missing = [p for p in (os.path.join(WINDOWS, "kvtables.exe"),
                           os.path.join(WINDOWS, "kvpeer.exe")) if not os.path.exists(p)]
    if missing:
        print("skipped: the Windows programs are not built (cmake --preset windows): "
              + ", ".join(missing))
        return SKIP
    if not shutil.which("wine"):
        print("skipped: Wine is not installed (scripts/setup.sh --windows)")
        return SKIP
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
