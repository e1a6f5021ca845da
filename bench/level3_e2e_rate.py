"""Messages per second from server A to server B through two kvgateway processes, and the
round trip of a value answered by a value, with kvpeer on both sides (whole programs, so a
script rather than a Google Benchmark).
Usage: level3_e2e_rate.py KVGATEWAY KVPEER KVTABLES N"""
import os, sys, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import level3_gateways_test as t
gw, peer, tables = sys.argv[1:4]; n = int(sys.argv[4])
import tempfile
root = tempfile.mkdtemp()
dirs = {}
for side in "AB":
    d = os.path.join(root, side); os.makedirs(d)
    t.subprocess.run([tables, "init", d], check=True, capture_output=True)
    cwd = os.path.join(root, "run" + side); os.makedirs(cwd)
    open(os.path.join(cwd, "VETOPATH.TXT"), "w").write(d)
    dirs[side] = d
port = t.free_port()
ga = t.Proc([gw, "--dir", dirs["A"]], root); gb = t.Proc([gw, "--dir", dirs["B"]], root)
ga.wait_for("ready"); gb.wait_for("ready")
b = t.Proc([peer, "--dir", dirs["B"], "--name", "B", "--level3"], os.path.join(root, "runB"))
b.wait_for("B ready"); b.say(f"sap B 127.0.0.1 {port}"); b.say("bind"); gb.wait_for("listening")
a = t.Proc([peer, "--dir", dirs["A"], "--name", "A", "--level3"], os.path.join(root, "runA"))
a.wait_for("A ready"); a.say(f"sap B 127.0.0.1 {port}"); a.say("connect B"); ga.wait_for("connected to")
t0 = time.time(); a.say(f"repeat {n} data x")
b.wait_for(f"data from TCPIP: x {n}", timeout=600)
dt = time.time() - t0
print(f"{n} data A->B through both gateways: {dt:.2f} s, {n/dt:.0f} messages/s")
lat = []
for i in range(50):
    k = sum("PONG" in l for l in a.lines)
    t1 = time.time(); a.say("value PING")
    while sum("PONG" in l for l in a.lines) <= k: time.sleep(0.0005)
    lat.append(time.time() - t1)
lat.sort()
print(f"PING->PONG round trip over 50: median {lat[25]*1000:.1f} ms, p99 {lat[-1]*1000:.1f} ms (max of 50)")
for p in (a, b, ga, gb): p.stop()
