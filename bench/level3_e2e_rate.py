"""Messages per second from server A to server B through two kvgateway processes, and the
round trip of a value answered by a value (median and 99th percentile), with kvpeer on both
sides; beside them, in the same run, the one-way level-2 stream between two kvpeer processes on
one shared directory, the yardstick of the gateways' rate. Whole programs, so a script rather
than a Google Benchmark. It also tells how busy each program's main thread was during the
burst through the gateways: the one near 100% sets the rate. Everything it makes goes in one
temporary folder, removed at the end.
Usage: level3_e2e_rate.py KVGATEWAY KVPEER KVTABLES N [ROUND_TRIPS]"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import level3_gateways_test as t  # noqa: E402


def main_thread_cpu(proc):
    """Seconds of processor time the program's main thread used so far (Linux), 0 elsewhere:
    the process nearest 100% during the burst is the one that sets the rate."""
    try:
        with open(f"/proc/{proc.p.pid}/task/{proc.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def arrival(proc, text):
    """When the program printed the first line holding `text`, as its reader timed it (to the
    millisecond), rather than when a wait for it, which looks every 20 ms, saw it."""
    for stamped in list(proc.timed):
        if text in stamped[10:]:
            return t.START + float(stamped[:9])
    return time.time()


def shared_dir(tables, root, name):
    d = os.path.join(root, name)
    os.makedirs(d)
    t.subprocess.run([tables, "init", d], check=True, capture_output=True)
    return d


def level2_stream(peer, tables, root, n, procs):
    """A sends n data to B on one directory at level 2: the rate B receives them."""
    d = shared_dir(tables, root, "L2")
    b = t.Proc([peer, "--dir", d, "--name", "B"], root)
    procs.append(b)
    b.wait_for("B ready")
    a = t.Proc([peer, "--dir", d, "--name", "A"], root)
    procs.append(a)
    a.wait_for("A ready")
    a.say("connect B")
    b.wait_for("connect from A")
    t0 = time.time()
    a.say(f"repeat {n} data x")
    b.wait_for(f"data from A: x {n}", timeout=600)
    return n / (arrival(b, f"data from A: x {n}") - t0)


def through_gateways(gw, peer, tables, root, n, trips, procs):
    dirs = {}
    for side in "AB":
        dirs[side] = shared_dir(tables, root, side)
        cwd = os.path.join(root, "run" + side)
        os.makedirs(cwd)
        with open(os.path.join(cwd, "VETOPATH.TXT"), "w") as f:
            f.write(dirs[side])
    port = t.free_port()
    ga = t.Proc([gw, "--dir", dirs["A"]], root)
    gb = t.Proc([gw, "--dir", dirs["B"]], root)
    procs += [ga, gb]
    ga.wait_for("ready")
    gb.wait_for("ready")
    b = t.Proc([peer, "--dir", dirs["B"], "--name", "B", "--level3"], os.path.join(root, "runB"))
    procs.append(b)
    b.wait_for("B ready")
    b.say(f"sap B 127.0.0.1 {port}")
    b.say("bind")
    gb.wait_for("listening")
    a = t.Proc([peer, "--dir", dirs["A"], "--name", "A", "--level3"], os.path.join(root, "runA"))
    procs.append(a)
    a.wait_for("A ready")
    a.say(f"sap B 127.0.0.1 {port}")
    a.say("connect B")
    ga.wait_for("connected to")
    named = {"kvpeer A": a, "kvgateway A": ga, "kvgateway B": gb, "kvpeer B": b}
    cpu0 = {k: main_thread_cpu(p) for k, p in named.items()}
    t0 = time.time()
    a.say(f"repeat {n} data x")
    b.wait_for(f"data from TCPIP: x {n}", timeout=600)
    took = arrival(b, f"data from TCPIP: x {n}") - t0
    rate = n / took
    busy = {k: (main_thread_cpu(p) - cpu0[k]) / took for k, p in named.items()}
    time.sleep(0.5)  # the tables read through before the round trips
    lat = []
    for _ in range(trips):
        k = sum("PONG" in line for line in a.lines)
        t1 = time.time()
        a.say("value PING")
        while sum("PONG" in line for line in a.lines) <= k:
            time.sleep(0.0001)
        lat.append(time.time() - t1)
    lat.sort()
    return rate, lat[len(lat) // 2], lat[min(len(lat) - 1, len(lat) * 99 // 100)], busy


def main():
    gw, peer, tables = sys.argv[1:4]
    n = int(sys.argv[4])
    trips = int(sys.argv[5]) if len(sys.argv) > 5 else 200
    root = tempfile.mkdtemp(prefix="kv-e2e-")
    procs = []
    try:
        l2 = level2_stream(peer, tables, root, n, procs)
        for p in procs:
            p.stop()
        procs.clear()
        rate, median, p99, busy = through_gateways(gw, peer, tables, root, n, trips, procs)
    finally:
        for p in procs:
            p.stop()
        shutil.rmtree(root, ignore_errors=True)
    print(f"{n} data A->B at level 2, two processes, one directory: {l2:.0f} messages/s")
    print(f"{n} data A->B through both gateways: {rate:.0f} messages/s "
          f"({rate / l2:.2f} of the level-2 stream)")
    print(f"PING->PONG round trip over {trips}: median {median * 1000:.2f} ms, "
          f"p99 {p99 * 1000:.2f} ms")
    print("main threads busy during the burst: " +
          ", ".join(f"{k} {v * 100:.0f}%" for k, v in busy.items()))


if __name__ == "__main__":
    main()
