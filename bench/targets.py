#!/usr/bin/env python3
"""Prints the README's performance tables from one run of nlstack_bench.

Every named workload's literal stage, fast path on one thread and fast path
on all threads run in one invocation, repeated; each row keeps its fastest
repetition, so the ratios compare figures taken minutes apart on the same
machine. Then, from the same run, each vector level's own kernels on one
thread beside the dispatched ones, and the parallel-phase rows.

Usage: bench/targets.py [--bench build/release/bench/nlstack_bench]
                        [--repetitions 3] [--json out.json]
"""
import argparse
import json
import os
import subprocess
import sys

WORKLOADS = [
    ("W-match (`peerseek`)", "W-match/"),
    ("W-steer (`tiltseek`)", "W-steer/"),
    ("W-gather, B = 8", "W-gather/"),
    ("W-gather, B = 1", "W-gather/B=1/"),
    ("W-scatter, B = 8", "W-scatter/"),
    ("W-scatter, B = 1", "W-scatter/B=1/"),
    ("W-filtergrad, B = 8", "W-filtergrad/"),
    ("W-filtergrad, B = 1", "W-filtergrad/B=1/"),
]
KINDS = ("literal", "fast_1_thread", "fast_all_threads")
FILTER = ("^(W-(match|steer)/(literal|fast_1_thread/|fast_all_threads|level_1_thread/)"
          "|W-(gather|scatter|filtergrad)/(B=1/)?(literal|fast_1_thread|fast_all_threads/min|level_)"
          "|ceiling/phase_all_threads_from_parked)")
LEVELS = ("portable", "avx2", "avx512")


def level_row(best, prefix, level):
    """The one-thread row of `level`'s own kernels (the matching rows name it
    level_1_thread/<level>, the convolutions level_<level>)."""
    for kind in ("level_1_thread/" + level, "level_" + level):
        ms = lookup(best, prefix, kind)
        if ms is not None:
            return ms
    return None


def run(bench, repetitions):
    out = subprocess.run(
        [bench, "--benchmark_filter=" + FILTER,
         "--benchmark_repetitions=%d" % repetitions,
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"],
        check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def fastest(report):
    """Row name (without its options) -> fastest repetition in ms."""
    best = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ms = b["real_time"] * scale
        best[name] = min(ms, best.get(name, ms))
    return best


def lookup(best, prefix, kind):
    for name, ms in best.items():
        if name.startswith(prefix + kind + "/"):
            return ms
    return None


def fmt(ms):
    if ms is None:
        return "-"
    return "%.3g ms" % ms if ms < 1000 else "%.0f ms" % ms


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/release/bench/nlstack_bench")
    ap.add_argument("--repetitions", type=int, default=3)
    ap.add_argument("--json")
    args = ap.parse_args()
    report = run(args.bench, args.repetitions)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    best = fastest(report)
    ctx = report["context"]
    threads = len(os.sched_getaffinity(0))
    print("%s, %d CPUs, load average %s at the start" % (
        ctx.get("host_name", "?"), ctx.get("num_cpus", 0),
        ", ".join("%.1f" % x for x in ctx.get("load_avg", []))))
    print()
    print("| workload | literal | fast, 1 thread | fast, %d threads | 1 thread vs literal | %d threads vs 1 |" % (threads, threads))
    print("|---|---|---|---|---|---|")
    for label, prefix in WORKLOADS:
        lit, one, alls = (lookup(best, prefix, k) for k in KINDS)
        r1 = "%.1fx" % (lit / one) if lit and one else "-"
        ra = "%.1fx" % (one / alls) if one and alls else "-"
        print("| %s | %s | %s | %s | %s | %s |" % (label, fmt(lit), fmt(one), fmt(alls), r1, ra))
    print()
    print("One thread, each level's own kernels and the dispatched ones (x the literal stage):")
    print()
    print("| workload | literal | portable | avx2 | avx512 | dispatched |")
    print("|---|---|---|---|---|---|")
    for label, prefix in WORKLOADS:
        lit = lookup(best, prefix, "literal")
        cells = [level_row(best, prefix, level) for level in LEVELS] + [lookup(best, prefix, "fast_1_thread")]
        shown = ["%s (%.1fx)" % (fmt(ms), lit / ms) if ms and lit else fmt(ms) for ms in cells]
        print("| %s | %s | %s |" % (label, fmt(lit), " | ".join(shown)))
    print()
    for name, ms in sorted(best.items()):
        if name.startswith("ceiling/phase"):
            print("%s: %.1f us" % (name, ms * 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
