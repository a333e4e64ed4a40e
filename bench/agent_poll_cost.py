#!/usr/bin/env python3
"""What a watching page costs the agent: three kovrad started side by side for the same stretch of
time: one left alone ("idle"), one asked for /api/metrics?lite=1 once a second ("requests": the
request's own cost, samples stay light) and one asked for /api/metrics once a second ("polled",
which switches it to full samples). Reports each agent's CPU seconds (user and kernel) and the
ratios to the idle one.

All run at once so a busy machine weighs on them alike. Each gets its own HOME (state directory)
and a free loopback port; all are stopped at the end. --rounds repeats the whole measurement.

Usage: bench/agent_poll_cost.py [--kovrad build/kovrad] [--seconds 120] [--warmup 5] [--rounds 1]"""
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


def measure(kovrad, seconds, warmup):
    homes = [tempfile.mkdtemp(prefix="kovra_poll_") for _ in range(3)]
    ports = [free_port() for _ in range(3)]
    procs = []
    try:
        for h, p in zip(homes, ports):
            procs.append(start(kovrad, h, p))
        time.sleep(warmup)
        t0 = time.time()
        c0 = [cpu_times(p.pid) for p in procs]
        requests = failed = 0
        next_t = t0
        while time.time() - t0 < seconds:
            requests += 1
            for port, path in ((ports[1], "/api/metrics?lite=1"), (ports[2], "/api/metrics")):
                if get(port, path)[0] != 200:
                    failed += 1
            next_t += 1.0
            time.sleep(max(0.0, next_t - time.time()))
        wall = time.time() - t0
        c1 = [cpu_times(p.pid) for p in procs]
        used = [(b[0] - a_[0], b[1] - a_[1]) for a_, b in zip(c0, c1)]
        print(f"{wall:.0f} s, {requests} requests to each asked agent ({failed} failed)")
        for label, (u, s) in zip(("idle", "requests", "polled"), used):
            print(f"  {label:8s}: user {u:6.2f} s  system {s:6.2f} s  total {u + s:6.2f} s  "
                  f"({(u + s) * 100 / wall:.2f} % of one CPU)")
        ti, tr, tp = (sum(u) for u in used)
        if ti > 0:
            print(f"  ratio requests / idle: {tr / ti:.2f}   polled / idle: {tp / ti:.2f}")
        else:
            print("  idle agent used no CPU time")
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--kovrad", default=os.path.join(here, "..", "build", "kovrad"))
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--rounds", type=int, default=1)
    a = ap.parse_args()
    for r in range(a.rounds):
        if a.rounds > 1:
            print(f"round {r + 1} of {a.rounds}")
        measure(a.kovrad, a.seconds, a.warmup)


if __name__ == "__main__":
    main()
