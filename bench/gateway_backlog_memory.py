"""Memory of a kvgateway on a shared directory while a program sends N texts that no request
follows: the gateway's resident size before, and after it has read them all (shown by a BIND
sent after them). Whole programs, so a script rather than a Google Benchmark.
Usage: gateway_backlog_memory.py KVGATEWAY KVPEER KVTABLES N"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def proc(args):
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    p.lines = []
    threading.Thread(target=lambda: [p.lines.append(l.rstrip()) for l in p.stdout],
                     daemon=True).start()
    return p


def wait_for(p, text, timeout=300):
    end = time.time() + timeout
    while not any(text in l for l in p.lines):
        if time.time() > end:
            raise SystemExit(f"no {text!r} in {p.lines[-10:]}")
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


def main():
    gw, peer, tables = sys.argv[1:4]
    n = int(sys.argv[4])
    root = tempfile.mkdtemp(prefix="kvgw-backlog-")
    d = os.path.join(root, "d")
    subprocess.run([tables, "init", d], check=True, capture_output=True)
    g = proc([gw, "--dir", d])
    a = None
    try:
        wait_for(g, "ready")
        a = proc([peer, "--dir", d, "--name", "A"])
        wait_for(a, "A ready")
        a.stdin.write("connect TCPIP\n")
        a.stdin.flush()
        wait_for(g, "accepted A")
        before = rss_kb(g.pid)
        t0 = time.time()
        a.stdin.write(f"repeat {n} data {'x' * 100}\n")
        # The BIND after them shows that every text before it was read.
        port = free_port()
        a.stdin.write(f"data 127.0.0.1\ndata {port}\nvalue BIND\n")
        a.stdin.flush()
        wait_for(g, f"listening on tcp://127.0.0.1:{port}")
        after = rss_kb(g.pid)
        dropped = sum("the oldest text" in l for l in g.lines)
        print(f"{n} texts without a request read in {time.time() - t0:.1f} s: resident "
              f"{before} kB before, {after} kB after ({after - before:+d} kB); "
              f"{dropped} log line(s) about dropped texts")
    finally:
        for p in (a, g):
            if p and p.poll() is None:
                p.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
