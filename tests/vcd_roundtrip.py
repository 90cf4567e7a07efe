#!/usr/bin/env python3
"""Checks zqtrace's value change dump with a real reader of the format: the dump goes through
vcd2fst and back through fst2vcd (both from gtkwave), and every variable's value at every
cycle must then equal the same run's CSV trace.

usage: vcd_roundtrip.py ZQTRACE PROGRAM.int CYCLES WORKDIR [VCD2FST FST2VCD]
"""
import os
import subprocess
import sys


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def read_vcd(text):
    """Returns ({id: name}, {id: width}, [(time, id, value)]) of a dump."""
    names, widths, changes = {}, {}, []
    tokens = text.split()
    time = None
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "$var":
            width, ident, name = int(tokens[i + 2]), tokens[i + 3], tokens[i + 4]
            names[ident], widths[ident] = name, width
            i = tokens.index("$end", i) + 1
            continue
        if token in ("$dumpvars", "$end"):
            i += 1
            continue
        if token.startswith("$"):
            i = tokens.index("$end", i) + 1
            continue
        if token.startswith("#"):
            time = int(token[1:])
        elif token[0] in "bB":
            changes.append((time, tokens[i + 1], int(token[1:], 2)))
            i += 1
        elif token[0] in "01":
            changes.append((time, token[1:], int(token[0])))
        else:
            raise SystemExit("unexpected value change: " + token)
        i += 1
    return names, widths, changes


def signed(value, width):
    return value - (1 << width) if width > 1 and value >= 1 << (width - 1) else value


def main():
    zqtrace, program, cycles, workdir = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    # The converters where the build found them, or by name on the PATH.
    vcd2fst, fst2vcd = sys.argv[5:7] if len(sys.argv) > 6 else ("vcd2fst", "fst2vcd")
    os.makedirs(workdir, exist_ok=True)
    vcd, fst, back = (os.path.join(workdir, name) for name in ("trace.vcd", "trace.fst", "back.vcd"))
    common = [zqtrace, "--cycles", str(cycles), "--all", program]
    with open(vcd, "wb") as out:
        run(common[:1] + ["--format", "vcd"] + common[1:], stdout=out)
    csv = run(common, capture_output=True, text=True).stdout.splitlines()
    run([vcd2fst, vcd, fst], capture_output=True)
    with open(back, "wb") as out:
        run([fst2vcd, fst], stdout=out)

    with open(back) as f:
        names, widths, changes = read_vcd(f.read())
    header = csv[0].split(",")
    expected = [dict(zip(header, map(int, row.split(",")))) for row in csv[1:]]
    columns = set(header)
    missing = [name for name in header[1:] if name not in names.values()]
    if missing:
        raise SystemExit("variables lost on the way through the reader: %s" % missing[:5])

    # Values in force at each cycle's time, from the changes read back.
    values, changes_by_time = {}, {}
    for time, ident, value in changes:
        changes_by_time.setdefault(time, []).append((ident, value))
    for cycle, row in enumerate(expected):
        for ident, value in changes_by_time.get(cycle * 10, []):
            values[ident] = signed(value, widths[ident])
        for ident, name in names.items():
            if name in columns and values.get(ident) != row[name]:
                raise SystemExit("cycle %d: %s is %s in the dump, %s in the CSV"
                                 % (cycle, name, values.get(ident), row[name]))
    last = max(time for time, _, _ in changes) if changes else 0
    if last > (cycles - 1) * 10:
        raise SystemExit("value changes after the last cycle, at %d" % last)
    print("vcd round trip: %d cycles of %d variables agree with the CSV" % (cycles, len(names)))


if __name__ == "__main__":
    main()
