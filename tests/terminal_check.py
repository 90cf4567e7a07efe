#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and checks that its first ten status lines show while
the run goes on, although they end in no line feed, and one by one as their cycles end (the
tenth at least 45 ms after the first, not in one block with it): the twin of the terminal test
for builds whose programs run through an emulator.

usage: terminal_check.py SECONDS COMMAND [ARGS ...]
"""
import os
import pty
import re
import select
import signal
import sys
import time

# What a terminal shows of the first ten status lines, compared without blanks and carriage
# returns: a console emulator (Wine's) may draw them with cursor movements instead.
WANTED = b"a=0a=1a=1a=2a=2a=3a=3a=4a=4a=5"
FIRST = b"a=0"
# Nine pauses of 10 ms lie between the first status line and the tenth, less a margin for a
# reader that the system wakes late.
LEAST_GAP = 0.045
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
    first_at = None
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
                now = time.monotonic()
                if first_at is None and FIRST in shown(seen):
                    first_at = now
                third_at = now
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    if WANTED not in shown(seen):
        raise SystemExit("no ten status lines within %.0f s; the terminal showed %r"
                         % (limit, seen[:200]))
    gap = third_at - first_at
    if gap < LEAST_GAP:
        raise SystemExit("the first ten status lines came together (%.3f s apart), not one by "
                         "one" % gap)
    print("ten status lines after %.2f s, the tenth %.3f s after the first"
          % (third_at - start, gap))


if __name__ == "__main__":
    main()
