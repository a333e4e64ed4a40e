#!/usr/bin/env python3
"""Does a receiver that hangs slow the agent's sampling? Two kovrad side by side for the same
stretch of time: "plain" with no alert channel, "hung" with a webhook to a loopback receiver that
accepts every connection and never answers, fed a flood of alerts (one POST /api/limits, which
raises an "info" alert that alert_min_level = info sends out, every 50 ms). Reports, for each,
the sampling intervals read from /api/history (count, mean, median, 99th percentile, largest)
and whether the flood's requests were all answered.

Usage: bench/alert_sampling.py [--kovrad build/kovrad] [--seconds 60] [--warmup 5]"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

from agent_load import free_port, wait_ready


def silent_receiver():
    """A loopback listener that accepts and reads, and never answers."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    held = []

    def loop():
        while True:
            try:
                c, _ = srv.accept()
            except OSError:
                return
            held.append(c)
    threading.Thread(target=loop, daemon=True).start()
    return srv, held


def http(port, method, path, marker=False, timeout=5.0):
    head = f"{method} {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + ("X-Kovra: bench\r\n" if marker else "") + "\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(head.encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    status = int(data[9:12]) if len(data) >= 12 else 0
    return status, data.split(b"\r\n\r\n", 1)[-1]


def start(kovrad, home, port, conf_text):
    conf = os.path.join(home, "kovra.conf")
    with open(conf, "w") as f:
        f.write(f"state_dir = {home}/state\n" + conf_text)
    os.chmod(conf, 0o600)
    p = subprocess.Popen([kovrad, "--config", conf, "--port", str(port)], env=dict(os.environ, HOME=home),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_ready(port, "/api/metrics?lite=1", 15.0):
        p.kill()
        raise SystemExit("kovrad did not answer on port %d" % port)
    return p


def intervals(port, since):
    _, body = http(port, "GET", "/api/history")
    t = [x for x in json.loads(body)["t"] if x is not None and x >= since]
    return [b - a for a, b in zip(t, t[1:])]


def summary(name, d, flood):
    d = sorted(d)
    p99 = d[min(len(d) - 1, int(0.99 * len(d)))]
    print(f"{name:6s} samples {len(d) + 1:4d}  interval mean {statistics.mean(d):.3f} s  median {statistics.median(d):.3f} s"
          f"  p99 {p99:.3f} s  max {d[-1]:.3f} s" + (f"  | flood: {flood[0]} alerts, {flood[1]} refused" if flood else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kovrad", default="build/kovrad")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--warmup", type=float, default=5)
    a = ap.parse_args()
    srv, held = silent_receiver()
    homes = [tempfile.mkdtemp(prefix="kovra_alertbench_") for _ in range(2)]
    ports = [free_port(), free_port()]
    url = f"http://127.0.0.1:{srv.getsockname()[1]}/never"
    procs = []
    try:
        procs.append(start(a.kovrad, homes[0], ports[0], ""))
        procs.append(start(a.kovrad, homes[1], ports[1], f"alert_webhook = {url}\nalert_min_level = info\n"))
        time.sleep(a.warmup)
        t0 = time.time()
        sent = refused = 0
        while time.time() - t0 < a.seconds:
            status, _ = http(ports[1], "POST", "/api/limits", marker=True)
            sent += 1
            refused += status != 200
            time.sleep(0.05)
        _, metrics = http(ports[1], "GET", "/metrics")
        queue = [l for l in metrics.decode().splitlines() if l.startswith(("kovra_alert_queue_length", "kovra_alert_coalesced_total"))]
        summary("plain", intervals(ports[0], t0), None)
        summary("hung", intervals(ports[1], t0), (sent, refused))
        print("hung receiver: %d connections held open; %s" % (len(held), ", ".join(queue)))
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        for h in homes:
            shutil.rmtree(h, ignore_errors=True)
        srv.close()


if __name__ == "__main__":
    main()
