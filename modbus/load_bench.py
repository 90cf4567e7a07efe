#!/usr/bin/env python3
"""Load benchmark of zqserve's Modbus TCP server: N clients reading all 128 holding registers.

usage: load_bench.py [--seconds S] [--clients 1,8,MAX] [--stats] -- COMMAND...

For example:
  modbus/load_bench.py --stats -- build/zqserve --max-clients 64 --modbus 127.0.0.1:0 \
      examples/count_xosc.int

For an idle run and then for each count N of --clients, a fresh zqserve is started with COMMAND
(which must listen on 127.0.0.1:0 and say "zqserve: modbus on HOST:PORT" on standard error). N
client processes read holding registers 0-63 and 64-127 (two requests of 64) as fast as they
can, and one more client sends malformed frames all the while (random bytes, bad headers,
frames cut short), for S seconds (default 5). --clients gives the counts N (default 1,8,MAX;
MAX is the command's --max-clients, or zqserve's 8 without it: with N at the maximum, the
malformed frames' connections are refused at once, and that is their load). Every answer is
checked against the values that were written into registers 1-127 before the run. Printed for
each run: requests per second, answers checked, wrong answers, and the scan's lateness: its
greatest (input registers 12 and 13) and, with --stats ("--stats FILE.json" is added before the
command's --modbus and read after the end), the p99 and maximum of its statistics file. The
goal: the lateness p99 under the busiest load at most twice the idle one. Exit status 1 when an
answer was wrong, 77 when the server could not be started. Loopback only; every wait is bounded.
"""

import argparse
import json
import multiprocessing
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PATTERN = [(i * 211 - 9000) & 0xffff for i in range(128)]


def frame(pdu, transaction, unit=1, protocol=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction & 0xffff, protocol, length, unit) + bytes(pdu)


def receive_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def start_server(command):
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors="replace")
    lines = []
    port = [None]
    ready = threading.Event()

    def read():
        for line in process.stderr:
            lines.append(line.rstrip("\n"))
            match = re.search(r"modbus on (\[[^\]]+\]|[^:\s]+):(\d+)$", line.strip())
            if match and port[0] is None:
                port[0] = (match.group(1).strip("[]"), int(match.group(2)))
                ready.set()
        ready.set()

    threading.Thread(target=read, daemon=True).start()
    ready.wait(20)
    return process, port[0], lines


def stop_server(process):
    if process.poll() is None:
        # SIGINT ends zqserve after its cycle, with its statistics written.
        process.send_signal(signal.SIGINT)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def write_pattern(address):
    with socket.create_connection(address, timeout=5) as sock:
        values = PATTERN[1:124]
        pdu = struct.pack(">BHHB", 16, 1, len(values), 2 * len(values))
        pdu += struct.pack(">%dH" % len(values), *values)
        sock.sendall(frame(pdu, 1))
        receive_exactly(sock, 12)
        values = PATTERN[124:]
        pdu = struct.pack(">BHHB", 16, 124, len(values), 2 * len(values))
        pdu += struct.pack(">%dH" % len(values), *values)
        sock.sendall(frame(pdu, 2))
        receive_exactly(sock, 12)


def greatest_lateness(address):
    with socket.create_connection(address, timeout=5) as sock:
        sock.sendall(frame(struct.pack(">BHH", 4, 12, 2), 9))
        answer = receive_exactly(sock, 13)
    return (answer[9] << 24) | (answer[10] << 16) | (answer[11] << 8) | answer[12]


def reader(address, seconds, results):
    """Reads registers 0-63 and 64-127 until the time is up; counts answers and wrong ones."""
    answered = wrong = 0
    transaction = 0
    end = time.monotonic() + seconds
    try:
        with socket.create_connection(address, timeout=5) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while time.monotonic() < end:
                for start in (0, 64):
                    transaction += 1
                    sock.sendall(frame(struct.pack(">BHH", 3, start, 64), transaction))
                    header = receive_exactly(sock, 7)
                    tid, protocol, length, _ = struct.unpack(">HHHB", header)
                    pdu = receive_exactly(sock, length - 1)
                    answered += 1
                    values = struct.unpack(">%dH" % ((len(pdu) - 2) // 2), pdu[2:])
                    # Register 0 is `a`, which the program counts; the others hold the pattern.
                    expected = PATTERN[start:start + 64]
                    if (tid != transaction & 0xffff or protocol != 0 or pdu[:2] != b"\x03\x80"
                            or list(values[1 if start == 0 else 0:]) !=
                            expected[1 if start == 0 else 0:]):
                        wrong += 1
    except OSError as error:
        results.put(("error", str(error)))
    results.put((answered, wrong))


def vandal(address, seconds, results):
    """Malformed frames without end: random bytes, bad headers, frames cut short."""
    rng = random.Random(os.getpid())
    sent = 0
    end = time.monotonic() + seconds
    # The readers connect first: a malformed connection must not take the place of one.
    time.sleep(0.3)
    while time.monotonic() < end:
        try:
            with socket.create_connection(address, timeout=1) as sock:
                for _ in range(rng.randint(1, 20)):
                    kind = rng.random()
                    if kind < 0.4:
                        data = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 260)))
                    elif kind < 0.7:
                        data = frame(bytes([3, 0, 0]), rng.getrandbits(16), length=rng.choice([0, 1, 255]))
                    else:
                        pdu = bytes([rng.choice([1, 3, 16, 23, 99])]) + bytes(rng.randint(0, 30))
                        data = frame(pdu, rng.getrandbits(16))[:rng.randint(1, 8)]
                    sock.sendall(data)
                    sent += 1
        except OSError:
            time.sleep(0.001)
    results.put(("vandal", sent))


def run(command, clients, seconds, stats):
    stats_file = None
    if stats:
        stats_file = tempfile.NamedTemporaryFile(suffix=".json", delete=False).name
        at = command.index("--modbus") if "--modbus" in command else 1
        command = command[:at] + ["--stats", stats_file] + command[at:]
    process, address, lines = start_server(command)
    if address is None:
        print("the server did not start: %s" % lines[-5:])
        stop_server(process)
        sys.exit(77)
    write_pattern(address)
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=reader, args=(address, seconds, results))
               for _ in range(clients)]
    if clients:
        workers.append(multiprocessing.Process(target=vandal, args=(address, seconds, results)))
    started = time.monotonic()
    for worker in workers:
        worker.start()
    if not clients:
        time.sleep(seconds)
    outcome = [results.get(timeout=seconds + 30) for _ in workers]
    elapsed = time.monotonic() - started
    for worker in workers:
        worker.join(10)
    greatest = greatest_lateness(address)
    stop_server(process)
    answered = sum(r[0] for r in outcome if isinstance(r[0], int))
    wrong = sum(r[1] for r in outcome if isinstance(r[0], int))
    errors = [r[1] for r in outcome if r[0] == "error"]
    malformed = sum(r[1] for r in outcome if r[0] == "vandal")
    row = {"clients": clients, "requests_per_s": answered / elapsed, "answered": answered,
           "wrong": wrong + len(errors), "malformed_sent": malformed,
           "greatest_lateness_us": greatest}
    if stats_file:
        try:
            with open(stats_file) as f:
                lateness = json.load(f)["lateness_us"]
            row["lateness_p99_us"] = lateness["p99"]
            row["lateness_max_us"] = lateness["max"]
        except (OSError, ValueError, KeyError):
            row["lateness_p99_us"] = None
        os.unlink(stats_file)
    for error in errors:
        print("  a client failed: %s" % error)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--clients", default="1,8,MAX")
    parser.add_argument("--stats", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no server command")
    maximum = 8
    if "--max-clients" in command[:-1]:
        maximum = int(command[command.index("--max-clients") + 1])
    counts = [maximum if c == "MAX" else int(c) for c in options.clients.split(",")]
    print("idle, then %s clients (the maximum: %d), %g s each" %
          (", ".join(map(str, counts)), maximum, options.seconds))
    rows = [run(command, 0, options.seconds, options.stats)]
    for clients in counts:
        rows.append(run(command, clients, options.seconds, options.stats))
    print("%-8s %12s %10s %6s %10s %14s %10s %10s" % ("clients", "requests/s", "answered",
                                                       "wrong", "malformed", "greatest late",
                                                       "late p99", "late max"))
    for row in rows:
        print("%-8s %12.0f %10d %6d %10d %11d us %10s %10s" % (
            "idle" if row["clients"] == 0 else "%d+1" % row["clients"], row["requests_per_s"],
            row["answered"], row["wrong"], row["malformed_sent"], row["greatest_lateness_us"],
            row.get("lateness_p99_us", "-"), row.get("lateness_max_us", "-")))
    idle, busiest = rows[0].get("lateness_p99_us"), rows[-1].get("lateness_p99_us")
    if idle and busiest:
        print("lateness p99 busiest/idle: %.2f (goal: at most 2)" % (busiest / idle))
    return 1 if any(row["wrong"] for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
