#!/usr/bin/env python3
"""zqserve as a process: online change by SIGHUP and --watch, restarts with --retain, kills in
the middle of saves, a corrupt retain file, a pass that hangs, a change whose program hangs
rolled back under a client's writes, a full disk, retain files that are pipes, devices, links or
held by another zqserve, Ctrl-C on a terminal, a program and a retain file read from standard
input, the files it replaces named as its program or as each other, standard output and error that no one reads, and what must
not stall the scan: a standard error that blocks, a FIFO as the statistics file, a process out
of file descriptors for its Modbus clients; the tag map of --map, and the writes that --writable
refuses over the network.

usage: serve_check.py CASE WORKDIR ZQSERVE [EMULATOR]

CASE is one of: hup, watch, restart, kill, corrupt, hang, rollback, full_disk, retain_files,
ctrl_c, stdin, same_file, closed_output, fifo, huge, half_written, slow_load, blocked_stderr, fifo_stats,
accept_limit, map, writable, reset.
Each runs in WORKDIR (made anew) with relative file names, so that a program run through an
emulator (Wine) sees the same names. Exit status 0 when the case holds, 77 when it cannot run
here (said why), 1 otherwise.
"""
import json
import os
import pty
import queue
import random
import re
import resource
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def skip(message):
    print("skipped: " + message)
    sys.exit(SKIP)


def code_line(op, name1=0, name2=0, name3=0, literal=0):
    """One code line: the five fields, each 16 bits low byte first."""
    return "".join("%02x%02x" % (v & 0xFF, (v >> 8) & 0xFF) for v in (op, name1, name2, name3, literal))


def counter_program(cell, padding=0):
    """Counts every cycle in int16s[cell]; Xosc is bits[001]. `padding` end lines more change the
    file's size."""
    lines = [code_line(6, cell)] + [code_line(255)] * (1 + padding)
    return "$$ZQcode\n" + "".join(l + "\n" for l in lines) + "$$bits\na,0\nXosc,1\n$$cycle 10000\n"


def write(path, text):
    with open(path, "w", newline="\n") as out:
        out.write(text)


class Serve:
    """A running zqserve whose standard error is read line by line; its standard input is the
    file `stdin` when given, and its standard output goes to `stdout` when given: a file, or an
    open descriptor, which is closed here once the process has it."""

    def __init__(self, command, *args, stdin=None, stdout=None):
        with open(stdin or os.devnull, "rb") as given, \
                open(os.devnull if stdout is None else stdout, "wb") as out:
            self.process = subprocess.Popen(command + list(args), stdin=given, stdout=out,
                                            stderr=subprocess.PIPE)
        self.lines = []
        self.fresh = queue.Queue()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stderr:
            line = raw.decode(errors="replace").rstrip("\r\n")
            self.lines.append(line)
            self.fresh.put(line)

    def wait_for(self, pattern, seconds):
        """The match of the first new line that matches `pattern` within `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.fresh.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            match = re.fullmatch(pattern, line)
            if match:
                return match
        fail("no line %r within %g s; standard error so far: %r" % (pattern, seconds, self.lines))

    def ended(self, status, seconds=10):
        try:
            code = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("still running after %g s; standard error: %r" % (seconds, self.lines))
        self.reader.join(timeout=5)
        if code != status:
            fail("ended with %d, not %d; standard error: %r" % (code, status, self.lines))
        return self.lines

    def signal(self, number):
        self.process.send_signal(number)

    def await_handlers(self, seconds=10):
        """Waits until the process catches SIGHUP (Linux tells in /proc; elsewhere a pause)."""
        status = "/proc/%d/status" % self.process.pid
        if not os.path.exists(status):
            time.sleep(0.5)
            return
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with open(status) as lines:
                caught = [l for l in lines if l.startswith("SigCgt:")]
            if caught and int(caught[0].split()[1], 16) & (1 << (signal.SIGHUP - 1)):
                return
            time.sleep(0.01)
        fail("no handler of SIGHUP within %g s" % seconds)


def shown(zqserve, path):
    """What --show prints for `path`, as a dict of cell to value; fails on a refusal."""
    run = subprocess.run(zqserve + ["--show", path], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        fail("--show %s ended with %d: %r" % (path, run.returncode, run.stderr))
    cells = {}
    for line in run.stdout.splitlines():
        if line.startswith("# "):  # the program that saved the file
            continue
        match = re.fullmatch(r"((?:int16s|bits)\[[0-9a-f]{3}\]) = (-?\d+)", line)
        if not match:
            fail("--show printed %r" % line)
        cells[match.group(1)] = int(match.group(2))
    return cells


def summary_cycles(lines):
    """The count of cycles of the summary line, the last line of a run."""
    match = re.fullmatch(r"zqserve: (\d+) cycles; pass p99 [\d.]+ us, max [\d.]+ us; "
                         r"lateness p99 [\d.]+ us, max [\d.]+ us; \d+ overruns", lines[-1])
    if not match:
        fail("the last line is no summary: %r" % lines)
    return int(match.group(1))


def expect_counts(zqserve, path, first, second, cycles):
    """The retain file holds `first` in int16s[000], `second` in int16s[001] and Xosc as it
    stands after `cycles` cycles."""
    wanted = {}
    if first:
        wanted["int16s[000]"] = first
    if second:
        wanted["int16s[001]"] = second
    if cycles % 2:
        wanted["bits[001]"] = 1
    cells = shown(zqserve, path)
    if cells != wanted:
        fail("the retain file holds %r, not %r" % (cells, wanted))


def case_hup(zqserve):
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--retain", "state", "--stats", "s.json", "p.int")
    serve.await_handlers()
    time.sleep(0.2)
    write("p.int", counter_program(1))
    serve.signal(signal.SIGHUP)
    changed = int(serve.wait_for(r"zqserve: cycle (\d+): loaded 'p.int'", 5).group(1))
    time.sleep(0.2)
    write("p.int", "$$ZQcode\nnot a code line\n")
    serve.signal(signal.SIGHUP)
    serve.wait_for(r"zqserve: cycle \d+: kept the running program: Bad program format\.", 5)
    time.sleep(0.2)
    serve.signal(signal.SIGUSR1)
    serve.wait_for(r"zqserve: \d+ cycles; pass .*", 5)
    # The file follows the line.
    end = time.monotonic() + 5
    while not os.path.exists("s.json") and time.monotonic() < end:
        time.sleep(0.01)
    with open("s.json") as statistics:
        if json.load(statistics)["reloads"] != 1:
            fail("the statistics file of SIGUSR1 counts no reload")
    serve.signal(signal.SIGINT)
    lines = serve.ended(0)
    cycles = summary_cycles(lines)
    with open("s.json") as statistics:
        written = json.load(statistics)
    if written["cycles"] != cycles or written["reloads"] != 1:
        fail("the statistics file says %r, the summary %d cycles" % (written, cycles))
    expect_counts(zqserve, "state", changed, cycles - changed, cycles)


def case_watch(zqserve):
    # Long enough for the first save and then the two looks that take a changed file, a second
    # apart, on a loaded machine.
    cycles = 600
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--watch", "--cycles", str(cycles), "--retain", "state", "p.int")
    # The first save, about a second in, shows that the loop runs and the program was read long
    # before (an emulator starts slowly). The retain file is made at the start, before the
    # program is read: the save is the file replaced by another.
    end = time.monotonic() + 20
    made = None
    while made is None or os.stat("state").st_ino == made:
        if time.monotonic() > end or serve.process.poll() is not None:
            fail("no first save; standard error: %r" % serve.lines)
        if made is None and os.path.exists("state"):
            made = os.stat("state").st_ino
        time.sleep(0.02)
    write("p.int", counter_program(1, padding=1))
    changed = int(serve.wait_for(r"zqserve: cycle (\d+): loaded 'p.int'", 4).group(1))
    lines = serve.ended(0, 30)
    if summary_cycles(lines) != cycles:
        fail("the run did not end after %d cycles: %r" % (cycles, lines))
    expect_counts(zqserve, "state", changed, cycles - changed, cycles)


def case_restart(zqserve):
    write("p.int", counter_program(0))
    Serve(zqserve, "--cycles", "30", "--retain", "state", "p.int").ended(0, 30)
    # A temporary that a killed save left behind goes at the next start; other names stay, and so
    # does a file of the user's that has a temporary's name but not what a save writes.
    with open("state", "rb") as saved:
        write("state.zqserve-save-abc123", saved.read(100).decode("latin-1"))
    write("state.zqserve-save-keep00", "keep")
    write("state.tmp-abc123", "not one of its temporaries")
    Serve(zqserve, "--cycles", "31", "--retain", "state", "p.int").ended(0, 30)
    expect_counts(zqserve, "state", 61, 0, 61)
    if os.path.exists("state.zqserve-save-abc123") or not all(
            os.path.exists(name) for name in ("state.zqserve-save-keep00", "state.tmp-abc123")):
        fail("the leftover temporary was not removed, or another file was")
    Serve(zqserve, "--cold", "--cycles", "5", "--retain", "state", "p.int").ended(0, 30)
    expect_counts(zqserve, "state", 5, 0, 5)


def temporaries():
    return [name for name in os.listdir(".") if name.startswith("state.zqserve-save-")]


def case_kill(zqserve):
    """Each round runs one cycle and its last save and is killed with SIGKILL: every other round
    at a random moment of the run, the others as soon as the save's temporary file shows. Whatever
    the moment, the file holds the count before the round or after it, never anything that --show
    refuses, and the next start removes what the kill left behind."""
    write("p.int", counter_program(0))
    command = zqserve + ["--cycles", "1", "--retain", "state", "p.int"]
    rng = random.Random(int(os.environ.get("ZQ_KILL_SEED", "22")))
    # How long a run lasts here once started, to spread the kills over it.
    lifetimes = []
    for _ in range(5):
        process = subprocess.Popen(command, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        if process.wait(timeout=60) != 0:
            fail("a run of one cycle failed")
        lifetimes.append(time.monotonic() - started)
    span = sorted(lifetimes)[len(lifetimes) // 2]
    count = shown(zqserve, "state")["int16s[000]"]
    rounds, killed, torn = 200, 0, 0
    for round_number in range(rounds):
        process = subprocess.Popen(command, stderr=subprocess.DEVNULL)
        if round_number % 2:
            time.sleep(rng.uniform(0, span))
        else:
            end = time.monotonic() + 10
            while not temporaries() and process.poll() is None and time.monotonic() < end:
                pass
        if process.poll() is None:
            process.kill()
            killed += 1
        process.wait()
        torn += bool(temporaries())
        after = shown(zqserve, "state").get("int16s[000]", 0)
        if after not in (count, count + 1):
            fail("after a kill the file holds %d, not %d or %d" % (after, count, count + 1))
        count = after
    print("%d rounds, %d killed while running, %d left a temporary behind" % (rounds, killed, torn))
    if killed < rounds // 4 or torn < rounds // 20:
        fail("too few kills came while zqserve ran or saved")
    subprocess.run(command, check=True, timeout=60, stderr=subprocess.DEVNULL)
    if temporaries():
        fail("a start left a temporary of an earlier kill")


def case_corrupt(zqserve):
    write("p.int", counter_program(0))
    Serve(zqserve, "--cycles", "3", "--retain", "state", "p.int").ended(0, 30)
    with open("state", "rb") as saved:
        damaged = bytearray(saved.read())
    damaged[200] ^= 0x10
    with open("state", "wb") as out:
        out.write(damaged)
    message = "zqserve: 'state' is damaged: its checksum does not match"
    lines = Serve(zqserve, "--cycles", "3", "--retain", "state", "p.int").ended(255, 30)
    if lines != [message + "; --cold starts from cleared memories instead"]:
        fail("a damaged file gave %r" % lines)
    with open("state", "rb") as kept:
        if kept.read() != damaged:
            fail("the refused file was changed")
    show = subprocess.run(zqserve + ["--show", "state"], capture_output=True, text=True, timeout=60)
    if show.returncode != 255 or show.stderr.rstrip("\r\n") != message or show.stdout:
        fail("--show of a damaged file: %d %r %r" % (show.returncode, show.stdout, show.stderr))
    Serve(zqserve, "--cold", "--cycles", "2", "--retain", "state", "p.int").ended(0, 30)
    expect_counts(zqserve, "state", 2, 0, 2)


def case_hang(zqserve):
    """A pass that hangs at cycle 5 ends the run with zqrun's message and 255; the retain file
    keeps the memories after cycle 4, the last whole one."""
    lines = [code_line(6, 0), code_line(52, 0, 0, 0, 6), code_line(255)]
    write("p.int", "$$ZQcode\n" + "".join(l + "\n" for l in lines) +
          "$$bits\na,0\nXosc,1\n$$cycle 10000\n")
    lines = Serve(zqserve, "--retain", "state", "p.int").ended(255, 30)
    if lines[1] != "cycle 5 did not reach the end of program within 10000000 instructions.":
        fail("a hung pass gave %r" % lines)
    if summary_cycles(lines) != 5:
        fail("the summary counts other cycles than the five whole ones: %r" % lines)
    expect_counts(zqserve, "state", 5, 0, 5)


def hanging_program(count, test, limit):
    """Counts every cycle in int16s[count]; once int16s[test] is not below `limit`, a pass hangs
    in a loop whose rounds the analysis leaves to the data (it writes bits[003], which its test
    reads, from bits[004], which stays 0): a program that an online change takes."""
    lines = [code_line(6, count), code_line(52, test, 0, 2, limit), code_line(60, 0, 0, 5),
             code_line(3, 3, 4), code_line(51, 3, 0, 5), code_line(60, 0, 0, 2), code_line(255)]
    return "$$ZQcode\n" + "".join(l + "\n" for l in lines) + "$$bits\na,0\nXosc,1\n$$cycle 10000\n"


def modbus_request(client, transaction, pdu):
    """Sends one request of `pdu` (function code and data) and returns the answer's function code
    and data."""
    client.sendall(struct.pack(">HHHB", transaction, 0, len(pdu) + 1, 1) + pdu)
    answer = b""
    while len(answer) < 7 or len(answer) < 6 + struct.unpack(">H", answer[4:6])[0]:
        part = client.recv(512)
        if not part:
            fail("the Modbus server closed the connection")
        answer += part
    if struct.unpack(">H", answer[:2])[0] != transaction:
        fail("a Modbus answer to another request: %r" % answer)
    return answer[7:]


class RegisterWriter(threading.Thread):
    """Writes holding registers FIRST to FIRST + COUNT - 1 in turn with function 6, a new value
    each time, about one a millisecond, until stopped; `answered` keeps the last value whose
    answer came for each register."""
    FIRST = 16
    COUNT = 100

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.answered = {}
        self.stop = threading.Event()
        self.failure = None

    def run(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as client:
                client.settimeout(5)
                n = 0
                while not self.stop.is_set():
                    register = self.FIRST + n % self.COUNT
                    value = 1 + n % 30000
                    pdu = struct.pack(">BHH", 6, register, value)
                    if modbus_request(client, n % 65536, pdu) != pdu:
                        self.failure = "the write of %d to register %d was refused" % (value,
                                                                                       register)
                        return
                    self.answered[register] = value
                    n += 1
                    time.sleep(0.001)
        except (OSError, SystemExit) as error:
            self.failure = "the writer: %s" % error


def case_rollback(zqserve):
    """A client writes holding registers all along while a change is taken whose program hangs
    in its 30th cycle: zqserve goes back to the program before it, over the memories as they were
    when the hung pass began, and every write that was answered is in the memories (read back
    once the client has stopped); the rollback is counted in input registers 16 and 17, in the
    statistics file and in the summary line."""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--modbus", "0", "--stats", "s.json", "p.int")
    port = int(serve.wait_for(r"zqserve: modbus on 127\.0\.0\.1:(\d+)", 10).group(1))
    serve.await_handlers()
    writer = RegisterWriter(port)
    writer.start()
    # Every register written once before the change.
    end = time.monotonic() + 10
    while len(writer.answered) < RegisterWriter.COUNT and time.monotonic() < end:
        if writer.failure:
            fail(writer.failure)
        time.sleep(0.01)
    write("p.int", hanging_program(1, 1, 30))
    serve.signal(signal.SIGHUP)
    changed = int(serve.wait_for(r"zqserve: cycle (\d+): loaded 'p.int'", 5).group(1))
    hung = serve.wait_for(r"zqserve: cycle (\d+): 'p.int' hung \(did not reach the end of program "
                          r"within 10000000 instructions\); back to the program before it", 5)
    # Stopped at once: the registers written in the waits just before the hung pass are not
    # written again before they are read back.
    writer.stop.set()
    writer.join(10)
    if writer.failure:
        fail(writer.failure)
    if int(hung.group(1)) != changed + 29:
        fail("the change of cycle %d hung at cycle %s, not in its 30th" % (changed, hung.group(1)))
    if len(writer.answered) != RegisterWriter.COUNT:
        fail("the writer wrote only %d registers before the change" % len(writer.answered))
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.settimeout(5)
        first = RegisterWriter.FIRST
        data = modbus_request(client, 1, struct.pack(">BHH", 3, first, RegisterWriter.COUNT))
        held = struct.unpack(">%dH" % RegisterWriter.COUNT, data[2:])
        lost = {first + i: (value, writer.answered[first + i]) for i, value in enumerate(held)
                if value != writer.answered[first + i]}
        if lost:
            fail("registers that do not hold their last answered write (held, written): %r" % lost)
        # The count of the program gone back on stands as it was before its hung pass.
        count = struct.unpack(">H", modbus_request(client, 2, struct.pack(">BHH", 3, 1, 1))[2:])[0]
        if count != 29:
            fail("int16s[001] holds %d, not the 29 cycles the new program ran whole" % count)
        status = modbus_request(client, 3, struct.pack(">BHH", 4, 14, 4))
        reloads, rollbacks = struct.unpack(">II", status[2:])
        if (reloads, rollbacks) != (1, 1):
            fail("the status block counts %d reloads and %d rollbacks" % (reloads, rollbacks))
    serve.signal(signal.SIGINT)
    lines = serve.ended(0)
    if not lines[-1].endswith("; 1 rollback"):
        fail("the summary line counts no rollback: %r" % lines[-1])
    with open("s.json") as statistics:
        written = json.load(statistics)
    if written["rollbacks"] != 1 or written["reloads"] != 1:
        fail("the statistics file says %r" % written)


def case_reset(zqserve):
    """SIGUSR2 resets the totals between two cycles, with a line; the window of the last 60 s
    goes on: in the statistics file (SIGUSR1) and in the input registers, whose totals (0 to 19)
    count from the reset and whose window (20 to 39) still counts every cycle."""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--modbus", "0", "--stats", "s.json", "p.int")
    port = int(serve.wait_for(r"zqserve: modbus on 127\.0\.0\.1:(\d+)", 10).group(1))
    serve.await_handlers()
    time.sleep(0.3)
    serve.signal(signal.SIGUSR2)
    reset = int(serve.wait_for(r"zqserve: cycle (\d+): statistics reset \(SIGUSR2\)", 5).group(1))
    if reset < 10:
        fail("the reset came at cycle %d, before 0.3 s of cycles" % reset)
    time.sleep(0.2)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.settimeout(5)
        data = modbus_request(client, 1, struct.pack(">BHH", 4, 0, 40))
        values = struct.unpack(">20I", data[2:])
        totals, window = values[:10], values[10:]
        # The cycles of both blocks, read between the same two cycles.
        if window[0] != totals[0] + reset:
            fail("the window counts %d cycles, the totals %d since the reset at cycle %d"
                 % (window[0], totals[0], reset))
        if modbus_request(client, 2, struct.pack(">BHH", 4, 39, 2)) != b"\x84\x02":
            fail("a read past input register 39 gets no exception 02")
    serve.signal(signal.SIGUSR1)
    serve.wait_for(r"zqserve: \d+ cycles; pass .*", 5)
    end = time.monotonic() + 5
    while not os.path.exists("s.json") and time.monotonic() < end:
        time.sleep(0.01)
    with open("s.json") as statistics:
        written = json.load(statistics)
    shown = written["window"]
    if written["since_cycle"] != reset or shown["seconds"] != 60 or \
            shown["cycles"] != written["cycles"] + reset or \
            set(shown) - {"seconds"} != set(written) - {"since_cycle", "window"}:
        fail("the statistics file after the reset at cycle %d says %r" % (reset, written))
    serve.signal(signal.SIGINT)
    serve.ended(0)


def fill(folder):
    """Writes a file into `folder` until its file system is full."""
    with open(os.path.join(folder, "fill"), "wb", buffering=0) as out:
        try:
            while True:
                out.write(b"\0" * 4096)
        except OSError:
            pass


def case_full_disk(zqserve):
    if os.geteuid() != 0:
        skip("mounting a small file system needs root")
    os.mkdir("disk")
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", "disk"],
                           capture_output=True, text=True)
    if mount.returncode != 0:
        skip("cannot mount a tmpfs here: " + mount.stderr.strip())
    serve = None
    try:
        write("p.int", counter_program(0))
        serve = Serve(zqserve, "--retain", "disk/state", "p.int")
        end = time.monotonic() + 10
        while not os.path.exists("disk/state"):
            if time.monotonic() > end:
                fail("no first save; standard error: %r" % serve.lines)
            time.sleep(0.02)
        time.sleep(0.05)
        before = shown(zqserve, "disk/state")
        fill("disk")
        serve.wait_for(r"zqserve: couldn't save 'disk/state': No space left on device", 5)
        time.sleep(1.2)  # another save or more, failing as well, and said no more
        if shown(zqserve, "disk/state") != before:
            fail("the file changed while the disk was full")
        os.remove("disk/fill")
        serve.wait_for(r"zqserve: saved 'disk/state' again", 5)
        # A last save that cannot be written ends the run with its message and 255.
        fill("disk")
        serve.signal(signal.SIGTERM)
        lines = serve.ended(255)
        if "zqserve: couldn't save 'disk/state': No space left on device" not in lines[-3:]:
            fail("the last save's failure was not said at the end: %r" % lines)
        failures = [l for l in lines if l.startswith("zqserve: couldn't save")]
        if len(failures) > 3:
            fail("a failing save was reported more than once: %r" % lines)
        leftovers = [name for name in os.listdir("disk")
                     if name.startswith("state.zqserve-save-")]
        if leftovers:
            fail("failed saves left %r" % leftovers)
        shown(zqserve, "disk/state")
    finally:
        if serve is not None and serve.process.poll() is None:
            serve.process.kill()
            serve.process.wait()
        subprocess.run(["umount", "disk"], check=False)


def case_retain_files(zqserve):
    """The retain file and the user's files: a FIFO or a device is refused at once (the start and
    --show), never waited on nor replaced; a link stays a link; a save keeps the mode and the owner;
    a second zqserve on the same file is refused while the first runs."""
    write("p.int", counter_program(0))
    os.mkfifo("r.fifo")
    nodes = ["r.fifo"]
    if os.geteuid() == 0:
        os.mknod("nulldev", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        nodes.append("nulldev")
    else:
        print("the device node is left out: making one needs root")
    for node in nodes:
        for args in (["--retain", node, "--cycles", "2", "p.int"],
                     ["--cold", "--retain", node, "--cycles", "2", "p.int"], ["--show", node]):
            lines = Serve(zqserve, *args).ended(255, 10)
            if lines != ["zqserve: '%s' is not a regular file" % node]:
                fail("%r gave %r" % (args, lines))
        if stat.S_ISREG(os.lstat(node).st_mode):
            fail("'%s' was replaced by a regular file" % node)

    # A link stays a link, and the file it names holds the memories; a dangling one makes it.
    os.mkdir("persist")
    os.symlink("persist/state.bin", "link.bin")
    Serve(zqserve, "--cycles", "3", "--retain", "link.bin", "p.int").ended(0, 30)
    Serve(zqserve, "--cycles", "4", "--retain", "link.bin", "p.int").ended(0, 30)
    if not os.path.islink("link.bin"):
        fail("the link was replaced")
    expect_counts(zqserve, "persist/state.bin", 7, 0, 7)

    # The mode and the owner (as root, nobody's file stays nobody's).
    os.chmod("persist/state.bin", 0o600)
    if os.geteuid() == 0:
        os.chown("persist/state.bin", 65534, 65534)
    Serve(zqserve, "--cycles", "2", "--retain", "link.bin", "p.int").ended(0, 30)
    info = os.stat("persist/state.bin")
    if stat.S_IMODE(info.st_mode) != 0o600:
        fail("a save made the mode %o" % stat.S_IMODE(info.st_mode))
    if os.geteuid() == 0 and (info.st_uid, info.st_gid) != (65534, 65534):
        fail("a save gave the file to %d:%d" % (info.st_uid, info.st_gid))

    # One zqserve at a time, by either name, across the first one's saves.
    first = Serve(zqserve, "--retain", "persist/state.bin", "p.int")
    time.sleep(1.5)
    for name in ("persist/state.bin", "link.bin"):
        lines = Serve(zqserve, "--cycles", "2", "--retain", name, "p.int").ended(255, 10)
        if lines != ["zqserve: '%s' is in use by another zqserve" % name]:
            fail("a second zqserve on %s gave %r" % (name, lines))
    first.signal(signal.SIGTERM)
    first.ended(0)
    Serve(zqserve, "--cycles", "2", "--retain", "link.bin", "p.int").ended(0, 30)


def case_ctrl_c(zqserve):
    """Ctrl-C typed on the terminal ends the run after a whole cycle, with the last save."""
    write("p.int", counter_program(0))
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(zqserve[0], zqserve + ["--retain", "state", "p.int"])
    output = bytearray()
    status = None

    def pump(seconds):
        """Reads what the terminal shows for up to `seconds`; the exit status once it ended."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    output.extend(os.read(fd, 4096))
                except OSError:
                    pass
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                return code
        return None

    try:
        end = time.monotonic() + 30
        while not os.path.exists("state") and time.monotonic() < end and status is None:
            status = pump(0.05)
        if not os.path.exists("state"):
            fail("no first save; the terminal showed %r" % bytes(output))
        os.write(fd, b"\x03")
        status = pump(15)
    finally:
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", output.decode(errors="replace"))
    if status is None:
        fail("still running 15 s after Ctrl-C; the terminal showed %r" % text[-300:])
    if os.waitstatus_to_exitcode(status) != 0:
        fail("Ctrl-C ended it with %d; the terminal showed %r"
             % (os.waitstatus_to_exitcode(status), text[-300:]))
    # A console emulator (Wine's) may draw the spaces as cursor movements instead.
    match = re.search(r"zqserve:(\d+)cycles;", re.sub(r"[ \r\n]", "", text))
    if not match:
        fail("no summary after Ctrl-C; the terminal showed %r" % text[-300:])
    cycles = int(match.group(1))
    expect_counts(zqserve, "state", cycles, 0, cycles)


def case_stdin(zqserve):
    """The program from standard input, read once: SIGHUP says that it cannot be read again and
    the run goes on with it; --stats - writes a line of statistics on standard output on SIGUSR1
    and at the end; --show - reads the retain file from standard input."""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--retain", "state", "--stats", "-", "-", stdin="p.int", stdout="out")
    serve.await_handlers()
    time.sleep(0.1)
    serve.signal(signal.SIGHUP)
    serve.wait_for(r"zqserve: cycle \d+: kept the running program: "
                   r"standard input cannot be read again", 5)
    serve.signal(signal.SIGUSR1)
    serve.wait_for(r"zqserve: \d+ cycles; pass .*", 5)
    time.sleep(0.1)
    serve.signal(signal.SIGINT)
    cycles = summary_cycles(serve.ended(0))
    with open("out", newline="") as out:
        lines = out.read().split("\n")
    if len(lines) != 3 or lines[2] != "":
        fail("standard output holds %r, not two lines of statistics" % lines)
    first, last = (json.loads(line) for line in lines[:2])
    if last["cycles"] != cycles or not 0 < first["cycles"] < cycles or last["reloads"] != 0:
        fail("the statistics say %r and %r, the summary %d cycles" % (first, last, cycles))
    with open("state", "rb") as state:
        show = subprocess.run(zqserve + ["--show", "-"], stdin=state, capture_output=True,
                              text=True, timeout=60)
    wanted = "int16s[000] = %d\n" % cycles + ("bits[001] = 1\n" if cycles % 2 else "")
    cells = "".join(l for l in show.stdout.splitlines(True) if not l.startswith("# "))
    if show.returncode != 0 or cells != wanted or \
            not show.stdout.startswith("# saved by '<stdin>' at "):
        fail("--show - printed %r (%d), not %r" % (show.stdout, show.returncode, wanted))
    # Statistics that cannot be written at the end: the run ends with the write error and 255.
    if os.path.exists("/dev/full"):
        lines = Serve(zqserve, "--cycles", "2", "--stats", "-", "p.int",
                      stdout="/dev/full").ended(255)
        if lines[-1] != "zqserve: write error: No space left on device":
            fail("statistics on a full device gave %r" % lines)


def case_same_file(zqserve):
    """A file that zqserve replaces (the retain file, the statistics file) may be neither the
    program file nor the other one, by any name: each such command line is refused with 2 and
    leaves every file as it was. Standard input and output are no such file."""
    write("p.int", counter_program(0))
    with open("p.int", "rb") as program:
        original = program.read()
    refused = [
        (["--stats", "p.int", "p.int"], "zqserve: 'p.int' is also an input"),
        (["--cold", "--retain", "./p.int", "p.int"], "zqserve: './p.int' is also an input"),
        (["--retain", "S", "--stats", "./S", "p.int"],
         "zqserve: --retain and --stats name the same file './S'"),
    ]
    if len(zqserve) == 1:  # a hard link, where no emulator stands between (Linux)
        os.link("p.int", "linked.int")
        refused.append((["--stats", "linked.int", "p.int"],
                        "zqserve: 'linked.int' is also an input"))
    for args, message in refused:
        lines = Serve(zqserve, "--cycles", "2", *args).ended(2)
        if not lines or lines[0] != message:
            fail("%s gave %r, not %r first" % (" ".join(args), lines, message))
        with open("p.int", "rb") as program:
            if program.read() != original:
                fail("%s changed the program file" % " ".join(args))
        if os.path.exists("S"):
            fail("%s wrote S" % " ".join(args))
    # "-" is standard input or output, not the file of that name, which './-' names: such a
    # file is none of the others.
    for args, stdin in ((["--retain", "./-", "--stats", "-", "p.int"], None),
                        (["--stats", "./-", "-"], "p.int")):
        Serve(zqserve, "--cycles", "2", *args, stdin=stdin).ended(0)
        if not os.path.isfile("-"):
            fail("%s wrote no file '-'" % " ".join(args))
        os.remove("-")


def case_closed_output(zqserve):
    """Standard output or error on a pipe whose reader has gone ends nothing: the statistics of
    --stats - that SIGUSR1 asks for are a write error that is said, the run goes on to its last
    save and ends with 255 for the statistics it could not write; a summary that no one reads
    leaves the status 0."""
    write("p.int", counter_program(0))
    reader, writer = os.pipe()
    os.close(reader)
    serve = Serve(zqserve, "--retain", "state", "--stats", "-", "p.int", stdout=writer)
    serve.await_handlers()
    time.sleep(0.1)  # SIGUSR1's handler comes after SIGHUP's
    serve.signal(signal.SIGUSR1)
    serve.wait_for(r"zqserve: write error: Broken pipe", 5)
    time.sleep(0.1)
    serve.signal(signal.SIGINT)
    lines = serve.ended(255)
    if lines[-1] != "zqserve: write error: Broken pipe":
        fail("the statistics at the end gave %r" % lines)
    cycles = summary_cycles(lines[:-1])
    expect_counts(zqserve, "state", cycles, 0, cycles)
    reader, writer = os.pipe()
    os.close(reader)
    with open(writer, "wb") as err:
        run = subprocess.run(zqserve + ["--cycles", "3", "--retain", "quiet", "p.int"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                             timeout=60)
    if run.returncode != 0:
        fail("a run whose standard error no one reads ended with %d" % run.returncode)
    expect_counts(zqserve, "quiet", 3, 0, 3)


def skipped_due_times(path):
    """The skipped due times of the statistics file `path`."""
    with open(path) as statistics:
        return json.load(statistics)["skipped"]


# The skipped due times that a run beside a loaded machine may show without anything of its own
# holding the scan: a stall of the kinds these cases provoke skipped hundreds (a file read or
# checked in the scan's thread) or every due time from then on (an open that waits). That the
# scan keeps every due time is for the benchmark to show (tools/zqserve/bench/stalls.py).
MOST_SKIPPED_BY_THE_MACHINE = 10


def ended_on_time(serve):
    """Stops `serve` with SIGTERM; it ends with 0, and its statistics file s.json counts no more
    skipped due times than the machine's own delays give: the cycles went on through what came
    before."""
    serve.signal(signal.SIGTERM)
    lines = serve.ended(0)
    summary_cycles(lines)
    skipped = skipped_due_times("s.json")
    if skipped > MOST_SKIPPED_BY_THE_MACHINE:
        fail("%d due times skipped; standard error: %r" % (skipped, lines))
    return lines


def killed_at_the_end(case):
    """Runs `case(serve_list)`, killing what it started if it fails (a zqserve that hangs)."""
    def run(zqserve):
        started = []
        try:
            case(zqserve, started)
        finally:
            for serve in started:
                if serve.process.poll() is None:
                    serve.process.kill()
                    serve.process.wait()
    return run


@killed_at_the_end
def case_fifo(zqserve, started):
    """A program file that has become a FIFO is refused by --watch and by SIGHUP without a wait:
    the run goes on, ends on SIGTERM and skips no due time. (Before, the open of the FIFO waited
    for a writer for ever, SIGTERM included.)"""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--watch", "--stats", "s.json", "p.int")
    started.append(serve)
    serve.await_handlers()
    os.remove("p.int")
    os.mkfifo("p.int")
    refusal = r"zqserve: cycle \d+: kept the running program: 'p.int' is not a regular file"
    serve.wait_for(refusal, 5)
    serve.signal(signal.SIGHUP)
    serve.wait_for(refusal, 5)
    ended_on_time(serve)


@killed_at_the_end
def case_huge(zqserve, started):
    """A program file of a gigabyte (sparse: holes after its first line, which its loader would
    read through) is refused by its size before it is read; the cycles go on."""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--stats", "s.json", "p.int")
    started.append(serve)
    serve.await_handlers()
    time.sleep(0.2)
    write("p.int", counter_program(1))
    os.truncate("p.int", 1 << 30)
    serve.signal(signal.SIGHUP)
    serve.wait_for(r"zqserve: cycle \d+: kept the running program: 'p.int' is longer than any "
                   r"program file can be: more than \d+ bytes", 5)
    time.sleep(0.2)
    lines = ended_on_time(serve)
    if any("loaded" in line for line in lines):
        fail("the long file was loaded: %r" % lines)


@killed_at_the_end
def case_slow_load(zqserve, started):
    """A program that takes its reader about a second (32 MB of blank lines after its symbols,
    within the bound of a program file) is read beside the scan: three SIGHUPs in a row give two
    loads (the first, and the others folded into one after it), and the scan skips no due time.
    (Before, each SIGHUP read the file in the scan's thread.)"""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--stats", "s.json", "p.int")
    started.append(serve)
    serve.await_handlers()
    time.sleep(0.2)
    write("p.int", counter_program(1) + "\n" * (32 << 20))
    serve.signal(signal.SIGHUP)
    time.sleep(0.1)  # the first load under way, the next two come during it
    serve.signal(signal.SIGHUP)
    time.sleep(0.02)
    serve.signal(signal.SIGHUP)
    for _ in range(2):
        serve.wait_for(r"zqserve: cycle \d+: loaded 'p.int'", 30)
    time.sleep(0.5)
    lines = ended_on_time(serve)
    if len([line for line in lines if "loaded" in line]) != 2:
        fail("not two loads for three SIGHUPs: %r" % lines)


@killed_at_the_end
def case_half_written(zqserve, started):
    """--watch takes a changed file only once it has stayed the same over two looks: a file
    written in two steps, cut after `Xosc,1` of `Xosc,16` (a program that loads) for 0.8 s that
    hold a look (the looks come a second apart, the first a second after the start, the others a
    second after each load), is loaded once, whole, in each of two rounds. (Before, the look
    that found the half-written file loaded it.)"""
    write("p.int", counter_program(0))
    serve = Serve(zqserve, "--watch", "--stats", "s.json", "p.int")
    started.append(serve)
    serve.await_handlers()
    time.sleep(0.4)
    for cell in (1, 2):
        whole = counter_program(cell).replace("Xosc,1\n", "Xosc,16\n")
        cut = whole.index("Xosc,1") + len("Xosc,1")
        write("p.int", whole[:cut])
        time.sleep(0.8)
        write("p.int", whole)
        # Xosc's value follows it to bits[010] in the first round; in the second it stays there.
        moved = "; moved Xosc bits\\[001\\] -> bits\\[010\\]" if cell == 1 else ""
        serve.wait_for(r"zqserve: cycle \d+: loaded 'p.int'" + moved, 5)
        time.sleep(0.5)
    time.sleep(1.5)
    lines = ended_on_time(serve)
    loads = [line for line in lines if "loaded" in line or "kept" in line]
    if len(loads) != 2:
        fail("not two loads of whole files: %r" % lines)


def read_status(port, seconds=3):
    """The cycles and the skipped due times of the status block, read over Modbus (function 4)
    from 127.0.0.1:`port`; fails when no answer comes within `seconds`."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=seconds) as client:
            client.settimeout(seconds)
            client.sendall(struct.pack(">HHHBBHH", 7, 0, 6, 1, 4, 0, 6))
            answer = b""
            while len(answer) < 9 + 12:
                part = client.recv(64)
                if not part:
                    break
                answer += part
    except OSError as error:
        fail("no Modbus answer within %g s: %s" % (seconds, error))
    if len(answer) != 9 + 12:
        fail("the Modbus answer is %r" % answer)
    cycles, _, skipped = struct.unpack(">III", answer[9:])
    return cycles, skipped


def expect_cycles_go_on(port, looks=5, seconds=3):
    """The Modbus answers keep coming, each within `seconds`, and with them the count of cycles
    rises."""
    last = -1
    for _ in range(looks):
        cycles, _ = read_status(port, seconds)
        if cycles <= last:
            fail("the cycles stand still at %d" % cycles)
        last = cycles
        time.sleep(0.2)


def not_modbus(port, count):
    """`count` connections that each send a header that is not Modbus, which the server closes
    with a report; returns once it has closed them all."""
    clients = []
    for _ in range(count):
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        client.sendall(b"\xff" * 8)
        clients.append(client)
    for client in clients:
        try:
            client.settimeout(5)
            if client.recv(16):
                fail("a header that is not Modbus got an answer")
        except ConnectionResetError:
            pass
        except socket.timeout:
            fail("a header that is not Modbus left the connection open")
        client.close()


def drain_into(reader, taken):
    """Reads the pipe `reader` into the bytearray `taken` until its end."""
    while True:
        part = os.read(reader, 65536)
        if not part:
            return
        taken.extend(part)


def drained_lines(status, writer, draining, taken):
    """Once the process that wrote to the pipe has ended with `status`: closes the pipe's
    `writer`, waits for the thread `draining` to read its end into `taken`, and returns the lines,
    but the empty ones and those of the filler; fails with the last of them unless the status is
    0."""
    os.close(writer)
    draining.join(timeout=10)
    lines = [l for l in taken.decode(errors="replace").split("\n") if l and l != "filler"]
    if status != 0:
        fail("ended with %d; standard error: %r" % (status, lines[-20:]))
    return lines


def case_blocked_stderr(zqserve):
    """A standard error that takes nothing (a full pipe that no one reads, a terminal stopped by
    Ctrl-S) stops neither the cycles nor Modbus: reports are dropped and counted instead, said
    once standard error takes lines again, and counted in the statistics file; at the end, the
    reports that the last second held back are counted in one line."""
    write("p.int", counter_program(0))
    reader, writer = os.pipe()
    process = subprocess.Popen(zqserve + ["--modbus", "0", "--stats", "s.json", "p.int"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=writer)
    try:
        first = b""
        while not first.endswith(b"\n"):
            ready, _, _ = select.select([reader], [], [], 10)
            if not ready:
                fail("no first line; standard error so far: %r" % first)
            first += os.read(reader, 1)
        match = re.fullmatch(r"zqserve: modbus on 127\.0\.0\.1:(\d+)\n", first.decode())
        if not match:
            fail("the first line is %r" % first)
        port = int(match.group(1))
        # From here on the pipe is kept full: every write of zqserve's to it would wait.
        filling = threading.Event()
        filling.set()

        def fill_pipe():
            while filling.is_set():
                os.write(writer, b"filler\n" * 512)

        threading.Thread(target=fill_pipe, daemon=True).start()
        time.sleep(0.3)
        not_modbus(port, 1)
        expect_cycles_go_on(port)
        # Far more lines than the queue holds: a summary line for each request, as fast as the
        # cycles take them.
        for _ in range(300):
            process.send_signal(signal.SIGUSR1)
            time.sleep(0.005)
        expect_cycles_go_on(port, 2)
        # Standard error takes lines again.
        filling.clear()
        taken = bytearray()
        draining = threading.Thread(target=drain_into, args=(reader, taken), daemon=True)
        draining.start()
        # The count of the dropped reports comes after the lines queued before them: the queue
        # is empty again.
        end = time.monotonic() + 10
        while b" dropped\n" not in taken and time.monotonic() < end:
            time.sleep(0.01)
        not_modbus(port, 20)
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    lines = drained_lines(status, writer, draining, taken)
    dropped = [int(m.group(1)) for m in
               (re.fullmatch(r"zqserve: (\d+) reports? dropped", l) for l in lines) if m]
    if not dropped:
        fail("no line counts the dropped reports: %r" % lines[-20:])
    with open("s.json") as statistics:
        written = json.load(statistics)
    if written["reports_dropped"] != sum(dropped):
        fail("the statistics count %d dropped reports, the lines %r"
             % (written["reports_dropped"], dropped))
    # The last twenty bad connections: four lines and the count of the sixteen held back, each
    # closed or refused. (The first one, a second or more before, has a line of its own.)
    closed = [l for l in lines if re.match(r"zqserve: modbus: (closed|refused) ", l)]
    held = [l for l in lines if re.fullmatch(r"zqserve: modbus: \d+ more reports? on connections "
                                             r"left out", l)]
    told = len(closed) + sum(int(l.split()[2]) for l in held)
    if told not in (20, 21) or not held:
        fail("20 bad connections at the end gave %r and %r; the last lines: %r"
             % (closed, held, lines[-30:]))
    summary_cycles(lines)


def case_blocked_stderr_end(zqserve):
    """The last save and the last statistics file do not wait for a standard error that takes
    nothing: after SIGTERM, while the pipe is still full, the retain file already holds the
    memories of the last cycle, and the statistics file counts it, which the summary counts once
    standard error takes lines again. (Before, both came only after the queued lines were
    written: a kill meanwhile lost the memories of the last second and the last figures.)"""
    write("p.int", counter_program(0))
    reader, writer = os.pipe()
    # Full before the start, to the last byte: every write of zqserve's to it waits.
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"\n" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(writer, b"\n")
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    process = subprocess.Popen(zqserve + ["--retain", "state", "--stats", "s.json", "p.int"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=writer)
    taken = bytearray()
    draining = threading.Thread(target=drain_into, args=(reader, taken), daemon=True)
    try:
        serve = Serve.__new__(Serve)
        serve.process = process
        serve.await_handlers()
        process.send_signal(signal.SIGUSR1)  # a summary line that waits for standard error
        time.sleep(2.5)  # saves about once a second meanwhile
        process.send_signal(signal.SIGTERM)
        time.sleep(2)
        held = shown(zqserve, "state").get("int16s[000]", 0)
        counted = None
        if os.path.exists("s.json"):
            with open("s.json") as statistics:
                counted = json.load(statistics)["cycles"]
        draining.start()
        status = process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    lines = drained_lines(status, writer, draining, taken)
    cycles = summary_cycles(lines)
    if held != cycles % 65536:
        fail("before standard error took lines again the retain file held %d, not the %d of the "
             "last cycle" % (held, cycles))
    if counted != cycles:
        fail("before standard error took lines again the statistics file counted %r cycles, not "
             "the %d of the run" % (counted, cycles))


def case_fifo_stats(zqserve):
    """A FIFO that no one reads as the statistics file: SIGUSR1 says why it cannot be written and
    stops neither the cycles nor Modbus; a run of --cycles ends, with the same line and 255."""
    if not hasattr(os, "mkfifo"):
        skip("no FIFOs here")
    write("p.int", counter_program(0))
    os.mkfifo("s.fifo")
    refusal = r"zqserve: couldn't write 's\.fifo': it is a FIFO that no one reads"
    serve = Serve(zqserve, "--modbus", "0", "--stats", "s.fifo", "p.int")
    try:
        port = int(serve.wait_for(r"zqserve: modbus on 127\.0\.0\.1:(\d+)", 10).group(1))
        serve.await_handlers()
        time.sleep(0.1)  # SIGUSR1's handler comes after SIGHUP's
        serve.signal(signal.SIGUSR1)
        serve.wait_for(refusal, 5)
        expect_cycles_go_on(port)
        serve.signal(signal.SIGTERM)
        lines = serve.ended(255)
    finally:
        if serve.process.poll() is None:
            serve.process.kill()
            serve.process.wait()
    if not re.fullmatch(refusal, lines[-1]):
        fail("the end gave %r" % lines)
    lines = Serve(zqserve, "--cycles", "3", "--stats", "s.fifo", "p.int").ended(255, 10)
    if not re.fullmatch(refusal, lines[-1]) or summary_cycles(lines[:-1]) != 3:
        fail("a run of three cycles gave %r" % lines)


def case_accept_limit(zqserve):
    """A process out of file descriptors, with more clients waiting than it can take: zqserve says
    so once, leaves the listener alone for a while instead of spinning on it, and serves on; once
    descriptors are free again, a new client is served."""
    if not os.path.isdir("/proc/self"):
        skip("no /proc to read the process's time from")
    write("p.int", counter_program(0))

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12))

    process = subprocess.Popen(zqserve + ["--modbus", "0", "--max-clients", "64", "p.int"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=low_limit)
    serve = Serve.__new__(Serve)
    serve.process, serve.lines, serve.fresh = process, [], queue.Queue()
    serve.reader = threading.Thread(target=serve.read, daemon=True)
    serve.reader.start()
    clients = []
    try:
        port = int(serve.wait_for(r"zqserve: modbus on 127\.0\.0\.1:(\d+)", 10).group(1))
        for _ in range(20):
            client = socket.socket()
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", port))
            clients.append(client)
        pause = r"zqserve: modbus: cannot accept connections: Too many open files; " \
                r"trying again every 1 s"
        serve.wait_for(pause, 5)

        def used():
            with open("/proc/%d/stat" % process.pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before, started = used(), time.monotonic()
        time.sleep(2.5)
        share = (used() - before) / (time.monotonic() - started)
        if share > 0.5:
            fail("zqserve took %.0f %% of a CPU while it could accept no one" % (100 * share))
        # After the line of the listen and the start line.
        if [l for l in serve.lines if re.fullmatch(pause, l)] != [serve.lines[2]]:
            fail("the pause was not said once: %r" % serve.lines)
        for client in clients:
            client.close()
        clients = []
        # The connections that waited are taken and closed first, a pause at a time.
        expect_cycles_go_on(port, 3, 15)
        serve.wait_for(r"zqserve: modbus: accepting connections again", 5)
        process.send_signal(signal.SIGTERM)
        summary_cycles(serve.ended(0))
    finally:
        for client in clients:
            client.close()
        if process.poll() is None:
            process.kill()
            process.wait()


def named_program(symbols):
    """Counts every cycle in int16s[000] (a); Xosc is bits[001]; `symbols` follow a and Xosc."""
    return counter_program(0).replace("Xosc,1\n", "Xosc,1\n" + symbols)


MAP_HEADER = "name,memory,cell,table,address,reference\n"


def case_map(zqserve):
    """--map prints the tag map of a program file, or of standard input, and ends; the hidden
    cells of the compiler are left out; a file that does not load and an output that fails end
    it with their line and 255."""
    write("p.int", named_program("#name lamp = bits[002]\n#name t1.ET = int16s[07f]\n"
                                 "#hidden int16s[010]\n"))
    wanted = MAP_HEADER + (
        "a,int16s,int16s[000],holding registers,0,40001\n"
        "Xosc,bits,bits[001],coils,1,00002\n"
        "Xosc,bits,bits[001],discrete inputs,1,10002\n"
        "lamp,bits,bits[002],coils,2,00003\n"
        "lamp,bits,bits[002],discrete inputs,2,10003\n"
        "t1.ET,int16s,int16s[07f],holding registers,127,40128\n")
    for args, given in ((["--map", "p.int"], None), (["--map", "-"], "p.int")):
        with open(given or os.devnull, "rb") as stdin:
            run = subprocess.run(zqserve + args, stdin=stdin, capture_output=True, timeout=30)
        if (run.returncode, run.stdout.decode(), run.stderr) != (0, wanted, b""):
            fail("%s gave %d, %r, %r" % (args, run.returncode, run.stdout, run.stderr))
    write("bad.int", "$$ZQcode\nnot a code line\n")
    run = subprocess.run(zqserve + ["--map", "bad.int"], capture_output=True, timeout=30)
    if (run.returncode, run.stdout, run.stderr) != (255, b"", b"Bad program format.\n"):
        fail("--map of a bad file gave %d, %r, %r" % (run.returncode, run.stdout, run.stderr))
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            run = subprocess.run(zqserve + ["--map", "p.int"], stdout=full,
                                 stderr=subprocess.PIPE, timeout=30)
        if run.returncode != 255 or run.stderr != b"zqserve: write error: No space left on device\n":
            fail("--map to /dev/full gave %d, %r" % (run.returncode, run.stderr))


def case_writable(zqserve):
    """--writable over the network: a Modbus write inside the list is taken, one outside or across
    its edge is answered with exception 02, writes nothing and counts in the statistics; a change
    whose program lacks a name of the list is refused, one that moves it is taken, and the writes
    follow the name; a name that the program lacks ends the start with 255, a malformed list is
    a command line's error."""
    symbols = "#name lamp = bits[002]\n#name target = int16s[010]\n#name level = int16s[011]\n"
    write("p.int", named_program(symbols))
    run = subprocess.run(zqserve + ["--modbus", "0", "--writable", "lamp,pump", "p.int"],
                         capture_output=True, timeout=30)
    if (run.returncode, run.stderr) != (255, b"zqserve: --writable names 'pump', which 'p.int' "
                                             b"lacks\n"):
        fail("a list with a name the program lacks gave %d, %r" % (run.returncode, run.stderr))
    run = subprocess.run(zqserve + ["--modbus", "0", "--writable", "lamp,,target", "p.int"],
                         capture_output=True, timeout=30)
    if run.returncode != 2 or not run.stderr.startswith(
            b"zqserve: --writable has an empty item in 'lamp,,target'\n"):
        fail("a malformed list gave %d, %r" % (run.returncode, run.stderr))
    serve = Serve(zqserve, "--modbus", "0", "--stats", "s.json", "--writable",
                  "lamp,target,int16s[020-02f]", "p.int")
    port = int(serve.wait_for(r"zqserve: modbus on 127\.0\.0\.1:(\d+)", 10).group(1))
    serve.await_handlers()
    refused = 0
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.settimeout(5)
        for pdu, taken in ((struct.pack(">BHH", 5, 2, 0xff00), True),          # lamp
                           (struct.pack(">BHH", 5, 3, 0xff00), False),         # bits[003]
                           (struct.pack(">BHH", 6, 0x10, 1234), True),         # target
                           (struct.pack(">BHH", 6, 0x11, 1234), False),        # level
                           (struct.pack(">BHHB8H", 16, 0x20, 8, 16, *range(1, 9)), True),
                           (struct.pack(">BHHB2H", 16, 0x2f, 2, 4, 5, 6), False)):
            answer = modbus_request(client, 1, pdu)
            if taken and answer[0] != pdu[0]:
                fail("the write %r inside the list got %r" % (pdu, answer))
            if not taken and answer != bytes([pdu[0] | 0x80, 2]):
                fail("the write %r outside the list got %r, not exception 02" % (pdu, answer))
            refused += 0 if taken else 1
        held = modbus_request(client, 2, struct.pack(">BHH", 3, 0x10, 2))
        if struct.unpack(">2H", held[2:]) != (1234, 0):
            fail("target and level hold %r" % (struct.unpack(">2H", held[2:]),))
        bits = modbus_request(client, 3, struct.pack(">BHH", 1, 2, 2))
        if bits[2] != 1:
            fail("lamp and bits[003] read %r" % bits)
        # A program without target is refused; one with target at int16s[012] is taken.
        write("p.int", named_program("#name lamp = bits[002]\n"))
        serve.signal(signal.SIGHUP)
        serve.wait_for(r"zqserve: cycle \d+: kept the running program: --writable names "
                       r"'target', which 'p\.int' lacks", 5)
        write("p.int", named_program(symbols.replace("int16s[010]", "int16s[012]")))
        serve.signal(signal.SIGHUP)
        serve.wait_for(r"zqserve: cycle \d+: loaded 'p\.int'; moved target int16s\[010\] -> "
                       r"int16s\[012\]", 5)
        for pdu, taken in ((struct.pack(">BHH", 6, 0x12, 77), True),
                           (struct.pack(">BHH", 6, 0x10, 77), False)):
            answer = modbus_request(client, 4, pdu)
            if answer != (pdu[:5] if taken else bytes([0x86, 2])):
                fail("after the change, the write %r got %r" % (pdu, answer))
            refused += 0 if taken else 1
    serve.signal(signal.SIGINT)
    serve.ended(0)
    with open("s.json") as statistics:
        written = json.load(statistics)
    if written["writes_refused"] != refused or written["reloads"] != 1:
        fail("the statistics file says %r; %d writes were refused" % (written, refused))


CASES = {
    "map": case_map,
    "writable": case_writable,
    "hup": case_hup,
    "watch": case_watch,
    "restart": case_restart,
    "kill": case_kill,
    "corrupt": case_corrupt,
    "hang": case_hang,
    "rollback": case_rollback,
    "full_disk": case_full_disk,
    "retain_files": case_retain_files,
    "ctrl_c": case_ctrl_c,
    "stdin": case_stdin,
    "same_file": case_same_file,
    "closed_output": case_closed_output,
    "fifo": case_fifo,
    "huge": case_huge,
    "half_written": case_half_written,
    "slow_load": case_slow_load,
    "blocked_stderr": case_blocked_stderr,
    "blocked_stderr_end": case_blocked_stderr_end,
    "fifo_stats": case_fifo_stats,
    "accept_limit": case_accept_limit,
    "reset": case_reset,
}


def main():
    case, workdir, executable, *emulator = sys.argv[1:]
    zqserve = emulator + [os.path.abspath(executable)]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    os.chdir(workdir)
    CASES[case](zqserve)
    print("ok")


if __name__ == "__main__":
    main()
