"""Servers on two machines: server A with its gateway on one shared directory, server B with its
gateway on another. A connects to B through the gateways, sends a value and data that B
receives, and B answers; on loopback a peer without keys then sends B data holding line ends,
which B prints one delivery a line. Run over loopback, then (where the machine allows it) with
each side in a network namespace of its own joined by a veth pair.
With "faults", a burst from A to B meets a fault on the way, one case of a table each: the
receiving gateway stopped past the heartbeat, either gateway killed and started again, the link
cut and restored by a relay in between. Every message arrives once and in order, or A is told
which did not.
A case that fails keeps each program's whole output and both sides' tables and journals in a
folder the failure names.
Usage: level3_gateways_test.py KVGATEWAY KVPEER KVTABLES [loopback|netns|faults [CASE...]]
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


START = time.time()


class Proc:
    """A program whose output lines are collected as they come, each also kept with the time it
    came (seconds since the test started), so the outputs of several can be read side by side."""

    def __init__(self, args, cwd, prefix=(), name=None):
        self.args = list(prefix) + list(args)
        self.name = name or os.path.basename(args[0])
        self.p = subprocess.Popen(self.args, cwd=cwd, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.timed = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            line = line.rstrip("\n")
            self.timed.append(f"{time.time() - START:9.3f} {line}")
            self.lines.append(line)

    def say(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait_for(self, text, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if any(text in l for l in self.lines):
                return
            if self.p.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"{self.args[0]}: no {text!r} in {self.lines}")

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.p.kill()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def exchange(exe, root, a_addr, b_addr, a_ns=(), b_ns=()):
    gw, peer, tables = exe
    procs = []
    try:
        dirs = {}
        for side in ("A", "B"):
            d = os.path.join(root, side)
            os.makedirs(d)
            subprocess.run([tables, "init", d], check=True, capture_output=True)
            dirs[side] = d
            # Each server's working directory names its shared directory, as the layer reads it.
            cwd = os.path.join(root, "run" + side)
            os.makedirs(cwd)
            with open(os.path.join(cwd, "VETOPATH.TXT"), "w") as f:
                f.write(d)
        port = free_port()
        ga = Proc([gw, "--dir", dirs["A"]], root, a_ns)
        gb = Proc([gw, "--dir", dirs["B"]], root, b_ns)
        procs += [ga, gb]
        ga.wait_for("kvgateway: ready")
        gb.wait_for("kvgateway: ready")
        b = Proc([peer, "--dir", dirs["B"], "--name", "B", "--level3"],
                 os.path.join(root, "runB"), b_ns)
        procs.append(b)
        b.wait_for("B ready")
        b.say(f"sap B {b_addr} {port}")
        b.say("bind")
        gb.wait_for(f"listening on tcp://{b_addr}:{port}")

        a = Proc([peer, "--dir", dirs["A"], "--name", "A", "--level3"],
                 os.path.join(root, "runA"), a_ns)
        procs.append(a)
        a.wait_for("A ready")
        a.say(f"sap B {b_addr} {port}")
        a.say("connect B")
        ga.wait_for(f"connected to tcp://{b_addr}:{port}")
        a.say("value PING")
        a.say("data hello B")
        b.wait_for("value from TCPIP: PING")
        b.wait_for("data from TCPIP: hello B")
        # B's veto PING answers the sender, here its gateway, with PONG: it crosses back.
        a.wait_for("value from TCPIP: PONG")
        if b_addr == "127.0.0.1":
            forged_lines_stay_one(b, b_addr, port)
        a.say("disconnect")
        ga.wait_for("closed tcp://")
        for p in (a, b):
            p.say("quit")
            p.p.wait(timeout=10)
    finally:
        for p in procs:
            p.stop()


def forged_lines_stay_one(b, addr, port):
    """A peer without keys sends data holding line ends: B prints each delivery as one line,
    the control characters escaped, so none passes for a message of its own."""
    import zmq
    ctx = zmq.Context()
    dealer = ctx.socket(zmq.DEALER)
    try:
        dealer.connect(f"tcp://{addr}:{port}")
        dealer.send_multipart([b"HELLO"])
        texts = [b"x\nvalue from A: FAKE", b"y\r\nconnect from A", b"bare\rreturn"]
        for seq, text in enumerate(texts, 1):
            dealer.send_multipart([b"DATA", str(seq).encode(), text])
        for shown in ("x\\nvalue from A: FAKE", "y\\r\\nconnect from A", "bare\\rreturn"):
            b.wait_for("data from TCPIP: " + shown)
        forged = [l for l in b.lines if l.startswith(("value from A", "connect from A"))
                  or "\r" in l]
        assert not forged, f"forged lines: {forged}"
    finally:
        dealer.close(0)
        ctx.term()


class CutRelay:
    """A TCP relay between A's gateway and B's port, whose connections can be cut."""

    def __init__(self, target_port):
        self.target = int(target_port)
        self.port = free_port()
        self.conns = []
        self.lock = threading.Lock()
        self.listener = None
        self.running = True
        self.blackhole = False  # what comes in is lost, as on a cable cut mid-burst
        self.listen()

    def listen(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", int(self.port)))
        self.listener.listen(16)
        threading.Thread(target=self._accept, args=(self.listener,), daemon=True).start()

    def _accept(self, listener):
        while self.running:
            try:
                a, _ = listener.accept()
            except OSError:
                return
            try:
                b = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                a.close()
                continue
            with self.lock:
                self.conns += [a, b]
            threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    def _pipe(self, a, b):
        socks = [a, b]
        try:
            while True:
                r, _, _ = select.select(socks, [], [])
                for s in r:
                    data = s.recv(65536)
                    if not data:
                        return
                    if not self.blackhole:
                        (b if s is a else a).sendall(data)
        except OSError:
            return
        finally:
            for s in socks:
                s.close()

    def cut(self, seconds):
        """Loses what is in flight for a moment, then drops every connection and refuses new
        ones for a while, as a pulled cable would."""
        self.blackhole = True
        time.sleep(0.3)
        self.listener.close()
        with self.lock:
            for c in self.conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.conns = []
        time.sleep(seconds)
        self.blackhole = False
        self.listen()

    def stop(self):
        self.running = False
        self.listener.close()


def data_texts(lines, prefix):
    return [l[len(prefix):] for l in lines if l.startswith(prefix)]


def burst_with_fault(exe, root, fault, n=1500):
    """A sends n data to B through both gateways while `fault` strikes; returns what B got, the
    numbers A was told were not delivered, how many B had when the fault struck, the programs,
    and when B's gateway was stopped and continued (stall only)."""
    gw, peer, tables = exe
    procs = []
    relay = None
    try:
        dirs = {}
        for side in ("A", "B"):
            d = os.path.join(root, side)
            os.makedirs(d)
            subprocess.run([tables, "init", d], check=True, capture_output=True)
            dirs[side] = d
            cwd = os.path.join(root, "run" + side)
            os.makedirs(cwd)
            with open(os.path.join(cwd, "VETOPATH.TXT"), "w") as f:
                f.write(d)
        port = free_port()
        gws = {s: Proc([gw, "--dir", dirs[s]], root, name=f"gateway-{s}") for s in "AB"}
        procs += list(gws.values())
        for g in gws.values():
            g.wait_for("kvgateway: ready")
        b = Proc([peer, "--dir", dirs["B"], "--name", "B", "--level3"], os.path.join(root, "runB"),
                 name="kvpeer-B")
        procs.append(b)
        b.wait_for("B ready")
        b.say(f"sap B 127.0.0.1 {port}")
        b.say("bind")
        gws["B"].wait_for(f"listening on tcp://127.0.0.1:{port}")
        dial_port = port
        if fault == "cut":
            relay = CutRelay(port)
            dial_port = relay.port
        a = Proc([peer, "--dir", dirs["A"], "--name", "A", "--level3"], os.path.join(root, "runA"),
                 name="kvpeer-A")
        procs.append(a)
        a.wait_for("A ready")
        a.say(f"sap B 127.0.0.1 {dial_port}")
        a.say("connect B")
        gws["A"].wait_for("connected to tcp://")
        a.say(f"repeat {n} data x")
        got = lambda: data_texts(b.lines, "data from TCPIP: ")
        end = time.time() + 30
        while len(got()) < n // 4 and time.time() < end:
            time.sleep(0.005)
        struck = len(got())
        stopped = None
        if fault == "stall":
            stopped = [time.time() - START]
            gws["B"].p.send_signal(signal.SIGSTOP)
            time.sleep(4.5)  # past three heartbeats of 1 s
            gws["B"].p.send_signal(signal.SIGCONT)
            stopped.append(time.time() - START)
        elif fault in ("kill_receiver", "kill_sender"):
            side = "B" if fault == "kill_receiver" else "A"
            gws[side].p.kill()
            gws[side].p.wait()
            time.sleep(0.5)
            gws[side] = Proc([gw, "--dir", dirs[side]], root, name=f"gateway-{side}-restarted")
            procs.append(gws[side])
        elif fault == "cut":
            relay.cut(2.0)
        a.wait_for("ok repeat", timeout=60)
        told = lambda: [int(t) for t in data_texts(a.lines, "data from TCPIP: ") if t.isdigit()]
        end = time.time() + 60
        while len(got()) + len(told()) < n and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.5)  # a repeat would come now
        return got(), told(), struck, procs, stopped
    finally:
        for p in procs:
            p.stop()
        if relay:
            relay.stop()


# "busy": no fault, the four programs busy on their tables, none refusing another's lock.
FAULTS = ["busy", "stall", "kill_receiver", "kill_sender", "cut"]


def keep_evidence(case_root, fault, procs):
    """Keeps what a failed case leaves: each program's whole output (timed) and both sides'
    directories with their tables and journals, in a folder of its own that outlives the run.
    Prints the tail of each gateway's output; returns the folder."""
    kept = tempfile.mkdtemp(prefix=f"kv-level3-{fault}-failed-")
    for i, p in enumerate(procs):
        with open(os.path.join(kept, f"{i}-{p.name}.log"), "w") as f:
            f.write(" ".join(p.args) + "\n")
            f.write("\n".join(p.timed) + "\n")
        if p.name.startswith("gateway"):
            print(f"--- {p.name}, the last 30 of {len(p.timed)} lines:")
            print("\n".join(p.timed[-30:]))
    for side in ("A", "B"):
        shutil.copytree(os.path.join(case_root, side), os.path.join(kept, side))
    return kept


def check_burst(fault, n, got, told, struck, procs, stopped):
    """What went wrong in one case of the table, or nothing."""
    failed = []
    # A gateway stopped while it writes to B's table holds its lock until it continues: B's
    # reads refused then are the stall's, not a lock kept too long. One more second covers a
    # read that began before the gateway went on and let go.
    def excused(line):
        at = float(line.split(None, 1)[0])
        return stopped is not None and stopped[0] <= at <= stopped[1] + 1.0
    refusals = sum("Lock Process Failed" in l and not excused(l) for p in procs for l in p.timed)
    if refusals:
        failed.append(f"{refusals} \"Lock Process Failed\" refusals")
    if struck >= n and fault != "busy":
        failed.append("the burst was over before the fault struck")
    numbers = [int(m.group(1)) for t in got for m in [re.fullmatch(r"x (\d+)", t)] if m]
    want = [i for i in range(1, n + 1) if i not in set(told)]
    if numbers != want or len(numbers) != len(got):
        dups = len(numbers) - len(set(numbers))
        missing = sorted(set(want) - set(numbers))
        failed.append(f"{len(numbers)} delivered of {n}, {dups} twice, "
                      f"{len(missing)} missing (first {missing[:5]}), told {len(told)}")
    return failed


def faults(exe, root, cases=FAULTS):
    n = 1500
    failed = []
    for fault in cases:
        case_root = os.path.join(root, fault)
        os.makedirs(case_root)
        got, told, struck, procs, stopped = burst_with_fault(exe, case_root, fault, n)
        wrong = check_burst(fault, n, got, told, struck, procs, stopped)
        if wrong:
            kept = keep_evidence(case_root, fault, procs)
            failed.append(f"{fault}: {'; '.join(wrong)} (outputs and journals kept in {kept})")
        else:
            print(f"{fault}: struck after {struck}; {len(got)} delivered once and in order, "
                  f"{len(told)} told")
    if failed:
        raise AssertionError("; ".join(failed))


def netns_ok():
    if os.geteuid() != 0 or not shutil.which("ip"):
        return False
    r = subprocess.run(["ip", "netns", "add", "kvl3probe"], capture_output=True)
    if r.returncode != 0:
        return False
    subprocess.run(["ip", "netns", "del", "kvl3probe"], capture_output=True)
    return True


def with_netns(exe, root):
    tag = str(os.getpid())
    na, nb = "kvl3a" + tag, "kvl3b" + tag
    va, vb = "kva" + tag[-6:], "kvb" + tag[-6:]
    sh = lambda *c: subprocess.run(list(c), check=True, capture_output=True)
    try:
        sh("ip", "netns", "add", na)
        sh("ip", "netns", "add", nb)
        sh("ip", "link", "add", va, "type", "veth", "peer", "name", vb)
        sh("ip", "link", "set", va, "netns", na)
        sh("ip", "link", "set", vb, "netns", nb)
        for ns, dev, addr in ((na, va, "10.231.0.1/24"), (nb, vb, "10.231.0.2/24")):
            sh("ip", "-n", ns, "addr", "add", addr, "dev", dev)
            sh("ip", "-n", ns, "link", "set", dev, "up")
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        exchange(exe, root, "10.231.0.1", "10.231.0.2",
                 ("ip", "netns", "exec", na), ("ip", "netns", "exec", nb))
    finally:
        subprocess.run(["ip", "netns", "del", na], capture_output=True)
        subprocess.run(["ip", "netns", "del", nb], capture_output=True)


def main():
    exe = sys.argv[1:4]
    mode = sys.argv[4] if len(sys.argv) > 4 else "loopback"
    root = tempfile.mkdtemp(prefix="kv-level3-")
    try:
        if mode == "loopback":
            exchange(exe, root, "127.0.0.1", "127.0.0.1")
        elif mode == "faults":
            cases = sys.argv[5:] or FAULTS
            unknown = [c for c in cases if c not in FAULTS]
            if unknown:
                print(f"no fault case {unknown}; the cases are {FAULTS}")
                return 2
            faults(exe, root, cases)
        else:
            if not netns_ok():
                print("SKIP: network namespaces are not allowed here (needs root and ip netns)")
                return 77
            with_netns(exe, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
