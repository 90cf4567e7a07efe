#!/usr/bin/env python3
"""The timing of zqserve's wait against cyclictest's (Debian: rt-tests), the two run side by side
on the same machine with the same scheduling class, for the same number of 10 ms cycles.

usage: lateness.py [--seconds S] [--realtime] [--zqserve PATH] [--program FILE.int]

Prints the distribution of each one's lateness (min, mean, p50, p99, max, in microseconds), the
ratio of the two p99s, and the CPU time zqserve used as a share of one CPU. Without --realtime
both run in the normal class; with it, zqserve --realtime against cyclictest -p at the same
real-time priority (both need the privilege for it). The program is by default the one whose
pass is empty, examples/end_only.int, so that what is measured is the wait.
"""
import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
REALTIME_PRIORITY = 50  # zqserve --realtime's priority (platform/runtime.h)


def percentile(histogram, count, fraction, overflow_value):
    """The value that `fraction` of the samples do not exceed, from per-microsecond counts."""
    rank = max(1, -(-int(fraction * count * 1000) // 1000))
    seen = 0
    for value, times in histogram:
        seen += times
        if seen >= rank:
            return float(value)
    return float(overflow_value)


def cyclictest_distribution(output):
    histogram = []
    summary = {}
    for line in output.splitlines():
        bucket = re.fullmatch(r"(\d+) (\d+)", line.strip())
        if bucket:
            histogram.append((int(bucket.group(1)), int(bucket.group(2))))
            continue
        field = re.fullmatch(r"# (Min|Avg|Max) Latencies: (\d+)", line.strip())
        if field:
            summary[field.group(1)] = int(field.group(2))
        field = re.fullmatch(r"# Histogram Overflows: (\d+)", line.strip())
        if field:
            summary["Overflows"] = int(field.group(1))
    count = sum(times for _, times in histogram) + summary.get("Overflows", 0)
    if not count:
        raise SystemExit("cyclictest measured nothing:\n" + output[-2000:])
    return {
        "count": count,
        "min": float(summary["Min"]),
        "mean": float(summary["Avg"]),
        "p50": percentile(histogram, count, 0.5, summary["Max"]),
        "p99": percentile(histogram, count, 0.99, summary["Max"]),
        "max": float(summary["Max"]),
    }


def machine():
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, %s %s" % (model, os.cpu_count() or 0, platform.system(), platform.release())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--realtime", action="store_true")
    parser.add_argument("--zqserve", default=os.path.join(ROOT, "build", "tools", "zqserve",
                                                          "zqserve"))
    parser.add_argument("--program", default=os.path.join(ROOT, "examples", "end_only.int"))
    args = parser.parse_args()
    cyclictest = shutil.which("cyclictest")
    if not cyclictest:
        raise SystemExit("cyclictest not found (Debian: rt-tests)")
    cycles = args.seconds * 100
    folder = tempfile.mkdtemp(prefix="zqserve-bench-")
    statistics = os.path.join(folder, "s.json")
    serve = [args.zqserve, "--cycles", str(cycles), "--stats", statistics]
    reference = [cyclictest, "-t1", "-i", "10000", "-m", "-q", "-l", str(cycles), "-h", "20000"]
    if args.realtime:
        serve.append("--realtime")
        reference += ["-p", str(REALTIME_PRIORITY)]
    serve.append(args.program)
    print("machine:    " + machine())
    print("zqserve:    " + " ".join(serve))
    print("cyclictest: " + " ".join(reference))
    sys.stdout.flush()
    beside = subprocess.Popen(reference, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    process = subprocess.Popen(serve, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    serve_err = process.stderr.read()
    reference_out, _ = beside.communicate()
    if process.returncode != 0:
        raise SystemExit("zqserve failed (%d): %s" % (process.returncode, serve_err))
    for line in serve_err.splitlines():
        if "--realtime" in line:
            print(line)
    with open(statistics) as written:
        served = json.load(written)
    shutil.rmtree(folder, ignore_errors=True)
    ours = served["lateness_us"]
    theirs = cyclictest_distribution(reference_out)
    print()
    print("lateness, us        %9s %9s %9s %9s %9s" % ("min", "mean", "p50", "p99", "max"))
    for name, row in (("zqserve", ours), ("cyclictest", theirs)):
        print("%-19s %9.1f %9.1f %9.1f %9.1f %9.1f"
              % (name, row["min"], row["mean"], row["p50"], row["p99"], row["max"]))
    print("cycles: zqserve %d (%d overruns, %d skipped), cyclictest %d"
          % (served["cycles"], served["overruns"], served["skipped"], theirs["count"]))
    ratio = ours["p99"] / theirs["p99"] if theirs["p99"] else float("inf")
    print("p99 ratio zqserve / cyclictest: %.2f (goal: at most 1.2)" % ratio)
    cpu = usage.ru_utime + usage.ru_stime
    print("zqserve CPU: %.3f s in %d s, %.2f %% of one CPU (goal: at most 1 %%); page faults: "
          "%d major, %d minor" % (cpu, args.seconds, 100 * cpu / args.seconds, usage.ru_majflt,
                                  usage.ru_minflt))


if __name__ == "__main__":
    main()
