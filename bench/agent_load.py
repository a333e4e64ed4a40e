#!/usr/bin/env python3
"""Load on kovrad over loopback: 32 clients polling /api/metrics and /api/alerts, plus 100 slow
clients that connect and send nothing (reconnecting whenever the agent drops them). Reports
requests per second, latency percentiles, refused requests and the agent's resident memory;
then, when prometheus-node-exporter is installed, the same 32 pollers against its /metrics.

Usage: bench/agent_load.py [--kovrad build/kovrad] [--seconds 30] [--clients 32] [--idle 100]
Everything it starts listens on 127.0.0.1 and is stopped at the end."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def get(port, path, timeout=5.0):
    """One HTTP/1.0 GET; returns (status, seconds) or (0, seconds) when refused or dropped."""
    t0 = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        status = int(data[9:12]) if len(data) >= 12 else 0
    except OSError:
        status = 0
    return status, time.perf_counter() - t0


def wait_ready(port, path, limit=10.0):
    end = time.time() + limit
    while time.time() < end:
        if get(port, path, 1.0)[0] == 200:
            return True
        time.sleep(0.1)
    return False


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_load(port, paths, seconds, clients, idle, pid):
    stop = threading.Event()
    lat = []
    bad = [0]
    lock = threading.Lock()

    def poller(i):
        mine, mine_bad, k = [], 0, i
        while not stop.is_set():
            status, dt = get(port, paths[k % len(paths)])
            k += 1
            if status == 200:
                mine.append(dt)
            else:
                mine_bad += 1
        with lock:
            lat.extend(mine)
            bad[0] += mine_bad

    def slow():
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1.0) as s:
                    s.settimeout(0.5)
                    while not stop.is_set():
                        try:
                            if not s.recv(1):
                                break  # dropped by the server: come back
                        except socket.timeout:
                            continue
            except OSError:
                time.sleep(0.05)

    threads = [threading.Thread(target=slow) for _ in range(idle)]
    threads += [threading.Thread(target=poller, args=(i,)) for i in range(clients)]
    rss = [rss_kib(pid)]
    t0 = time.time()
    for t in threads:
        t.start()
    while time.time() - t0 < seconds:
        time.sleep(1)
        rss.append(rss_kib(pid))
    stop.set()
    for t in threads:
        t.join()
    elapsed = time.time() - t0
    lat.sort()

    def pct(p):
        return lat[min(len(lat) - 1, int(len(lat) * p))] * 1000 if lat else float("nan")

    return {
        "ok": len(lat), "bad": bad[0], "rps": len(lat) / elapsed, "p50": pct(0.50), "p99": pct(0.99),
        "max": lat[-1] * 1000 if lat else float("nan"), "rss_start": rss[0], "rss_max": max(rss), "rss_end": rss[-1],
    }


def report(name, r):
    print(f"{name}: {r['rps']:.0f} req/s, p50 {r['p50']:.1f} ms, p99 {r['p99']:.1f} ms, max {r['max']:.0f} ms, "
          f"{r['ok']} answered, {r['bad']} refused or dropped; RSS {r['rss_start']} -> {r['rss_end']} KiB "
          f"(max {r['rss_max']})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kovrad", default=os.path.join(os.path.dirname(__file__), "..", "build", "kovrad"))
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--clients", type=int, default=32)
    ap.add_argument("--idle", type=int, default=100)
    a = ap.parse_args()
    a.seconds = max(1, min(a.seconds, 120))  # bounded on a shared machine

    home = tempfile.mkdtemp(prefix="kovra-load-")
    port = free_port()
    agent = subprocess.Popen([a.kovrad, "--bind", "127.0.0.1", "--port", str(port)],
                             env=dict(os.environ, HOME=home), stderr=subprocess.DEVNULL)
    try:
        if not wait_ready(port, "/api/metrics"):
            raise SystemExit("kovrad did not answer")
        time.sleep(1.5)  # first samples
        r = run_load(port, ["/api/metrics", "/api/alerts"], a.seconds, a.clients, a.idle, agent.pid)
        report(f"kovrad ({a.clients} pollers + {a.idle} slow clients, {a.seconds} s)", r)
        r = run_load(port, ["/api/metrics", "/api/alerts"], min(a.seconds, 10), a.clients, 0, agent.pid)
        report(f"kovrad ({a.clients} pollers, no slow clients, {min(a.seconds, 10)} s)", r)
    finally:
        agent.send_signal(signal.SIGTERM)
        agent.wait(10)
        shutil.rmtree(home, ignore_errors=True)

    exporter = shutil.which("prometheus-node-exporter")
    if not exporter:
        print("prometheus-node-exporter: not installed, no comparison")
        return
    port = free_port()
    ne = subprocess.Popen([exporter, f"--web.listen-address=127.0.0.1:{port}"], stderr=subprocess.DEVNULL)
    try:
        if not wait_ready(port, "/metrics"):
            print("prometheus-node-exporter: did not answer")
            return
        r = run_load(port, ["/metrics"], a.seconds, a.clients, a.idle, ne.pid)
        report(f"node-exporter /metrics ({a.clients} pollers + {a.idle} slow clients, {a.seconds} s)", r)
    finally:
        ne.send_signal(signal.SIGTERM)
        ne.wait(10)


if __name__ == "__main__":
    main()
