#!/usr/bin/env python3
"""Checks zqtrace's value change dump with real readers of the format: the dump goes through
each reader given (a converter to another format and one back to a dump, such as gtkwave's
vcd2fst and fst2vcd, or vcd2vzt and vzt2vcd, whose reader takes "[...]" after a name for a bit
select), and what comes back must hold every variable of the dump, each once under its own
reference in its own scope, with its width and its value at every cycle; those values must equal
the same run's CSV trace.

usage: vcd_roundtrip.py ZQTRACE PROGRAM.int|--many-cells CYCLES WORKDIR [TO FROM]...

--many-cells traces a program of its own that writes every cell, each with values of its own
(written into WORKDIR). Without TO FROM pairs, the readers are vcd2fst and fst2vcd on the PATH.
"""
import collections
import os
import re
import subprocess
import sys


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def code_line(op, name1=0, name2=0, name3=0, literal=0):
    """An entry of a program file: five 16-bit fields, each low byte first, in hexadecimal."""
    return "".join("%02x%02x" % (field & 0xFF, (field >> 8) & 0xFF)
                   for field in (op, name1, name2, name3, literal & 0xFFFF))


def many_cells_program():
    """A program file that writes every cell of both memories, each cell its own sequence of
    values: the first pass sets int16s[k] to k + 1, every pass adds int16s[k - 1] to int16s[k]
    (from the top down) and counts a = int16s[000] up; bits[002] ... bits[07f] shift Xosc
    (bits[000]) up by one cell a cycle; bits[001] marks the first pass as done. Some cells have
    names, among them one in the form of another cell's reference in a dump, and dotted names of
    instances, which the dump declares in nested scopes."""
    SET_BIT, COPY_BIT, SET_INT16, INCREMENT, ADD, IF_BIT_CLEAR, END = 1, 3, 4, 6, 7, 51, 255
    init = [code_line(SET_INT16, k, literal=k + 1) for k in range(1, 128)]
    init.append(code_line(SET_BIT, 1))
    lines = [code_line(IF_BIT_CLEAR, 1, 0, len(init))] + init
    lines += [code_line(ADD, k, k, k - 1) for k in range(127, 0, -1)]
    lines.append(code_line(INCREMENT, 0))
    lines += [code_line(COPY_BIT, k, k - 1) for k in range(127, 2, -1)]
    lines.append(code_line(COPY_BIT, 2, 0))
    lines.append(code_line(END))
    return ("$$ZQcode\n" + "\n".join(lines) + "\n$$bits\na,0\nXosc,0\n$$cycle 10000\n"
            "#name lamp = bits[00b]\n#name count = int16s[010]\n#name int16s_011 = int16s[020]\n"
            "#name t1.ET = int16s[030]\n#name line.count.CV = int16s[031]\n"
            "#name t1.Q = bits[00c]\n#name line.count.Q = bits[00d]\n#name line.on = bits[00e]\n")


def read_vcd(text):
    """Returns ({id: [reference]}, {id: width}, [(time, id, value)]) of a dump, each reference
    with the scopes around it ("program.a", "program.t1.ET"); a reference may hold no '.'."""
    names, widths, changes = collections.defaultdict(list), {}, []
    tokens = text.split()
    scopes = []
    time = None
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "$scope":
            scopes.append(tokens[i + 2])
            i = tokens.index("$end", i) + 1
            continue
        if token == "$upscope":
            scopes.pop()
            i = tokens.index("$end", i) + 1
            continue
        if token == "$var":
            width, ident, name = int(tokens[i + 2]), tokens[i + 3], tokens[i + 4]
            if "." in name:
                # The variables of an instance stand in its scope, not under a dotted reference.
                raise SystemExit("a reference with a '.' in it, outside the scopes: " + name)
            names[ident].append(".".join(scopes + [name]))
            widths[ident] = width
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


def timelines(dump, cycles, what):
    """{reference: (width, [value at each cycle])} of a dump; every reference once."""
    names, widths, changes = read_vcd(dump)
    count = collections.Counter(name for refs in names.values() for name in refs)
    twice = [name for name, n in count.items() if n > 1]
    if twice:
        raise SystemExit("%s: references that name more than one variable: %s" % (what, twice[:5]))
    last = max(time for time, _, _ in changes) if changes else 0
    if last > (cycles - 1) * 10:
        raise SystemExit("%s: value changes after the last cycle, at %d" % (what, last))
    changes_by_time = collections.defaultdict(list)
    for time, ident, value in changes:
        changes_by_time[time].append((ident, value))
    values, lines = {}, {name: [] for refs in names.values() for name in refs}
    for cycle in range(cycles):
        for ident, value in changes_by_time.get(cycle * 10, []):
            values[ident] = signed(value, widths[ident])
        for ident, refs in names.items():
            for name in refs:
                lines[name].append(values.get(ident))
    return {name: (widths[ident], lines[name]) for ident, refs in names.items() for name in refs}


def main():
    zqtrace, program, cycles, workdir = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    readers = list(zip(sys.argv[5::2], sys.argv[6::2])) or [("vcd2fst", "fst2vcd")]
    os.makedirs(workdir, exist_ok=True)
    if program == "--many-cells":
        program = os.path.join(workdir, "many_cells.int")
        with open(program, "w") as f:
            f.write(many_cells_program())
    vcd = os.path.join(workdir, "trace.vcd")
    common = [zqtrace, "--cycles", str(cycles), "--all", program]
    with open(vcd, "wb") as out:
        run(common[:1] + ["--format", "vcd"] + common[1:], stdout=out)
    with open(vcd) as f:
        dumped = timelines(f.read(), cycles, "the dump")

    # The dump against the CSV of the same run: a cell without a name is "int16s_00a" in the
    # dump ("int16s_00a_" when the program names a cell so) and "int16s[00a]" in the CSV.
    csv = run(common, capture_output=True, text=True).stdout.splitlines()
    header = csv[0].split(",")
    rows = [list(map(int, row.split(","))) for row in csv[1:]]
    if len(header) - 1 != len(dumped):
        raise SystemExit("%d columns in the CSV, %d variables in the dump"
                         % (len(header) - 1, len(dumped)))
    for column, name in enumerate(header[1:], start=1):
        reference = re.sub(r"^(bits|int16s)\[([0-9a-f]{3})\]$", r"\1_\2", name)
        while reference != name and reference in header:
            reference += "_"
        # A dump that names a cell as the CSV does goes on to the readers, which judge it.
        reference = "program." + (name if "program." + name in dumped else reference)
        if reference not in dumped:
            raise SystemExit("the CSV's column %s is no variable of the dump" % name)
        if dumped[reference][1] != [row[column] for row in rows]:
            raise SystemExit("%s differs between the dump and the CSV" % name)

    for to, back in readers:
        base = os.path.join(workdir, os.path.basename(to))
        run([to, vcd, base + ".out"], capture_output=True)
        with open(base + ".back.vcd", "wb") as out:
            run([back, base + ".out"], stdout=out, stderr=subprocess.DEVNULL)
        with open(base + ".back.vcd") as f:
            read = timelines(f.read(), cycles, "%s and %s" % (to, back))
        lost = sorted(set(dumped) - set(read))
        if lost or len(read) != len(dumped):
            raise SystemExit("%s and %s: %d variables of %d read back; lost: %s"
                             % (to, back, len(read), len(dumped), lost[:5]))
        for name, (width, values) in dumped.items():
            if read[name] != (width, values):
                raise SystemExit("%s and %s: %s differs after the round trip" % (to, back, name))
    print("vcd round trip: %d cycles of %d variables agree with the CSV through %s"
          % (cycles, len(dumped), ", ".join("%s/%s" % pair for pair in readers)))


if __name__ == "__main__":
    main()
