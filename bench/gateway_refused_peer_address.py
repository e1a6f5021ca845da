"""How often a kvgateway's log names the address of a peer it refused for bytes that are not
ZMTP: M hostile connections to a listening gateway, each sending an HTTP request and closing,
one after the other; counts the refusal lines that name the connection's own address and port,
those that name another's, and those that name an unknown address. `--pause S` waits S seconds between the connect and the bytes (as a client
that waits for a greeting first), `--linger S` keeps each connection open S seconds after its
bytes, `--gap S` waits S seconds before the next connection (default: until the gateway logged
the refusal), `--busy` keeps a good peer streaming data to the gateway meanwhile. Whole
programs, so a script.
Usage: gateway_refused_peer_address.py KVGATEWAY M [--pause S] [--linger S] [--gap S] [--busy]"""
import argparse
import os
import socket
import subprocess
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("gateway")
    ap.add_argument("m", type=int)
    ap.add_argument("--pause", type=float, default=0.0)
    ap.add_argument("--linger", type=float, default=0.0)
    ap.add_argument("--gap", type=float, default=0.0)
    ap.add_argument("--busy", action="store_true")
    a = ap.parse_args()
    port = free_port()
    work = tempfile.mkdtemp(prefix=f"kvgw-refused-{os.getpid()}-")
    gw = subprocess.Popen([a.gateway, "--stdio", "--journal", os.path.join(work, "j")],
                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, cwd=work)
    lines = []
    threading.Thread(target=lambda: [lines.append(l.rstrip()) for l in gw.stderr],
                     daemon=True).start()
    gw.stdin.write(f"DATA B 127.0.0.1\nDATA B {port}\nVALUE B BIND\n")
    gw.stdin.flush()
    while not any("listening on" in l for l in lines):
        time.sleep(0.02)
    stop = threading.Event()
    if a.busy:
        import zmq
        ctx = zmq.Context()
        good = ctx.socket(zmq.DEALER)
        good.connect(f"tcp://127.0.0.1:{port}")
        good.send_multipart([b"HELLO"])

        def stream():
            n = 0
            while not stop.is_set():
                n += 1
                good.send_multipart([b"DATA", str(n).encode(), b"x" * 200])
                if n % 100 == 0:
                    time.sleep(0.001)
        threading.Thread(target=stream, daemon=True).start()
    refused = lambda: [l for l in lines if "refused" in l and "handshake failed" in l
                       or "lost without goodbye" in l]
    ports = []
    for i in range(a.m):
        with socket.create_connection(("127.0.0.1", int(port))) as s:
            ports.append(s.getsockname()[1])
            if a.pause:
                time.sleep(a.pause)
            s.sendall(b"GET / HTTP/1.0\r\n\r\n" + b"x" * 1000)
            if a.linger:
                time.sleep(a.linger)
        end = time.time() + 5
        while len(refused()) < i + 1 and time.time() < end:
            time.sleep(0.005)
        time.sleep(a.gap)
    stop.set()
    time.sleep(0.3)
    gw.terminate()
    gw.wait(timeout=10)
    got = refused()
    def peer(line):
        rest = line.split("closed connection from ", 1)[-1].split("refused ", 1)[-1]
        return rest.split(" on ", 1)[0]
    named = [i for i, l in enumerate(got) if peer(l).startswith("127.0.0.1")]
    right = sum(i < len(ports) and peer(got[i]) == f"127.0.0.1:{ports[i]}" for i in named)
    print(f"{a.m} hostile connections: {len(got)} refusal lines, {right} name the peer, "
          f"{len(named) - right} another address, {len(got) - len(named)} an unknown address")
    for l in got[:3]:
        print("  " + l)


if __name__ == "__main__":
    main()
