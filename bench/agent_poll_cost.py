#!/usr/bin/env python3
"""What a watching page costs the agent: two kovrad started side by side, one left alone and one
asked for /api/metrics once a second (which switches it to full samples), for the same stretch of
time. Reports each agent's CPU seconds (user and kernel) and the ratio polled / idle.

Both run at once so a busy machine weighs on them alike. Each gets its own HOME (state directory)
and a free loopback port; both are stopped at the end.

Usage: bench/agent_poll_cost.py [--kovrad build/kovrad] [--seconds 120] [--warmup 5]"""
import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time

from agent_load import free_port, wait_ready, get

TICK = os.sysconf("SC_CLK_TCK")


def cpu_times(pid):
    """(user, system) CPU seconds of a process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICK, int(fields[12]) / TICK


def start(kovrad, home, port):
    env = dict(os.environ, HOME=home)
    p = subprocess.Popen([kovrad, "--config", os.path.join(home, "none.conf"), "--port", str(port)],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if wait_ready(port, "/api/metrics?lite=1", 15.0):
        return p
    p.kill()
    raise SystemExit("kovrad did not answer on port %d" % port)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--kovrad", default=os.path.join(here, "..", "build", "kovrad"))
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--warmup", type=float, default=5)
    a = ap.parse_args()
    homes = [tempfile.mkdtemp(prefix="kovra_poll_"), tempfile.mkdtemp(prefix="kovra_poll_")]
    ports = [free_port(), free_port()]
    procs = []
    try:
        for h, p in zip(homes, ports):
            procs.append(start(a.kovrad, h, p))
        idle, polled = procs
        time.sleep(a.warmup)
        t0 = time.time()
        c0 = [cpu_times(p.pid) for p in procs]
        requests = failed = 0
        next_t = t0
        while time.time() - t0 < a.seconds:
            requests += 1
            if get(ports[1], "/api/metrics")[0] != 200:
                failed += 1
            next_t += 1.0
            time.sleep(max(0.0, next_t - time.time()))
        wall = time.time() - t0
        c1 = [cpu_times(p.pid) for p in procs]
        used = [(b[0] - a_[0], b[1] - a_[1]) for a_, b in zip(c0, c1)]
        print(f"{wall:.0f} s, {requests} requests to the polled agent ({failed} failed)")
        for label, (u, s) in zip(("idle", "polled"), used):
            print(f"  {label:6s}: user {u:6.2f} s  system {s:6.2f} s  total {u + s:6.2f} s  "
                  f"({(u + s) * 100 / wall:.2f} % of one CPU)")
        ti, tp = sum(used[0]), sum(used[1])
        print(f"  ratio polled / idle: {tp / ti:.2f}" if ti > 0 else "  idle agent used no CPU time")
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        for h in homes:
            shutil.rmtree(h, ignore_errors=True)


if __name__ == "__main__":
    main()
