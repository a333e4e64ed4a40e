#!/usr/bin/env python3
"""RAM and disk worker tests against the machine's bandwidth and Debian's own tools.

Run by hand on a quiet machine (needs fio; bench/packages.txt lists the benchmark packages):
    bench/ram_disk_bench.py [--build build] [--dir /var/tmp/kovra-bench] [--gb 2]
The disk directory must be on a real disk, not tmpfs.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys


def run(cmd, env=None):
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr or p.stdout}")
    return p.stdout


def worker_result(build, args):
    out = run([os.path.join(build, "kovra-gpu"), "--worker"] + args)
    for line in out.splitlines():
        ev = json.loads(line)
        if ev.get("ev") == "result":
            return ev
    sys.exit("no result line:\n" + out)


def fio(directory, gb, rw, bs, extra):
    cmd = ["fio", "--name=bench", f"--filename={os.path.join(directory, 'fio-bench.dat')}", f"--rw={rw}",
           f"--bs={bs}", f"--size={gb}G", "--direct=1", "--ioengine=psync", "--iodepth=1",
           "--output-format=json"] + extra
    job = json.loads(run(cmd))["jobs"][0]
    return job["write"] if rw == "write" else job["read"]


def ram(a):
    mib = int(a.gb * 1024)
    print(f"== RAM, {mib} MiB, {os.cpu_count()} hardware threads")
    r = worker_result(a.build, ["--test", "ram", "--max-gb", str(a.gb)])
    per_pattern = r["seconds"] / 6
    print(f"kovra-gpu ram: write {r['write_gbps']} GB/s, verify {r['verify_gbps']} GB/s, "
          f"{per_pattern:.2f} s per pattern (write + verify)")

    out = run([os.path.join(a.build, "bench", "kovra-bench"), "--benchmark_filter=RamPhasesVsPlain",
               "--benchmark_format=json"])
    c = json.loads(out)["benchmarks"][0]
    print(f"same mapping, plain write {c['plain_write_GBps']:.2f} (streaming {c['plain_stream_write_GBps']:.2f}) "
          f"/ read {c['plain_read_GBps']:.2f} GB/s; test phases {c['test_write_GBps']:.2f} / "
          f"{c['test_verify_GBps']:.2f} GB/s; ratios write {c['write_ratio']:.2f}, verify {c['verify_ratio']:.2f}")

    print("(bench/ram_compare.py sets this against stressapptest and memtester)")


def disk(a):
    os.makedirs(a.dir, exist_ok=True)
    print(f"== Disk, {a.gb} GiB file in {a.dir}")
    r = worker_result(a.build, ["--test", "disk", "--path", a.dir, "--max-gb", str(a.gb), "--label", "bench"])
    print(f"kovra-gpu disk: write {r['write_gbps']} GB/s, read {r['read_gbps']} GB/s, "
          f"{r['iops_4k']:.0f} IOPS 4k, direct {r.get('direct')}, errors {r['errors']} {r['error']}")
    if not shutil.which("fio"):
        return
    try:
        w = fio(a.dir, a.gb, "write", "16M", ["--end_fsync=1"])
        rd = fio(a.dir, a.gb, "read", "16M", [])
        rr = fio(a.dir, a.gb, "randread", "4k", ["--runtime=4", "--time_based"])
    finally:
        try:
            os.unlink(os.path.join(a.dir, "fio-bench.dat"))
        except FileNotFoundError:
            pass
    fw, fr, fi = w["bw_bytes"] / 1e9, rd["bw_bytes"] / 1e9, rr["iops"]
    print(f"fio direct, 16 MiB blocks: write {fw:.2f} GB/s, read {fr:.2f} GB/s; randread 4k QD1 {fi:.0f} IOPS")
    print(f"ratios: write {r['write_gbps'] / fw:.2f}, read {r['read_gbps'] / fr:.2f}, IOPS {r['iops_4k'] / fi:.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--dir", default="/var/tmp/kovra-bench")
    ap.add_argument("--gb", type=float, default=2)
    ap.add_argument("--only", choices=["ram", "disk"])
    a = ap.parse_args()
    if a.only != "disk":
        ram(a)
    if a.only != "ram":
        disk(a)


if __name__ == "__main__":
    main()
