#!/usr/bin/env python3
"""The scan's lateness while something outside the program would stall it, beside an idle run.

usage: stalls.py [--seconds S] [--realtime] [--zqserve PATH] [--folder DIR] [--cases A,B,...]

For an idle run and then for each case, a fresh `zqserve --stats S.json --modbus 127.0.0.1:0
[--realtime] PROGRAM` is started (PROGRAM examples/count_xosc.int, or one made for the case), the
case is provoked for S seconds (default 5), then zqserve is asked for the greatest lateness over
Modbus (input registers 12 and 13), stopped with SIGTERM and its statistics file read, as
modbus/load_bench.py measures. The cases:

  stderr  standard error a pipe that nobody reads, filled up, a bad Modbus header sent 200
          times a second (a report each) and SIGHUP 50 times a second with a program file that
          does not load (a line each);
  fifo    --watch, the program file replaced by a FIFO, SIGHUP 5 times a second;
  huge    the program file replaced by a sparse file of 1 GB, SIGHUP 5 times a second;
  check   a valid program file of 32 MB (blank lines after its symbols), SIGHUP 5 times a second;
  fsync   SIGUSR1 10 times a second while another process writes and syncs a file of up to
          512 MB in the same folder, over and over;
  accept  a file limit of 12, --max-clients 64 and 20 connections held open.

Printed: each run's skipped due times, lateness p99 and max (from the statistics file), the
greatest lateness (Modbus), zqserve's CPU time as a share of one CPU, the ratio of each case's
p99 to the idle run's, and whether the case meets the goal: 0 skipped due times and a p99 at most
1.5 times the idle one. With --realtime, the scheduling class zqserve got (it says when it did
not get it). The files live in a new folder under DIR (default: the system's temporary folder,
which must be on a disk for the fsync case to mean anything) and are all removed at the end.
Exit status 0 when it ran (it measures, it does not judge), 77 when zqserve could not start.
Loopback only; every wait is bounded.
"""
import argparse
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.dont_write_bytecode = True  # no __pycache__ left beside the scripts it borrows from
sys.path.insert(0, os.path.join(ROOT, "modbus"))
sys.path.insert(0, HERE)
from lateness import machine  # noqa: E402
from load_bench import greatest_lateness  # noqa: E402

CASES = ["stderr", "fifo", "huge", "check", "fsync", "accept"]
GOAL_RATIO = 1.5
BAD_HEADER = b"\xff" * 8
LOAD_BYTES = 512 << 20  # the disk load's file, at most
CHUNK = 1 << 20


class Server:
    """A zqserve started on a command; its standard error read up to the Modbus port and then,
    unless `hold_stderr`, to its end (with it, only once `release()` is called)."""

    def __init__(self, command, hold_stderr=False, file_limit=None):
        self.lines = []
        self.address = None
        self.returncode = None
        read_end, write_end = os.pipe()
        self.write_end = write_end  # kept by the case of a full pipe, which fills it
        preexec = None
        if file_limit is not None:
            def preexec():
                resource.setrlimit(resource.RLIMIT_NOFILE, (file_limit, file_limit))
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=write_end,
                                            preexec_fn=preexec)
        except OSError:
            os.close(read_end)
            os.close(write_end)
            raise
        if not hold_stderr:
            os.close(write_end)
            self.write_end = None
        self.read_end = read_end
        self.released = threading.Event()
        if not hold_stderr:
            self.released.set()
        ready = threading.Event()

        def read():
            pending = b""
            while True:
                if self.address is not None:
                    self.released.wait()
                data = os.read(read_end, 65536)
                if not data:
                    break
                if self.address is None or len(self.lines) < 1000:
                    pending += data
                    *whole, pending = pending.split(b"\n")
                    for line in whole:
                        text = line.decode(errors="replace")
                        self.lines.append(text)
                        marker = "zqserve: modbus on "
                        if self.address is None and text.startswith(marker):
                            host, _, port = text[len(marker):].rpartition(":")
                            self.address = (host.strip("[]"), int(port))
                            ready.set()
            ready.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        ready.wait(20)

    def release(self):
        """Standard error is read again (to its end), so that zqserve can write its last lines."""
        if self.write_end is not None:
            os.close(self.write_end)
            self.write_end = None
        self.released.set()

    def stop(self):
        self.release()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.lines.append("(SIGTERM did not end it in 20 s: SIGKILL)")
            self.process.kill()
            self.process.wait()
        self.returncode = self.process.returncode
        self.reader.join(10)
        os.close(self.read_end)


def cpu_seconds(pid):
    """The CPU time a process has used so far (Linux: /proc)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def every(seconds, period, action):
    """Calls `action` every `period` seconds for `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        action()
        time.sleep(max(0.0, min(period, end - time.monotonic())))


def fill_pipe(fd):
    """Writes into the pipe until it is full: zqserve's next line on standard error would wait.
    Through a file description of its own, not to make zqserve's standard error non-blocking."""
    filler = os.open("/proc/self/fd/%d" % fd, os.O_WRONLY | os.O_NONBLOCK)
    filled = 0
    try:
        while True:
            filled += os.write(filler, b"." * 4095 + b"\n")
    except BlockingIOError:
        pass
    finally:
        os.close(filler)
    return filled


def send_bad_header(address):
    try:
        with socket.create_connection(address, timeout=1) as sock:
            sock.sendall(BAD_HEADER)
    except OSError:
        pass


def replace_file(path, make):
    """Makes the new file beside `path` and renames it over, as an editor would."""
    new = path + ".new"
    make(new)
    os.replace(new, path)


def sparse_file(path):
    with open(os.path.join(ROOT, "examples", "count_xosc.int"), "rb") as program:
        content = program.read()
    with open(path, "wb") as f:
        f.write(content)
        f.truncate(1 << 30)


def large_program(path):
    """A valid program file of 32 MB: count_xosc.int with blank lines after its symbols."""
    with open(os.path.join(ROOT, "examples", "count_xosc.int")) as program:
        head, cycle = program.read().split("$$cycle")
    with open(path, "w") as f:
        f.write(head)
        f.write("\n" * (32 * 1000 * 1000))
        f.write("$$cycle" + cycle)


def disk_load(path, seconds):
    """Another process that writes up to LOAD_BYTES into `path` and syncs it, over and over."""
    code = ("import os, sys, time\n"
            "path, end, size, chunk = sys.argv[1], time.monotonic() + float(sys.argv[2]), "
            "int(sys.argv[3]), int(sys.argv[4])\n"
            "block = os.urandom(chunk)\n"
            "while time.monotonic() < end:\n"
            "    with open(path, 'wb') as f:\n"
            "        for i in range(size // chunk):\n"
            "            f.write(block)\n"
            "            if i % 64 == 63:\n"
            "                f.flush(); os.fsync(f.fileno())\n"
            "            if time.monotonic() >= end:\n"
            "                break\n"
            "        f.flush(); os.fsync(f.fileno())\n")
    return subprocess.Popen([sys.executable, "-c", code, path, str(seconds), str(LOAD_BYTES),
                             str(CHUNK)])


def run(case, options, folder):
    """One fresh zqserve, the case provoked for the time given; its figures."""
    program = os.path.join(folder, "p.int")
    if case == "check":
        large_program(program)
    else:
        shutil.copyfile(os.path.join(ROOT, "examples", "count_xosc.int"), program)
    statistics = os.path.join(folder, "s.json")
    command = [options.zqserve, "--stats", statistics]
    if options.realtime:
        command.append("--realtime")
    if case == "fifo":
        command.append("--watch")
    if case == "accept":
        command += ["--max-clients", "64"]
    command += ["--modbus", "127.0.0.1:0", program]
    try:
        server = Server(command, hold_stderr=(case == "stderr"),
                        file_limit=12 if case == "accept" else None)
    except OSError as error:
        return {"case": case, "started": False, "note": "did not start: %s" % error}
    row = {"case": case, "started": server.address is not None, "note": ""}
    if not row["started"]:
        server.stop()
        row["note"] = "did not start: " + "; ".join(server.lines[-3:])
        return row
    pid = server.process.pid
    seconds = options.seconds
    greatest = None
    load = None
    held = []
    started = time.monotonic()
    cpu_before = cpu_seconds(pid)
    if case == "idle":
        time.sleep(seconds)
    elif case == "stderr":
        row["note"] = "%d bytes filled the pipe" % fill_pipe(server.write_end)
        with open(program + ".new", "w") as bad:
            bad.write("not a program\n")
        os.replace(program + ".new", program)
        rounds = [0]

        def provoke():
            # A bad header is a report (4 a second, the rest counted in one line a second); a
            # SIGHUP with a program that does not load is a line each: 50 a second, more than
            # the queue's 64 lines hold.
            send_bad_header(server.address)
            rounds[0] += 1
            if rounds[0] % 4 == 0:
                os.kill(pid, signal.SIGHUP)

        every(seconds, 0.005, provoke)
    elif case == "fifo":
        os.unlink(program)
        os.mkfifo(program)
        every(seconds, 0.2, lambda: os.kill(pid, signal.SIGHUP))
    elif case == "huge":
        replace_file(program, sparse_file)
        every(seconds, 0.2, lambda: os.kill(pid, signal.SIGHUP))
    elif case == "check":
        every(seconds, 0.2, lambda: os.kill(pid, signal.SIGHUP))
    elif case == "fsync":
        load = disk_load(os.path.join(folder, "load.bin"), seconds)
        every(seconds, 0.1, lambda: os.kill(pid, signal.SIGUSR1))
    elif case == "accept":
        for _ in range(20):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.settimeout(1)
            try:
                sock.connect(server.address)
            except OSError:
                pass
            held.append(sock)
        time.sleep(seconds)
    if case != "accept":
        try:
            greatest = greatest_lateness(server.address)
        except OSError:
            pass
    for sock in held:
        sock.close()
    if load:
        try:
            load.wait(30)
        except subprocess.TimeoutExpired:
            load.kill()
            load.wait()
    if case == "accept":
        # The server takes up accepting again within a second of the connections' end.
        deadline = time.monotonic() + 5
        while greatest is None and time.monotonic() < deadline:
            try:
                greatest = greatest_lateness(server.address)
            except OSError:
                time.sleep(0.2)
    elapsed = time.monotonic() - started
    cpu_after = cpu_seconds(pid)
    server.stop()
    row["cpu_percent"] = (100 * (cpu_after - cpu_before) / elapsed
                          if cpu_before is not None and cpu_after is not None else None)
    row["greatest_us"] = greatest
    row["status"] = server.returncode
    row["class"] = "-"
    if options.realtime:
        said = [line for line in server.lines if line.startswith("zqserve: --realtime: ")]
        row["class"] = (said[0][len("zqserve: --realtime: "):] if said
                        else "real-time scheduling, memory locked")
    try:
        with open(statistics) as f:
            served = json.load(f)
        row["skipped"] = served["skipped"]
        row["cycles"] = served["cycles"]
        row["reloads"] = served["reloads"]
        row["reports_dropped"] = served["reports_dropped"]
        row["p99"] = served["lateness_us"]["p99"]
        row["max"] = served["lateness_us"]["max"]
    except (OSError, ValueError, KeyError) as error:
        row["note"] += " no statistics (%s); status %s; %s" % (error, server.returncode,
                                                              "; ".join(server.lines[-3:]))
    kept = [line for line in server.lines if "kept the running program" in line
            or "cannot accept" in line or "couldn't" in line]
    if kept:
        row["note"] += ("; " if row["note"] else "") + kept[0].replace("zqserve: ", "", 1)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)
    return row


def figure(value, form="%.1f"):
    return "-" if value is None else form % value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--realtime", action="store_true")
    parser.add_argument("--zqserve", default=os.path.join(ROOT, "build", "zqserve"))
    parser.add_argument("--folder", default=None)
    parser.add_argument("--cases", default=",".join(CASES))
    options = parser.parse_args()
    cases = options.cases.split(",")
    unknown = [case for case in cases if case not in CASES]
    if unknown:
        parser.error("unknown case %s (the cases: %s)" % (", ".join(unknown), ", ".join(CASES)))
    folder = tempfile.mkdtemp(prefix="zqserve-stalls-", dir=options.folder)
    try:
        print("machine: " + machine())
        print("zqserve: %s%s, %g s a run, files in %s" % (
            options.zqserve, " --realtime" if options.realtime else "", options.seconds, folder))
        sys.stdout.flush()
        idle = run("idle", options, folder)
        if not idle["started"]:
            print("zqserve %s" % idle["note"])
            return 77
        rows = [idle]
        for case in cases:
            rows.append(run(case, options, folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if options.realtime:
        classes = sorted(set(row.get("class", "-") for row in rows if row["started"]))
        print("scheduling class: " + "; ".join(classes))
    print()
    print("%-7s %8s %8s %10s %10s %10s %7s %6s %s" % (
        "case", "cycles", "skipped", "p99 us", "max us", "greatest", "CPU %", "p99/idle",
        "goal (0 skipped, p99 at most %g x idle)" % GOAL_RATIO))
    idle_p99 = idle.get("p99")
    for row in rows:
        if "p99" not in row:
            print("%-7s %s" % (row["case"], row["note"].strip()))
            continue
        ratio = row["p99"] / idle_p99 if idle_p99 else None
        verdict = ""
        if row["case"] != "idle":
            met = row["skipped"] == 0 and ratio is not None and ratio <= GOAL_RATIO
            verdict = "met" if met else "missed"
        print("%-7s %8d %8d %10.1f %10.1f %10s %7s %8s %s" % (
            row["case"], row["cycles"], row["skipped"], row["p99"], row["max"],
            figure(row["greatest_us"], "%d"), figure(row["cpu_percent"], "%.2f"),
            figure(ratio, "%.2f"), verdict))
    print()
    for row in rows:
        if "p99" in row:
            print("%-7s reloads %d, reports dropped %d%s" % (
                row["case"], row["reloads"], row["reports_dropped"],
                ("; " + row["note"].strip()) if row["note"].strip() else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
