"""Memory of a listening kvgateway on a shared directory while a peer that greeted it streams
well-formed DATA as fast as it can, faster than the gateway writes them to its program's table:
the gateway's resident size before, its peak, and whether (and when) it dropped the peer for
the bytes it left unread. Whole programs, so a script rather than a Google Benchmark; the peer
is Debian's python3-zmq, so run it with /usr/bin/python3.
Usage: gateway_flood_memory.py KVGATEWAY KVPEER KVTABLES SECONDS"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import zmq

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import level3_gateways_test as t  # noqa: E402


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def main():
    gw, peer, tables = sys.argv[1:4]
    seconds = float(sys.argv[4])
    root = tempfile.mkdtemp(prefix="kvgw-flood-")
    procs = []
    ctx = zmq.Context()
    try:
        d = os.path.join(root, "B")
        os.makedirs(d)
        subprocess.run([tables, "init", d], check=True, capture_output=True)
        g = t.Proc([gw, "--dir", d], root)
        procs.append(g)
        g.wait_for("kvgateway: ready")
        run = os.path.join(root, "runB")
        os.makedirs(run)
        with open(os.path.join(run, "VETOPATH.TXT"), "w") as f:
            f.write(d)
        b = t.Proc([peer, "--dir", d, "--name", "B", "--level3"], run)
        procs.append(b)
        b.wait_for("B ready")
        port = t.free_port()
        b.say(f"sap B 127.0.0.1 {port}")
        b.say("bind")
        g.wait_for(f"listening on tcp://127.0.0.1:{port}")
        time.sleep(0.5)
        before = status_kb(g.p.pid, "VmRSS")

        dealer = ctx.socket(zmq.DEALER)
        dealer.setsockopt(zmq.SNDHWM, 0)
        dealer.setsockopt(zmq.LINGER, 0)
        dealer.connect(f"tcp://127.0.0.1:{port}")
        dealer.send_multipart([b"HELLO"])
        text = b"y" * 254
        sent = 0
        peak = before
        t0 = time.time()
        dropped_at = None
        while time.time() - t0 < seconds:
            for _ in range(200):
                sent += 1
                dealer.send_multipart([b"DATA", str(sent).encode(), text])
            peak = max(peak, status_kb(g.p.pid, "VmRSS"))
            if dropped_at is None and any("make no whole message" in l for l in g.lines):
                dropped_at = time.time() - t0
        flood = time.time() - t0
        dealer.close()
        # What the gateway took in is still written after the peer is gone.
        time.sleep(2)
        peak = max(peak, status_kb(g.p.pid, "VmHWM"))
        after = status_kb(g.p.pid, "VmRSS")
        print(f"peer sent {sent} DATA of 254 bytes in {flood:.1f} s "
              f"({sent * 300 / flood / 1e6:.0f} MB/s on the wire, about)")
        print(f"gateway resident: {before / 1024:.1f} MB before, peak {peak / 1024:.1f} MB, "
              f"{after / 1024:.1f} MB 2 s after the peer left")
        ended = g.p.poll()
        if ended is not None:
            print(f"the gateway ended with status {ended}: " + " | ".join(g.lines[-3:]))
        if dropped_at is None:
            print("the gateway never dropped the peer")
        else:
            print(f"the gateway dropped the peer after {dropped_at:.2f} s: "
                  + next(l for l in g.lines if "make no whole message" in l))
    finally:
        for p in procs:
            p.stop()
        ctx.destroy(linger=0)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
