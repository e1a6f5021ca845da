"""An independent client of kvgateway: Debian's python3-zmq speaking the README's wire format.

The gateway runs with its local side on standard input and output. A program "B" asks it to
listen with feedback; this client dials it, sends DATA and VETO, gets them delivered to B and
acknowledged, receives B's answer, and sees that bad frames are refused without harm.
Usage: gateway_client_test.py KVGATEWAY
"""
import socket
import subprocess
import sys
import threading
import time

import zmq


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


class Gateway:
    def __init__(self, exe):
        self.proc = subprocess.Popen([exe, "--stdio", "--max-size", "64"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        for stream, into in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=lambda s=stream, i=into: [i.append(l.rstrip("\n")) for l in s],
                             daemon=True).start()

    def say(self, *lines):
        self.proc.stdin.write("".join(l + "\n" for l in lines))
        self.proc.stdin.flush()

    def wait_for(self, lines, what, n):
        end = time.time() + 10
        while time.time() < end:
            if sum(what in l for l in lines) >= n:
                return
            time.sleep(0.01)
        raise AssertionError(f"no {n} x {what!r} in {lines}")


def expect(cond, msg):
    if not cond:
        raise AssertionError(msg)


def main():
    gw = Gateway(sys.argv[1])
    port = free_port()
    gw.say("DATA B 127.0.0.1", f"DATA B {port}", "VALUE B BIND", "VALUE B FEEDBACKON")
    gw.wait_for(gw.err, "listening on tcp://127.0.0.1:" + port, 1)

    ctx = zmq.Context()
    d = ctx.socket(zmq.DEALER)
    d.setsockopt(zmq.RCVTIMEO, 10000)
    d.connect(f"tcp://127.0.0.1:{port}")
    d.send_multipart([b"HELLO"])
    d.send_multipart([b"DATA", b"1", b"hello from python"])
    d.send_multipart([b"VETO", b"2", b"PING"])
    expect(d.recv_multipart() == [b"ACK", b"1"], "ACK 1")
    expect(d.recv_multipart() == [b"ACK", b"2"], "ACK 2")
    gw.wait_for(gw.out, "VALUE B PING", 1)
    expect(gw.out == ["DATA B hello from python", "VALUE B DATA_ARRIVAL", "VALUE B PING"],
           gw.out)

    # Refused whole, one line each; the link stays and later messages are delivered.
    bad = [[b"DATA", b"3"], [b"VETO", b"3", b"TWO WORDS"], [b"DATA", b"x", b"t"],
           [b"DATA", b"3", b"y" * 65], [b"SHUTDOWN"]]
    for m in bad:
        d.send_multipart(m)
    d.send_multipart([b"DATA", b"3", b"still served"])
    expect(d.recv_multipart() == [b"ACK", b"3"], "ACK 3")
    gw.wait_for(gw.out, "DATA B still served", 1)
    # Standard error has its own reader: its lines may come in after standard output's.
    gw.wait_for(gw.err, "refused a message", len(bad))
    expect(sum("refused a message" in l for l in gw.err) == len(bad), gw.err)

    gw.say("DATA B answer from B", "VALUE B SENDDATA", "DATA B REPLY", "VALUE B SENDVETO")
    expect(d.recv_multipart() == [b"DATA", b"1", b"answer from B"], "B's data")
    expect(d.recv_multipart() == [b"VETO", b"2", b"REPLY"], "B's veto")

    gw.proc.stdin.close()
    expect(gw.proc.wait(timeout=10) == 0, "exit status")
    d.close(0)
    ctx.term()
    print("ok")


if __name__ == "__main__":
    main()
