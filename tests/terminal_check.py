#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and checks that its first three status lines show while
the run goes on, although they end in no line feed: the twin of the terminal test for builds
whose programs run through an emulator.

usage: terminal_check.py SECONDS COMMAND [ARGS ...]
"""
import os
import pty
import re
import select
import signal
import sys
import time

# What a terminal shows of the first three status lines, compared without blanks and carriage
# returns: a console emulator (Wine's) may draw them with cursor movements instead.
WANTED = b"a=0a=1a=1"
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def shown(raw):
    return re.sub(rb"[ \r]", b"", ESCAPE.sub(b"", raw))


def main():
    limit = float(sys.argv[1])
    command = sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    start = time.monotonic()
    seen = b""
    try:
        while WANTED not in shown(seen) and time.monotonic() - start < limit:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    if WANTED not in shown(seen):
        raise SystemExit("no three status lines within %.0f s; the terminal showed %r"
                         % (limit, seen[:200]))
    print("three status lines after %.2f s" % (time.monotonic() - start))


if __name__ == "__main__":
    main()
