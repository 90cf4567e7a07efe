#!/usr/bin/env python3
"""zqserve's retain file and the programs that save it: the line of each kind of start, and 200
rounds of SIGKILL around programs whose names move.

usage: retain_check.py CASE WORKDIR ZQSERVE [EMULATOR]

CASE start: what a start says on standard error and does with the memories: no retain file, one
made now, --cold, the same program, a file of format version 1 (tests/e2e/retain_v1.state, written
before the format recorded its program), another program whose names move, one whose name changed
its memory (refused), a file of a later version (refused).

CASE kill_rounds: each round starts `zqserve --retain state --watch --cycles N p.int` with p.int a program other
than the one that saved the file (its names in other cells: the start moves them), then at a
random moment swaps in the next program and asks for it with SIGHUP (an online change whose
names move), and kills zqserve with SIGKILL: in half the rounds at a random moment of the run,
in the others as soon as the temporary of its last save shows. After each kill the file is read
by the format's own description (below, independent of zqserve's decoder) and by --show: it is
byte for byte the file before the round, or a whole file of version 2 saved by one of the two
programs of the round, its count carried on from the old one. The seed is printed; ZQ_KILL_SEED
sets it.

Each case runs in WORKDIR (made anew). Exit status 0 when the case holds, 77 when it cannot run
here, 1 otherwise.
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.dont_write_bytecode = True
import serve_check  # noqa: E402 (its helpers, beside this file)
from serve_check import Serve, code_line, fail, temporaries, write  # noqa: E402

ROUNDS = 200
CYCLES = 20
BASE = 0x10  # the cells of the names: BASE, BASE + 1, BASE + 2


def names_of(k):
    """The named cells of program k, in its order: count and level turn round three cells, and
    the odd programs name a third cell, spare, where count was in the program before."""
    names = [("count", "int16s", BASE + k % 3), ("level", "int16s", BASE + (k + 1) % 3)]
    if k % 2:
        names.append(("spare", "int16s", BASE + (k + 2) % 3))
    return names


def program(k):
    """Program k: counts every cycle in its cell `count`; `a` is int16s[000], Xosc bits[001]."""
    count = names_of(k)[0][2]
    lines = [code_line(6, count), code_line(255)]
    text = "$$ZQcode\n" + "".join(l + "\n" for l in lines) + "$$bits\na,0\nXosc,1\n"
    text += "".join("#name %s = %s[%03x]\n" % name for name in names_of(k))
    return text + "$$cycle 10000\n", lines


def identity(k):
    """What a file saved by program k records of it: its table's CRC-32 and its named cells."""
    _, lines = program(k)
    table = b"".join(bytes.fromhex(l) for l in lines).ljust(1024 * 10, b"\0")
    cells = [("a", "int16s", 0), ("Xosc", "bits", 1)] + names_of(k)
    return zlib.crc32(table), cells


def decode(data):
    """The retain file `data` by its documented format: (memories, program) or the problem."""
    if len(data) < 404 or data[:8] != b"ZQRETAIN":
        return "no retain file of 404 bytes or more"
    version, bit_cells, int16_cells = struct.unpack_from("<IHH", data, 8)
    if version != 2 or bit_cells != 128 or int16_cells != 128:
        return "version %d with %d and %d cells" % (version, bit_cells, int16_cells)
    (length,) = struct.unpack_from("<I", data, 400)
    if length != len(data) or zlib.crc32(data[:-4]) != struct.unpack_from("<I", data, length - 4)[0]:
        return "a length of %d for %d bytes, or a checksum that does not match" % (length, len(data))
    bits = list(data[16:144])
    int16s = list(struct.unpack_from("<128h", data, 144))
    _, digest, name_length = struct.unpack_from("<qIH", data, 404)
    at = 418
    file = data[at:at + name_length].decode()
    at += name_length
    (count,) = struct.unpack_from("<I", data, at)
    at += 4
    cells = []
    for _ in range(count):
        memory, cell, size = data[at], data[at + 1], data[at + 2]
        cells.append((data[at + 3:at + 3 + size].decode(), ["bits", "int16s"][memory], cell))
        at += 3 + size
    if at != length - 4:
        return "%d bytes after its named cells" % (length - 4 - at)
    return bits, int16s, file, digest, cells


def count_of(state):
    """The value of `count` in a decoded state, by the cell that its program gives."""
    _, int16s, _, _, cells = state
    return int16s[[cell for name, _, cell in cells if name == "count"][0]]


def show(zqserve):
    run = subprocess.run(zqserve + ["--show", "state"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        fail("--show refused the file: %r" % run.stderr)
    return run.stdout


def swap_in(k):
    """Puts program k in p.int in one step, as an editor's save by rename does."""
    write("p.int.new", program(k)[0])
    os.replace("p.int.new", "p.int")


def end(run):
    """Kills `run` (a serve_check.Serve) if it still runs, and waits for it and its lines."""
    if run.process.poll() is None:
        run.process.kill()
    run.process.wait()
    run.reader.join(timeout=10)


def check_state(before, old_count, k, lines, zqserve):
    """The file after a round that began with program k: the old bytes, or a whole state of
    program k or k + 1. Returns its count."""
    with open("state", "rb") as state:
        data = state.read()
    shown = show(zqserve)
    if data == before:
        return old_count
    state = decode(data)
    if isinstance(state, str):
        fail("after a kill the file holds %s" % state)
    bits, int16s, file, digest, cells = state
    saver = [j for j in (k, k + 1) if identity(j) == (digest, cells)]
    if file != "p.int" or not saver:
        fail("a file saved by %r with %08x and %r, neither program of the round" % (file, digest, cells))
    count = count_of(state)
    # The count goes on from where it was: the start moved it to its cell, and so did an online
    # change, whether or not its line was written before the kill.
    if not old_count <= count <= old_count + CYCLES:
        fail("the count went from %d to %d in a round of %d cycles (saved by program %d; %r)"
             % (old_count, count, CYCLES, saver[0], lines))
    # The programs write only their count (in one of three cells) and Xosc.
    if any(v for cell, v in enumerate(int16s) if not BASE <= cell < BASE + 3) or \
            any(v for cell, v in enumerate(bits) if cell != 1):
        fail("cells that no program writes are not zero: %r %r" % (int16s, bits))
    if not re.search(r"^int16s\[%03x\] = %d$" % (cells[2][2], count), shown, re.M) and count:
        fail("--show shows %r, not the count %d" % (shown, count))
    return count


def case_kill_rounds(zqserve):
    seed = int(os.environ.get("ZQ_KILL_SEED", str(random.SystemRandom().randrange(1 << 30))))
    print("seed %d (ZQ_KILL_SEED=%d repeats it)" % (seed, seed))
    rng = random.Random(seed)
    command = zqserve + ["--retain", "state", "--watch", "--cycles", str(CYCLES), "p.int"]
    swap_in(0)
    subprocess.run(command, check=True, timeout=60, stderr=subprocess.DEVNULL)
    with open("state", "rb") as state:
        before = state.read()
    count = count_of(decode(before))
    span = CYCLES * 0.01 + 0.05
    deadline = time.monotonic() + 150
    killed = torn = changed = 0
    for number in range(1, ROUNDS + 1):
        if time.monotonic() > deadline:
            fail("%d rounds took more than 150 s" % number)
        # Program `number` starts on the file that program number - 1 saved (or the one before).
        k = number
        swap_in(k)
        run = Serve(command)
        change = rng.random() < 0.7
        if change:
            run.wait_for(r"zqserve: started .*", 30)
            time.sleep(rng.uniform(0, span * 0.8))
            swap_in(k + 1)
            if run.process.poll() is None:
                run.process.send_signal(1)  # SIGHUP
                changed += 1
        if number % 2:
            time.sleep(rng.uniform(0, span))
        else:
            until = time.monotonic() + 10
            while not temporaries() and run.process.poll() is None and time.monotonic() < until:
                pass
        killed += run.process.poll() is None
        end(run)
        torn += bool(temporaries())
        count = check_state(before, count, k, run.lines, zqserve)
        with open("state", "rb") as state:
            before = state.read()
    print("%d rounds: %d killed while running, %d left a temporary behind, %d online changes"
          % (ROUNDS, killed, torn, changed))
    if killed < ROUNDS // 4 or torn < ROUNDS // 20:
        fail("too few kills came while zqserve ran or saved")
    subprocess.run(command, check=True, timeout=60, stderr=subprocess.DEVNULL)
    if temporaries():
        fail("a start left a temporary of an earlier kill")


def counter(cells, count_memory="int16s"):
    """A program that counts every cycle in its cell `count`; `cells` are its named cells."""
    count = [cell for name, _, cell in cells if name == "count"][0]
    lines = [code_line(6 if count_memory == "int16s" else 1, count), code_line(255)]
    text = "$$ZQcode\n" + "".join(l + "\n" for l in lines) + "$$bits\na,0\nXosc,1\n"
    return text + "".join("#name %s = %s[%03x]\n" % c for c in cells) + "$$cycle 10000\n"


def start(zqserve, args, status=0):
    """The lines of standard error of a run of zqserve with `args`, which ends with `status`."""
    run = subprocess.run(zqserve + args, capture_output=True, text=True, timeout=60)
    if run.returncode != (status & 0xFF):
        fail("%r ended with %d: %r" % (args, run.returncode, run.stderr))
    return run.stderr.splitlines()


def cells_shown(zqserve, path="state"):
    """The cells that --show prints (its lines of the program left out)."""
    run = subprocess.run(zqserve + ["--show", path], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        fail("--show refused %s: %r" % (path, run.stderr))
    return [l for l in run.stdout.splitlines() if not l.startswith("# ")], run.stdout


TIME = r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"


def expect_line(lines, pattern, what):
    match = re.fullmatch(pattern, lines[0]) if lines else None
    if not match:
        fail("%s: the first line is not %r: %r" % (what, pattern, lines))
    return match


def case_start(zqserve):
    run = ["--cycles", "3"]
    write("a.int", counter([("count", "int16s", 0x10)]))
    expect_line(start(zqserve, run + ["a.int"]), r"zqserve: started 'a\.int', memories cleared",
                "no --retain")
    expect_line(start(zqserve, run + ["--retain", "state", "a.int"]),
                r"zqserve: started 'a\.int', memories cleared \('state' made now\)", "a new file")
    match = expect_line(start(zqserve, run + ["--retain", "state", "a.int"]),
                        r"zqserve: started 'a\.int', memories restored from 'state' "
                        r"\(saved by 'a\.int' at %s\)" % TIME, "the same program")
    saved = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    if not match.group(1) <= saved:
        fail("the time of the save %s is later than now, %s" % (match.group(1), saved))
    if cells_shown(zqserve)[0] != ["int16s[010] = 6"]:
        fail("two runs of 3 cycles left %r" % cells_shown(zqserve)[0])
    expect_line(start(zqserve, ["--cold"] + run + ["--retain", "state", "a.int"]),
                r"zqserve: started 'a\.int', memories cleared \(--cold\)", "--cold")
    start(zqserve, ["--cycles", "6", "--retain", "state", "a.int"])

    # Another program: count moves, speed takes its old cell and starts at 0.
    write("b.int", counter([("speed", "int16s", 0x10), ("count", "int16s", 0x15)]))
    expect_line(start(zqserve, run + ["--retain", "state", "b.int"]),
                r"zqserve: started 'b\.int', memories restored from 'state' \(saved by 'a\.int' "
                r"at %s, another program\); moved count int16s\[010\] -> int16s\[015\]; "
                r"cleared speed int16s\[010\] \(held by count before\)" % TIME, "another program")
    cells, text = cells_shown(zqserve)
    if cells != ["int16s[015] = 12"] or \
            "# saved by 'b.int' at " not in text or "# count = int16s[015]" not in text:
        fail("the count did not go on in its new cell: %r" % text)

    # A name whose memory changed: refused, the file as it was.
    write("c.int", counter([("count", "bits", 0x15)], "bits"))
    with open("state", "rb") as state:
        before = state.read()
    lines = start(zqserve, run + ["--retain", "state", "c.int"], 255)
    expect_line(lines, r"zqserve: 'state' was saved by 'b\.int' at %s: count was int16s\[015\] "
                r"and is bits\[015\] now: a name cannot change its memory; --cold starts from "
                r"cleared memories instead" % TIME, "a name that became a bit")
    if len(lines) != 1:
        fail("a refused start said more: %r" % lines)
    with open("state", "rb") as state:
        if state.read() != before:
            fail("a refused start changed the file")

    # A file of format version 1 loads, by number, and is saved again in version 2.
    here = os.path.dirname(os.path.abspath(__file__))
    shutil.copy(os.path.join(here, "..", "..", "tests", "e2e", "retain_v1.state"), "old")
    shutil.copy(os.path.join(here, "..", "..", "examples", "triangle.int"), "triangle.int")
    expect_line(start(zqserve, ["--cycles", "2", "--retain", "old", "triangle.int"]),
                r"zqserve: started 'triangle\.int', memories restored from 'old' \(of format "
                r"version 1, which does not record its program: every cell by number\)",
                "a file of version 1")
    cells, text = cells_shown(zqserve, "old")
    if "int16s[001] = 39" not in cells or "(format version 2)" not in text:
        fail("the file of version 1 did not go on: %r" % text)

    # A file of a later version: refused, with its reason.
    with open("state", "rb") as state:
        data = bytearray(state.read())
    data[8] = 3
    data[-4:] = struct.pack("<I", zlib.crc32(bytes(data[:-4])))
    with open("later", "wb") as out:
        out.write(bytes(data))
    expect_line(start(zqserve, run + ["--retain", "later", "a.int"], 255),
                r"zqserve: 'later' is of format version 3; this zqserve reads versions 1 and 2; "
                r"--cold starts from cleared memories instead", "a later version")


CASES = {"start": case_start, "kill_rounds": case_kill_rounds}


def main():
    # Run as serve_check.py runs its cases: in WORKDIR made anew, through the emulator if given.
    serve_check.CASES = CASES
    serve_check.main()


if __name__ == "__main__":
    main()
