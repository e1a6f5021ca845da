#!/usr/bin/env python3
"""The shared-table cycle and the round trip between two kvpeer processes, on Linux, under Wine,
and one of each, through one shared directory.

Run as: bench/cross_system_rate.py LINUX_TOOLS_DIR WINDOWS_TOOLS_DIR [N]
(build/release/tools and build/windows/tools). Prints, for each pair of systems, the time of one
data message (its append to KV2.DBF under the append lock, one shared-table cycle) and of one
round trip (A's value PING to B, B's PONG back to A, each through the table).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import cross_system_test as cst  # noqa: E402


def measure(system_a, system_b, n):
    d = tempfile.mkdtemp(prefix="kv_rate_")
    try:
        subprocess.run([os.path.join(cst.LINUX, "kvtables"), "init", d], check=True,
                       capture_output=True)
        name = {"linux": d, "windows": cst.windows_path(d)}
        a = cst.Peer(system_a, name[system_a], "A")
        b = cst.Peer(system_b, name[system_b], "B")
        try:
            a.command("connect B")
            b.expect("connect from A")
            start = time.monotonic()
            a.command(f"repeat {n} data X", 600)
            cycle = (time.monotonic() - start) / n
            b.expect(f"data from A: X {n}", 600)
            trips = max(n // 5, 20)
            start = time.monotonic()
            for _ in range(trips):
                a.command("value PING")
                a.expect("value from B: PONG")
            trip = (time.monotonic() - start) / trips
        finally:
            a.quit()
            b.quit()
        return cycle, trip
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    cst.LINUX, cst.WINDOWS = sys.argv[1], sys.argv[2]
    cst.WINE_RUN = os.path.join(HERE, "..", "scripts", "wine_run.sh")
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    print(f"{'A':8} {'B':8} {'cycle (one data message)':>26} {'round trip':>12}")
    for pair in (("linux", "linux"), ("windows", "windows"), ("linux", "windows"),
                 ("windows", "linux")):
        cycle, trip = measure(*pair, n)
        print(f"{pair[0]:8} {pair[1]:8} {cycle * 1e6:23.0f} us {trip * 1e3:9.2f} ms")


if __name__ == "__main__":
    main()
