#!/usr/bin/env python3
"""The RAM worker test against stressapptest and memtester on the same amount of memory.

Run by hand on a machine that is as quiet as you can make it (needs stressapptest; memtester
optional; both Debian packages listed in bench/packages.txt):
    bench/ram_compare.py [--build build] [--mib 2048] [--rounds 3] [--seconds 20]

Each round runs, back to back: the RAM test (kovra-gpu --worker --test ram), stressapptest
-M MIB -s SECONDS, and the plain write/read loops of kovra-bench on the same kind of mapping,
so a busy machine slows every figure of a round alike. memtester runs once at the end.

Figure compared: bytes written + bytes verified per second, decimal GB/s.
- kovra-gpu: every pattern writes the tested size and verifies it; the time is the sum of the
  write and verify phases the test itself reports (allocation is not counted).
- stressapptest: each byte it copies is one byte read and checked and one byte written, so its
  own "Completed ... MB/s" (MiB) counts twice. Its allocation is not counted either.
- memtester: one "Stuck Address" run (16 write + verify sweeps) plus one "Random Value" sweep,
  single-threaded, timed from the outside, so its allocation and locking are included.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1 << 20


def run(cmd, env=None):
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr or p.stdout}")
    return p.stdout


def ours(build, mib, passes):
    """(written + verified GB/s, mean write GB/s, mean verify GB/s) from the test's own ticks."""
    out = run([os.path.join(build, "kovra-gpu"), "--worker", "--test", "ram", "--max-gb", str(mib / 1024),
               "--passes", str(passes)])
    tested = None
    secs = 0.0
    ticks = 0
    wsum = rsum = 0.0
    for line in out.splitlines():
        ev = json.loads(line)
        if ev.get("ev") == "ram_info":
            tested = ev["tested_mb"] * MIB
        elif ev.get("ev") == "ram_tick":
            if ev["errors"]:
                sys.exit(f"the RAM test found errors: {line}")
            secs += tested / (ev["write_gbps"] * 1e9) + tested / (ev["read_gbps"] * 1e9)
            wsum += ev["write_gbps"]
            rsum += ev["read_gbps"]
            ticks += 1
    if not tested or not ticks:
        sys.exit("the RAM test tested nothing:\n" + out)
    if tested != mib * MIB:
        print(f"  note: the RAM test could only take {tested // MIB} MiB")
    return 2 * tested * ticks / secs / 1e9, wsum / ticks, rsum / ticks


def stressapptest(mib, seconds):
    out = run(["stressapptest", "-M", str(mib), "-s", str(seconds)])
    m = re.search(r"Stats: Completed: .* in ([0-9.]+)s ([0-9.]+)MB/s", out)
    if not m or "Status: PASS" not in out:
        sys.exit("stressapptest did not pass:\n" + out)
    copied = float(m.group(2)) * MIB / 1e9
    return 2 * copied, copied


def plain(build):
    """Plain memset, streaming write and read of 2 GiB on all threads (kovra-bench)."""
    out = run([os.path.join(build, "bench", "kovra-bench"), "--benchmark_filter=RamPhasesVsPlain",
               "--benchmark_format=json"])
    return json.loads(out)["benchmarks"][0]


def memtester(mib):
    env = dict(os.environ, MEMTESTER_TEST_MASK="1")  # stuck address (always) + random value
    t0 = time.monotonic()
    run(["memtester", f"{mib}M", "1"], env=env)
    secs = time.monotonic() - t0
    return 2 * mib * MIB * 17 / secs / 1e9, secs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--mib", type=int, default=2048)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=20, help="stressapptest duration")
    ap.add_argument("--passes", type=int, default=3, help="RAM test passes (6 patterns each)")
    ap.add_argument("--memtester-mib", type=int, default=None,
                    help="memtester size (default: --mib; it is single-threaded and makes 17 sweeps, so slow)")
    a = ap.parse_args()
    if not shutil.which("stressapptest"):
        sys.exit("stressapptest is not installed (apt-get install stressapptest)")
    if a.mib % 256:
        sys.exit("--mib must be a multiple of 256 (the RAM test's chunk)")

    print(f"== RAM, {a.mib} MiB, {os.cpu_count()} hardware threads, {a.rounds} interleaved rounds, "
          f"load average {os.getloadavg()[0]:.1f}")
    ratios, ours_all, sat_all = [], [], []
    for r in range(1, a.rounds + 1):
        o, w, v = ours(a.build, a.mib, a.passes)
        s, copied = stressapptest(a.mib, a.seconds)
        p = plain(a.build)
        ratios.append(o / s)
        ours_all.append(o)
        sat_all.append(s)
        print(f"round {r}: kovra-gpu {o:.2f} GB/s (write {w:.2f}, verify {v:.2f}); "
              f"stressapptest {s:.2f} GB/s (copies {copied:.2f}); ratio {o / s:.2f}")
        print(f"         plain memset {p['plain_write_GBps']:.2f}, streaming write {p['plain_stream_write_GBps']:.2f}, "
              f"read {p['plain_read_GBps']:.2f} GB/s; test kernels write {p['test_write_GBps']:.2f} "
              f"(ordinary stores {p['test_write_ordinary_stores_GBps']:.2f}), verify {p['test_verify_GBps']:.2f} GB/s "
              f"[{p.get('label', '')}]")
    print(f"median: kovra-gpu {statistics.median(ours_all):.2f} GB/s, stressapptest "
          f"{statistics.median(sat_all):.2f} GB/s, ratio {statistics.median(ratios):.2f} "
          f"(per round {', '.join(f'{x:.2f}' for x in ratios)})")

    if shutil.which("memtester"):
        mt = a.memtester_mib or a.mib
        m, secs = memtester(mt)
        print(f"memtester {mt}M (17 sweeps, one thread, allocation included): {secs:.1f} s, {m:.2f} GB/s")
    else:
        print("memtester not installed: skipped")


if __name__ == "__main__":
    main()
