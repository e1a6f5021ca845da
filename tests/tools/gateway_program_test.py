"""kvgateway as a user runs it: its options, its end on a signal, IPv6, and its server TCPIP on a
shared directory facing a program that sends requests that are only a prefix of a request's
name, texts that no request follows, and another program that holds the message table
exclusively for half a second while messages arrive from the network.
Usage: gateway_program_test.py KVGATEWAY KVPEER KVTABLES
"""
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import zmq

# Where an exclusive open of a shared table holds its lock (base/dbf_format.h).
SHARE_BYTE = 0x40000000 + 0x3FFFFFFF


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


class Proc:
    """A program whose output lines (standard error with them) are collected as they come."""

    def __init__(self, args, cwd=None):
        self.args = list(args)
        self.p = subprocess.Popen(self.args, cwd=cwd, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.append(line.rstrip("\n"))

    def say(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def count(self, text):
        return sum(text in l for l in self.lines)

    def wait_for(self, text, n=1, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if self.count(text) >= n:
                return
            if self.p.poll() is not None:
                self.reader.join(timeout=10)  # every line the program wrote is read
                if self.count(text) >= n:
                    return
                break
            time.sleep(0.02)
        raise AssertionError(f"{os.path.basename(self.args[0])}: no {n} x {text!r} in "
                             f"{self.lines[-40:]}")

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait(timeout=5)


def hold_exclusively(fd):
    """Takes the share byte as an exclusive open does, between the moments the servers hold the
    table open (each open holds it shared for the length of one operation)."""
    end = time.time() + 10
    while True:
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, SHARE_BYTE)
            return
        except BlockingIOError:
            if time.time() > end:
                raise
            time.sleep(0.001)


def expect(cond, msg):
    if not cond:
        raise AssertionError(msg)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=20, **kw)


def options(gw, root):
    r = run([gw, "--version"])
    expect(r.returncode == 0 and r.stdout.startswith("kvgateway "), f"--version: {r}")
    missing = os.path.join(root, "nowhere")
    r = run([gw, "--dir", missing])
    expect(r.returncode == 1 and f"kvtables init {missing}" in r.stderr, f"missing dir: {r}")
    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    r = run([gw, "--dir", empty])
    expect(r.returncode == 1 and "no KV1.DBF" in r.stderr and "kvtables init" in r.stderr,
           f"dir without tables: {r}")
    key = os.path.join(root, "gw.key")
    r = run([gw, "--keygen", key])
    expect(r.returncode == 0 and len(r.stdout.strip()) == 40, f"keygen: {r}")
    expect((os.stat(key).st_mode & 0o777) == 0o600, "the secret key is owner-only")
    with open(key) as f:
        first = f.read()
    r = run([gw, "--keygen", key])
    expect(r.returncode == 1 and "exists" in r.stderr, f"keygen over a key: {r}")
    with open(key) as f:
        expect(f.read() == first, "a refused keygen leaves the key as it was")
    r = run([gw, "--keygen", key, "--replace"])
    expect(r.returncode == 0, f"keygen --replace: {r}")
    with open(key) as f:
        expect(f.read() != first, "--replace writes a new key")


def init_dir(tables, root, name):
    d = os.path.join(root, name)
    os.makedirs(d)
    subprocess.run([tables, "init", d], check=True, capture_output=True)
    return d


# SIGTERM and SIGINT end the gateway with status 0 and a line saying why, in both modes.
def signals(gw, tables, root):
    for i, (mode, sig, name) in enumerate([("stdio", signal.SIGTERM, "SIGTERM"),
                                           ("stdio", signal.SIGINT, "SIGINT"),
                                           ("dir", signal.SIGTERM, "SIGTERM"),
                                           ("dir", signal.SIGINT, "SIGINT")]):
        if mode == "stdio":
            g = Proc([gw, "--stdio"])
            port = free_port()
            g.say("DATA S 127.0.0.1")
            g.say(f"DATA S {port}")
            g.say("VALUE S BIND")
            g.wait_for("listening on")
        else:
            g = Proc([gw, "--dir", init_dir(tables, root, f"sig{i}")])
            g.wait_for("kvgateway: ready")
        time.sleep(0.2)
        g.p.send_signal(sig)
        try:
            status = g.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            g.stop()
            raise AssertionError(f"{mode}: {name} did not end the gateway")
        g.reader.join(timeout=10)
        expect(status == 0, f"{mode} {name}: status {status}, {g.lines}")
        expect(g.count(f"ended by {name}") == 1, f"{mode} {name}: {g.lines}")


def ipv6_loopback():
    """A free port on [::1], and None; or None and why there is no IPv6 loopback."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
            return str(s.getsockname()[1]), None
    except OSError as e:
        return None, str(e)


# A program listens on [::1] and a client dials it there: IPv6 works end to end.
def ipv6(gw):
    port, why = ipv6_loopback()
    if port is None:
        print(f"SKIP ipv6: this machine has no IPv6 loopback ({why})")
        return
    g = Proc([gw, "--stdio"])
    try:
        g.say("DATA B [::1]")
        g.say(f"DATA B {port}")
        g.say("VALUE B BIND")
        g.wait_for(f"listening on tcp://[::1]:{port}")
        ctx = zmq.Context()
        d = ctx.socket(zmq.DEALER)
        d.setsockopt(zmq.IPV6, 1)
        d.setsockopt(zmq.RCVTIMEO, 10000)
        d.connect(f"tcp://[::1]:{port}")
        d.send_multipart([b"HELLO"])
        d.send_multipart([b"DATA", b"1", b"over IPv6"])
        g.wait_for("DATA B over IPv6")
        g.say("DATA B back over IPv6")
        g.say("VALUE B SENDDATA")
        expect(d.recv_multipart() == [b"DATA", b"1", b"back over IPv6"], "the answer over IPv6")
        d.close(0)
        ctx.term()
    finally:
        g.stop()


def dir_mode(exe, root):
    gw, peer, tables = exe
    d = init_dir(tables, root, "shared")
    procs = []
    try:
        g = Proc([gw, "--dir", d])
        procs.append(g)
        g.wait_for("kvgateway: ready")
        a = Proc([peer, "--dir", d, "--name", "A"])
        procs.append(a)
        a.wait_for("A ready")
        a.say("connect TCPIP")
        g.wait_for("accepted A")
        port = free_port()

        # Values that only begin a request's name fire nothing.
        for prefix in ("BI", "B", "BIN"):
            a.say("data 127.0.0.1")
            a.say(f"data {port}")
            a.say(f"value {prefix}")
            g.wait_for(f'ignored "{prefix}" from A: not a request')
        a.say("data 127.0.0.1")
        a.say(f"data {port}")
        a.say("value BIND")
        g.wait_for(f"listening on tcp://127.0.0.1:{port}")
        expect(g.count("listening on") == 1, f"a prefix ran BIND: {g.lines}")
        for prefix in ("C", "CL", "CLOS", "F", "M"):
            a.say(f"value {prefix}")
            g.wait_for(f'ignored "{prefix}" from A: not a request')
        expect(g.count("closed tcp://") == 0, f"a prefix closed the link: {g.lines}")

        ctx = zmq.Context()
        dealer = ctx.socket(zmq.DEALER)
        dealer.connect(f"tcp://127.0.0.1:{port}")
        dealer.send_multipart([b"HELLO"])
        dealer.send_multipart([b"DATA", b"1", b"before the hold"])
        a.wait_for("data from TCPIP: before the hold")

        # Another program holds KV2.DBF exclusively for half a second while data arrives.
        fd = os.open(os.path.join(d, "KV2.DBF"), os.O_RDWR)
        hold_exclusively(fd)
        for i in range(2, 7):
            dealer.send_multipart([b"DATA", str(i).encode(), f"held {i}".encode()])
        time.sleep(0.5)
        fcntl.lockf(fd, fcntl.LOCK_UN, 1, SHARE_BYTE)
        os.close(fd)
        for i in range(2, 7):
            a.wait_for(f"data from TCPIP: held {i}")
        g.wait_for("waiting: ")
        g.wait_for("the shared tables are free again")
        expect(g.p.poll() is None, f"the gateway ended: {g.lines}")
        # The link is still up, both ways.
        dealer.send_multipart([b"DATA", b"7", b"after the hold"])
        a.wait_for("data from TCPIP: after the hold")
        a.say("data to the dealer")
        a.say("value SENDDATA")
        dealer.setsockopt(zmq.RCVTIMEO, 10000)
        expect(dealer.recv_multipart() == [b"DATA", b"1", b"to the dealer"], "the answer")

        # Texts no request follows: one line, and the latest still serve the next request.
        a.say("repeat 300 data stale")
        port2 = free_port()
        a.say("data 127.0.0.1")
        a.say(f"data {port2}")
        a.say("value BIND")
        g.wait_for(f"listening on tcp://127.0.0.1:{port2}")
        expect(g.count("dropping the oldest texts of A") == 1, f"drops: {g.lines[-20:]}")
        dealer.close(0)
        ctx.term()
        a.say("quit")
        a.p.wait(timeout=10)
    finally:
        for p in procs:
            p.stop()


def main():
    exe = sys.argv[1:4]
    root = tempfile.mkdtemp(prefix="kvgw-program-")
    try:
        options(exe[0], root)
        signals(exe[0], exe[2], root)
        ipv6(exe[0])
        dir_mode(exe, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
