#!/usr/bin/env python3
"""Load benchmark of zqserve's web page: the scan's lateness and zqserve's CPU under the page's
clients, against an idle run.

usage: web_load.py [--seconds S] -- COMMAND...

For example:
  tools/zqserve/bench/web_load.py -- build/zqserve --realtime examples/count_xosc.int

Three runs of S seconds (default 10), each a fresh zqserve started with COMMAND plus
"--stats FILE.json --http 127.0.0.1:0" (before its last argument, the program file): idle, with
one client holding /api/events open (the page open), and under load: 15 clients holding
/api/events open and reading every event, and one keep-alive client asking /api/state 200 times
a second. Printed for each run: the lateness p50, p99 and maximum of the statistics file, the
events and answers received, and zqserve's CPU (user and system time over the run's time, from
/proc). The goal: the loaded lateness p99 within 1.5 times the idle one, and the page open under
1 % of a CPU. Loopback only; every wait is bounded.
"""

import argparse
import http.client
import json
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from web_check import Serve  # noqa: E402  (zqserve's process, shared with the tests)


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def events_client(port, stop, counts, index):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
        while not stop.is_set():
            data = client.recv(65536)
            if not data:
                break
            counts[index] += data.count(b"\ndata: ")


def state_client(port, stop, counts, index):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    due = time.monotonic()
    while not stop.is_set():
        connection.request("GET", "/api/state")
        json.loads(connection.getresponse().read())
        counts[index] += 1
        due += 1 / 200
        time.sleep(max(0.0, due - time.monotonic()))
    connection.close()


def run(command, seconds, streams, asking):
    with tempfile.TemporaryDirectory() as folder:
        stats = os.path.join(folder, "stats.json")
        full = command[:-1] + ["--stats", stats, "--http", "127.0.0.1:0", command[-1]]
        serve = Serve(full)
        port = int(serve.wait_line(r"^zqserve: http on 127\.0\.0\.1:(\d+)$").group(1))
        stop = threading.Event()
        counts = [0] * (streams + asking)
        threads = [threading.Thread(target=events_client, args=(port, stop, counts, i))
                   for i in range(streams)]
        threads += [threading.Thread(target=state_client, args=(port, stop, counts, streams + i))
                    for i in range(asking)]
        for thread in threads:
            thread.start()
        time.sleep(0.5)
        began, cpu_began = time.monotonic(), cpu_seconds(serve.process.pid)
        time.sleep(seconds)
        cpu = (cpu_seconds(serve.process.pid) - cpu_began) / (time.monotonic() - began)
        stop.set()
        for thread in threads:
            thread.join(timeout=10)
        serve.stop()
        with open(stats) as figures:
            lateness = json.load(figures)["lateness_us"]
        return lateness, sum(counts[:streams]), sum(counts[streams:]), cpu


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("command", nargs="+")
    arguments = parser.parse_args()
    print("%-12s %10s %10s %10s %8s %8s %6s" % ("run", "p50 us", "p99 us", "max us", "events",
                                                 "answers", "CPU %"))
    for name, streams, asking in (("idle", 0, 0), ("page open", 1, 0), ("15 + 1", 15, 1)):
        lateness, events, answers, cpu = run(arguments.command, arguments.seconds, streams, asking)
        print("%-12s %10.1f %10.1f %10.1f %8d %8d %6.2f" % (
            name, lateness["p50"], lateness["p99"], lateness["max"], events, answers, cpu * 100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
