#!/usr/bin/env python3
"""zqcc's differential test at a larger count than the test suite's.

usage: tests/zqcc_differential.py BUILD_DIR COUNT [SEED]

Writes COUNT random programs (and the chosen ones) with the build's zq_zqcc_differential_gen,
builds zqcc's translation units of them in batches of 50 programs with $CXX (or c++) -O1 and
the warnings as errors, runs each with --no-pause and compares its stdout bytes, stderr and
exit status with the interpreter's run of the same file through zqtrace (whose rows are the
values of the status lines, and whose hang message and status are zqrun's).
"""
import concurrent.futures
import os
import pathlib
import subprocess
import sys


def expected(zqtrace, path):
    run = subprocess.run([zqtrace, str(path)], capture_output=True)
    rows = run.stdout.decode().splitlines()[1:]
    out = "".join("a = %s              \r" % row.split(",")[1] for row in rows).encode()
    return out, run.stderr, run.returncode


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    count = int(sys.argv[2])
    seed = sys.argv[3] if len(sys.argv) == 4 else "12345"
    folder = build / "tests" / "zqcc_differential_large"
    units = max(1, count // 50)
    subprocess.run([build / "tests" / "zq_zqcc_differential_gen", folder, str(count), str(units),
                    seed], check=True)
    cxx = os.environ.get("CXX") or "c++"
    flags = ["-std=c++17", "-O1", "-Wall", "-Wextra", "-Werror", "-I", str(folder)]

    def compile_unit(source):
        subprocess.run([cxx, *flags, "-c", "-o", str(source) + ".o", str(source)], check=True)
        return str(source) + ".o"

    sources = [folder / ("unit%d.cc" % k) for k in range(1, units + 1)] + [folder / "programs.cc"]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        objects = list(pool.map(compile_unit, sources))
    programs = folder / "programs"
    subprocess.run([cxx, "-o", str(programs), *objects], check=True)

    names = (folder / "programs.txt").read_text().split()
    zqtrace = build / "zqtrace"

    def compare(name):
        want = expected(zqtrace, folder / (name + ".int"))
        run = subprocess.run([programs, name, "--no-pause"], capture_output=True)
        got = (run.stdout, run.stderr, run.returncode)
        return name, got == want

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        results = list(pool.map(compare, names))
    failed = [name for name, same in results if not same]
    print("seed %s: %d programs, %d differ%s" % (seed, len(results), len(failed),
                                                ": " + " ".join(failed) if failed else ""))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
