#!/usr/bin/env python3
"""zqserve under a service manager's eyes: the test binds the datagram socket that $NOTIFY_SOCKET
names, runs the real zqserve for about two seconds with a watchdog of 400 ms, asks for two online
changes (one taken, one refused) and stops it, and checks every notification that came: READY=1
first, WATCHDOG=1 about every 200 ms while the scan runs, RELOADING=1 with the monotonic time of
the request and READY=1 once the change is taken or refused, STOPPING=1 last.

usage: notify_check.py CASE WORKDIR ZQSERVE

CASE is one of:
  path      the socket by its path in WORKDIR, $WATCHDOG_PID unset
  abstract  an abstract socket name ('@...'), $WATCHDOG_PID the process's own id
  foreign   $WATCHDOG_PID another process's: no keep-alive, every other notification as ever
Exit status 0 when the case holds, 1 otherwise.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

WATCHDOG_USEC = 400_000
KEEP_ALIVE = WATCHDOG_USEC / 2 / 1e6


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def code_line(op, name1=0, name2=0, name3=0, literal=0):
    """One code line: the five fields, each 16 bits low byte first."""
    return "".join("%02x%02x" % (v & 0xFF, (v >> 8) & 0xFF) for v in (op, name1, name2, name3, literal))


def counter_program(cell):
    """Counts every cycle in int16s[cell]; Xosc is bits[001]."""
    lines = [code_line(6, cell), code_line(255)]
    return "$$ZQcode\n" + "".join(l + "\n" for l in lines) + "$$bits\na,0\nXosc,1\n$$cycle 10000\n"


def receive_until(sock, deadline, messages):
    """Every datagram that comes before `deadline`, with the time it came."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        sock.settimeout(left)
        try:
            data = sock.recv(4096)
        except socket.timeout:
            return
        messages.append((time.monotonic(), data.decode()))


def main():
    case, workdir, zqserve = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    os.chdir(workdir)
    with open("program.int", "w") as f:
        f.write(counter_program(0))

    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    env = dict(os.environ, WATCHDOG_USEC=str(WATCHDOG_USEC))
    env.pop("WATCHDOG_PID", None)
    if case == "abstract":
        name = "@zqserve-notify-check-%d" % os.getpid()
        sock.bind("\0" + name[1:])
    else:
        name = os.path.abspath("notify.socket")
        sock.bind(name)
    env["NOTIFY_SOCKET"] = name
    command = [zqserve, "program.int"]
    if case == "abstract":
        command = ["sh", "-c", 'WATCHDOG_PID=$$ exec "$0" "$@"'] + command
    elif case == "foreign":
        env["WATCHDOG_PID"] = str(os.getpid())
    elif case != "path":
        fail("no case " + case)

    messages = []
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True)
    try:
        receive_until(sock, started + 0.7, messages)
        with open("program.int", "w") as f:
            f.write(counter_program(1))
        asked = [time.monotonic()]
        process.send_signal(signal.SIGHUP)
        receive_until(sock, started + 1.4, messages)
        with open("program.int", "w") as f:
            f.write("$$ZQcode\nbroken\n")
        asked.append(time.monotonic())
        process.send_signal(signal.SIGHUP)
        receive_until(sock, started + 2.0, messages)
        stopped = time.monotonic()
        process.send_signal(signal.SIGTERM)
        _, errors = process.communicate(timeout=20)
        receive_until(sock, time.monotonic() + 0.2, messages)
    finally:
        if process.poll() is None:
            process.kill()
    if process.returncode != 0:
        fail("zqserve ended with status %d: %s" % (process.returncode, errors))
    for line in ("loaded 'program.int'", "kept the running program: Bad program format."):
        if line not in errors:
            fail("no line with %r in: %s" % (line, errors))

    texts = [text for _, text in messages]
    others = [text for text in texts if text != "WATCHDOG=1"]
    if len(others) != 6 or others[0] != "READY=1" or others[-1] != "STOPPING=1":
        fail("the notifications besides the keep-alives: %r" % others)
    for number, (reloading, ready) in enumerate([others[1:3], others[3:5]]):
        words = reloading.split("\n")
        if len(words) != 2 or words[0] != "RELOADING=1" or not words[1].startswith("MONOTONIC_USEC="):
            fail("reload %d: %r, not RELOADING=1 and MONOTONIC_USEC=" % (number, reloading))
        # The monotonic clock of the request: the manager's, which Python reads too.
        at = int(words[1][len("MONOTONIC_USEC="):]) / 1e6
        if not asked[number] - 0.05 <= at <= asked[number] + 0.5:
            fail("reload %d: MONOTONIC_USEC %.3f s, the request at %.3f s" % (number, at, asked[number]))
        if ready != "READY=1":
            fail("reload %d: %r after RELOADING=1, not READY=1" % (number, ready))

    keep_alives = [at for at, text in messages if text == "WATCHDOG=1"]
    if case == "foreign":
        if keep_alives:
            fail("%d keep-alives for a watchdog of another process" % len(keep_alives))
        print("ok: %s" % others)
        return
    # Between READY=1 and STOPPING=1, one every 200 ms (half the watchdog's time), none late
    # enough for the watchdog to bite.
    ready_at = messages[texts.index("READY=1")][0]
    running = stopped - ready_at
    expected = running / KEEP_ALIVE
    if not 0.6 * expected <= len(keep_alives) <= expected + 2:
        fail("%d keep-alives in %.2f s; about %.0f expected" % (len(keep_alives), running, expected))
    gaps = [b - a for a, b in zip(keep_alives, keep_alives[1:])]
    if min(gaps) < 0.8 * KEEP_ALIVE or max(gaps) > WATCHDOG_USEC / 1e6:
        fail("keep-alives %.3f to %.3f s apart, not about %.3f s" % (min(gaps), max(gaps), KEEP_ALIVE))
    if keep_alives[0] - ready_at > KEEP_ALIVE:
        fail("the first keep-alive %.3f s after READY=1" % (keep_alives[0] - ready_at))
    print("ok: %d keep-alives in %.2f s, %.3f to %.3f s apart; %s" %
          (len(keep_alives), running, min(gaps), max(gaps), others))


if __name__ == "__main__":
    main()
