#!/usr/bin/env python3
"""The hostile mix against each server for a while (a minute by default), then the figures.

kovrad gets three hostile peers (one whose alert feed floods 20 000 lines, one that drips its
answer a byte a second, one that answers 20 MiB), relays to the dripping and the huge peer,
40 clients that send one byte of their request head a second, heads over 16 KiB, and a normal
client polling /api/peers all the while; then, on a fresh kovrad each, 80 and 200 clients that drip
a byte a second and reconnect at once whenever they are dropped, against a normal client polling
once a second. kovra-gpu gets 70 dripping clients, oversized heads
and a normal client polling /api/state. For each server it prints the normal requests
answered, the failures, and the server's resident memory and threads before and after.

Usage: bench/hostile_mix.py [--build build] [--seconds 60] [--only agent|tester]
Everything listens on 127.0.0.1 and is stopped at the end; every loop ends with the time."""
import argparse
import http.server
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import tempfile
import threading
import time

from agent_load import free_port


def proc_status(pid):
    """(VmRSS KiB, threads) of a process from /proc."""
    rss = threads = -1
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
    except OSError:
        pass
    return rss, threads


def get(port, path, headers="", timeout=5.0):
    """One GET; the status, or 0 when refused, dropped or too slow."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}\r\n".encode())
            data = b""
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return int(data[9:12]) if len(data) >= 12 else 0
    except (OSError, ValueError):
        return 0


def wait_port(port, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


class Stop:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def __bool__(self):
        return time.monotonic() < self.end


# ---- hostile peers -------------------------------------------------------------------------

class PeerServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def peer_handler(kind, stop):
    flood = "".join(f"{i}\twarn\tDisc plin {i}\n" for i in range(1, 20001)).encode()

    class H(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            try:
                if kind == "flood":
                    self.wfile.write(flood)
                elif kind == "drip":
                    for _ in range(120):
                        if not stop:
                            break
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(1)
                elif kind == "big":
                    chunk = b"a" * (1 << 20)
                    for _ in range(20):
                        self.wfile.write(chunk)
            except OSError:
                pass

    return H


def start_peer(kind, stop):
    srv = PeerServer(("127.0.0.1", 0), peer_handler(kind, stop))
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


# ---- hostile clients -----------------------------------------------------------------------

def drip_clients(port, count, stop):
    """`count` connections sending one byte of a head a second; reconnects when dropped."""
    socks = [None] * count
    while stop:
        for i in range(count):
            try:
                if socks[i] is None:
                    socks[i] = socket.create_connection(("127.0.0.1", port), timeout=2)
                socks[i].send(b"G")
            except OSError:
                if socks[i]:
                    socks[i].close()
                socks[i] = None
        time.sleep(1)
    for s in socks:
        if s:
            s.close()


def reconnecting_drips(port, count, stop, counts):
    """`count` clients dripping a byte a second that reconnect as soon as they are dropped."""
    socks = [None] * count
    tick = 0
    while stop:
        for i in range(count):
            s = socks[i]
            if s is not None:
                try:
                    s.setblocking(False)
                    dropped = s.recv(1) == b""
                except BlockingIOError:
                    dropped = False
                except OSError:
                    dropped = True
                if not dropped and tick % 10 == 0:
                    try:
                        s.send(b"G")
                    except OSError:
                        dropped = True
                if dropped:
                    s.close()
                    socks[i] = None
                    counts["reconnects"] = counts.get("reconnects", 0) + 1
            if socks[i] is None:
                try:
                    socks[i] = socket.create_connection(("127.0.0.1", port), timeout=2)
                    socks[i].send(b"G")
                except OSError:
                    socks[i] = None
        tick += 1
        time.sleep(0.1)
    for s in socks:
        if s:
            s.close()


def big_heads(port, stop, counts):
    while stop:
        st = get(port, "/", "X-Big: " + "a" * 20000 + "\r\n")
        counts["big_head_" + str(st)] = counts.get("big_head_" + str(st), 0) + 1
        time.sleep(0.5)


def relays(port, stop, counts):
    while stop:
        for path in ("/peer/2/api/history", "/peer/3/api/history", "/peer/1/api/../x"):
            st = get(port, path, timeout=10)
            counts["relay_" + str(st)] = counts.get("relay_" + str(st), 0) + 1


def normal_client(port, path, stop, counts):
    while stop:
        st = get(port, path)
        key = "answered" if st == 200 else "failed"
        counts[key] = counts.get(key, 0) + 1
        time.sleep(0.05)


# ---- the two servers -----------------------------------------------------------------------

def run_mix(name, proc, port, path, drips, seconds, extra):
    time.sleep(2)  # settled after start
    before = proc_status(proc.pid)
    stop = Stop(seconds)
    counts = {}
    workers = [threading.Thread(target=drip_clients, args=(port, drips, stop)),
               threading.Thread(target=normal_client, args=(port, path, stop, counts)),
               threading.Thread(target=big_heads, args=(port, stop, counts))]
    workers += [threading.Thread(target=f, args=(port, stop, counts)) for f in extra]
    for w in workers:
        w.start()
    peak_rss, peak_threads = before
    while stop:
        rss, thr = proc_status(proc.pid)
        peak_rss, peak_threads = max(peak_rss, rss), max(peak_threads, thr)
        time.sleep(0.5)
    for w in workers:
        w.join(timeout=30)
    time.sleep(3)  # slow clients and relays wind down
    after = proc_status(proc.pid)
    print(f"{name}: {seconds} s of the hostile mix ({drips} dripping clients)")
    print(f"  normal requests answered {counts.get('answered', 0)}, failures {counts.get('failed', 0)}")
    others = ", ".join(f"{k} {v}" for k, v in sorted(counts.items()) if k not in ("answered", "failed"))
    print(f"  other requests: {others}")
    print(f"  RSS {before[0] / 1024:.1f} MiB before, {peak_rss / 1024:.1f} MiB peak, {after[0] / 1024:.1f} MiB after")
    print(f"  threads {before[1]} before, {peak_threads} peak, {after[1]} after")


def stop_process(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def agent(build, seconds, home):
    stop = Stop(seconds + 30)
    peers = [start_peer(k, stop) for k in ("flood", "drip", "big")]
    bindir = os.path.join(home, "bin")
    os.makedirs(bindir)
    with open(os.path.join(bindir, "notify-send"), "w") as f:
        f.write(f"#!/bin/sh\necho x >> {home}/notifications\nsleep 0.05\n")
    os.chmod(os.path.join(bindir, "notify-send"), 0o755)
    port = free_port()
    conf = os.path.join(home, ".config", "kovra")
    os.makedirs(conf)
    with open(os.path.join(conf, "kovra.conf"), "w") as f:
        f.write(f"port = {port}\n")
        for name, p in zip(("inundat", "lent", "mare"), peers):
            f.write(f"peer = {name} | 127.0.0.1:{p.server_address[1]}\n")
    env = {"HOME": home, "PATH": bindir + ":/usr/bin:/bin"}
    proc = subprocess.Popen([os.path.join(build, "kovrad")], env=env, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(port):
            print("kovrad did not start")
            return
        run_mix("kovrad", proc, port, "/api/peers", 40, seconds, [relays])
        try:
            with open(os.path.join(home, "notifications")) as f:
                print(f"  notify-send started {len(f.readlines())} times")
        except OSError:
            print("  notify-send started 0 times")
    finally:
        stop_process(proc)
        for p in peers:
            p.shutdown()


def agent_drip_case(build, seconds, home, drips):
    """A normal client polling once a second while `drips` reconnecting drippers hold the slots."""
    port = free_port()
    conf = os.path.join(home, ".config", "kovra")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "kovra.conf"), "w") as f:
        f.write(f"port = {port}\n")
    proc = subprocess.Popen([os.path.join(build, "kovrad")], env={"HOME": home, "PATH": "/usr/bin:/bin"},
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_port(port):
            print("kovrad did not start")
            return
        stop = Stop(seconds + 2)
        counts = {}
        t = threading.Thread(target=reconnecting_drips, args=(port, drips, stop, counts))
        t.start()
        time.sleep(2)  # every slot is held by a young dripper by now
        answered = failed = 0
        for _ in range(seconds):
            if get(port, "/api/peers") == 200:
                answered += 1
            else:
                failed += 1
            time.sleep(1)
        t.join(timeout=30)
        print(f"kovrad: {drips} reconnecting drippers, a normal poll a second for {seconds} s: "
              f"answered {answered}, failed {failed} (drippers dropped {counts.get('reconnects', 0)} times)")
    finally:
        stop_process(proc)


def tester(build, seconds, home):
    port = free_port()
    data = os.path.join(home, "data")
    env = {"HOME": home, "PATH": "/usr/bin:/bin"}
    proc = subprocess.Popen([os.path.join(build, "kovra-gpu"), "--no-browser", "--port", str(port), "--data", data],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(port):
            print("kovra-gpu did not start")
            return
        run_mix("kovra-gpu", proc, port, "/api/state?since=0", 70, seconds, [])
    finally:
        stop_process(proc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--only", choices=("agent", "tester"))
    a = ap.parse_args()
    runs = [("agent", agent), ("agent", lambda b, s, h: agent_drip_case(b, min(s, 21), h, 80)),
            ("agent", lambda b, s, h: agent_drip_case(b, min(s, 21), h, 200)), ("tester", tester)]
    for which, fn in runs:
        if a.only and a.only != which:
            continue
        home = tempfile.mkdtemp(prefix="kovra-hostile-")
        try:
            fn(a.build, a.seconds, home)
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
