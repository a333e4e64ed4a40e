#!/usr/bin/env python3
"""One agent sample against one prometheus-node-exporter scrape and one glances refresh, measured
the same way in one run: CPU seconds of the measuring process per unit of work, and resident size.

Usage: bench/agent_metrics_compare.py [build-dir]   (needs build/bench/kovra-bench; node exporter and
glances are measured when installed)."""
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

TICK = os.sysconf("SC_CLK_TCK")


def proc_cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def proc_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def kovra(build):
    exe = os.path.join(build, "bench", "kovra-bench")
    out = subprocess.run([exe, "--benchmark_filter=BM_Agent", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        res[b["name"]] = b
    return res


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def node_exporter(scrapes=20):
    exe = shutil.which("prometheus-node-exporter")
    if not exe:
        return None
    port = free_port()
    p = subprocess.Popen([exe, f"--web.listen-address=127.0.0.1:{port}"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        url = f"http://127.0.0.1:{port}/metrics"
        for _ in range(100):
            try:
                urllib.request.urlopen(url, timeout=5).read()
                break
            except OSError:
                time.sleep(0.1)
        urllib.request.urlopen(url, timeout=30).read()  # warm-up scrape
        before = proc_cpu_s(p.pid)
        size = 0
        for _ in range(scrapes):
            size = len(urllib.request.urlopen(url, timeout=30).read())
        after = proc_cpu_s(p.pid)
        return {"cpu_ms": (after - before) * 1000 / scrapes, "rss_mb": proc_rss_mb(p.pid), "bytes": size}
    finally:
        p.terminate()
        p.wait(timeout=10)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def glances_run(refreshes):
    before = children_cpu()
    subprocess.run(["glances", "-q", "-t", "1", "--stop-after", str(refreshes)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=300)
    return children_cpu() - before


def glances(extra=5):
    if not shutil.which("glances"):
        return None
    short = glances_run(1)
    long = glances_run(1 + extra)
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return {"cpu_ms": (long - short) * 1000 / extra, "startup_cpu_ms": short * 1000,
            "peak_rss_mb": r.ru_maxrss / 1024.0}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    k = kovra(build)
    light = k["BM_AgentSampleLight"]["cpu_time"] / 1000.0
    full = k["BM_AgentSampleFull"]["cpu_time"] / 1000.0
    f300 = k["BM_AgentSampleFullFixture/300"]["cpu_time"] / 1000.0
    f1000 = k["BM_AgentSampleFullFixture/1000"]["cpu_time"] / 1000.0
    rss = k["BM_AgentRssAfter600Samples/iterations:1"]["rss_MB"]
    print(f"kovrad light sample        {light:8.3f} ms CPU")
    print(f"kovrad full sample         {full:8.3f} ms CPU   ({len(os.listdir('/proc'))} /proc entries here)")
    print(f"kovrad full, 300 procs     {f300:8.3f} ms CPU   (fixture tree)")
    print(f"kovrad full, 1000 procs    {f1000:8.3f} ms CPU   (fixture tree)")
    print(f"kovrad RSS after 600       {rss:8.2f} MB       (benchmark process)")
    ne = node_exporter()
    if ne:
        print(f"node-exporter one scrape   {ne['cpu_ms']:8.3f} ms CPU   RSS {ne['rss_mb']:.1f} MB, {ne['bytes']} bytes"
              f"  -> {ne['cpu_ms'] / full:.1f}x a full sample, {ne['cpu_ms'] / light:.1f}x a light one")
    g = glances()
    if g:
        print(f"glances one refresh        {g['cpu_ms']:8.3f} ms CPU   peak RSS {g['peak_rss_mb']:.1f} MB, start-up "
              f"{g['startup_cpu_ms']:.0f} ms  -> {g['cpu_ms'] / full:.1f}x a full sample, {g['cpu_ms'] / light:.1f}x a light one")


if __name__ == "__main__":
    main()
