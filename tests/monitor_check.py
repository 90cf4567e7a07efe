#!/usr/bin/env python3
"""Runs zqmon in a real terminal (a tmux pane of 80 x 24 on a private server), works its keys
and reads its screen.

usage: monitor_check.py CASE ZQMON ZQTRACE EXAMPLES_DIR HANG_PROGRAM [EMULATOR ...]

CASE is one of:
  step_and_poke      pause, step, check the header against the grids and zqtrace, poke an integer
                     and a bit, quit
  end_and_hang       a run that ends by itself, then a pass that hangs: its last frame stays
  interrupt          Ctrl-C
  ignored_interrupt  Ctrl-C while the shell ignores SIGINT: the run goes on
  stop_and_continue  kill -TSTP: stopped with the terminal restored; SIGCONT draws the view again
  terminal_gone      a terminal of its own (a pseudo-terminal, no tmux) whose other end closes,
                     while paused and while running: zqmon ends instead of spinning
  keys_gone          the keys from a pseudo-terminal of their own that goes away while the view
                     stays in the pane: the end of a lost terminal, no frame of a hung pass
  start_and_quit     the header drawn, then q: for a build that runs through EMULATOR (Wine),
                     whose console may not draw the view as a terminal would
Each ends with the check that the terminal is back to normal. Exits 77 when tmux is missing.
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Generous: a loaded machine may take long for a frame, never this long.
TIMEOUT = 30.0
HEADER = re.compile(
    r"^cycle (\d+)/(\d+|forever)  a = (-?\d+)  Xosc = ([01])  \[(running|paused|ended|hung)\]$")
# The header anywhere in a line, where a console draws more around it.
HEADER_WITHIN = re.compile(HEADER.pattern[1:-1])


class Pane:
    made = 0

    def __init__(self, command, workdir, interrupt_trap=":"):
        # A server of its own for each pane: one that is ending may still hold its socket.
        Pane.made += 1
        self.tmux = ["tmux", "-L", "zqmon-check-%d-%d" % (os.getpid(), Pane.made), "-f",
                     "/dev/null"]
        self.workdir = workdir
        # The shell (which Ctrl-C leaves running, by its trap: ':' catches SIGINT, so zqmon gets
        # it; '' ignores it, for zqmon too) notes the terminal's mode before and after, and the
        # status; then it stays, so that the screen can still be read. zqmon's process id goes to
        # the file pid.
        script = ("trap '%s' INT; stty -g > before; sh -c 'echo $$ > pid; exec %s' 2> err; "
                  "echo \"status=$?\"; stty -g > after; exec sleep 600" % (interrupt_trap, command))
        self.run("new-session", "-d", "-x", "80", "-y", "24", "-c", workdir, "sh", "-c", script)

    def run(self, *args):
        # A test started from within tmux must not be taken for a nested client.
        env = {k: v for k, v in os.environ.items() if k != "TMUX"}
        return subprocess.run(self.tmux + list(args), check=True, capture_output=True,
                              text=True, env=env).stdout

    def screen(self, joined=False, history=False):
        """The lines of the pane; `joined`, those that the terminal wrapped as one; `history`,
        with the lines scrolled off the top before them."""
        return self.run("capture-pane", "-p", *(["-J"] if joined else []),
                        *(["-S", "-100"] if history else [])).split("\n")

    def keys(self, *keys):
        self.run("send-keys", *keys)

    def wait(self, what, test):
        """Polls the screen until test(lines) gives something other than None; returns it."""
        start = time.monotonic()
        while time.monotonic() - start < TIMEOUT:
            lines = self.screen()
            found = test(lines)
            if found is not None:
                return found
            time.sleep(0.05)
        fail("no %s within %.0f s; the screen:\n%s" % (what, TIMEOUT, "\n".join(self.screen())))

    def header(self, want=lambda h: True):
        def test(lines):
            if any(l.startswith("status=") for l in lines):
                fail("zqmon ended early; the screen:\n" + "\n".join(lines))
            match = HEADER.match(lines[0])
            if match:
                h = {"cycle": int(match.group(1)), "total": match.group(2),
                     "a": int(match.group(3)), "xosc": int(match.group(4)),
                     "state": match.group(5), "lines": lines}
                if want(h):
                    return h
            return None
        return self.wait("header as wanted", test)

    def ended(self, status):
        """Waits for the shell's status line and checks that the terminal is back to normal."""
        line = self.wait("end of zqmon", lambda lines: next(
            (l for l in lines if l.startswith("status=")), None))
        if line != "status=%d" % status:
            fail("zqmon ended with %s, not status=%d" % (line, status))
        self.wait("the shell's note of the terminal mode",
                  lambda lines: True if os.path.exists(os.path.join(self.workdir, "after"))
                  else None)
        time.sleep(0.1)
        with open(os.path.join(self.workdir, "before")) as before, \
                open(os.path.join(self.workdir, "after")) as after:
            if before.read() != after.read():
                fail("the terminal's mode was not restored")
        flags = self.flags()
        if flags != "0 1":
            fail("alternate screen and cursor shown are '%s', not '0 1'" % flags)
        with open(os.path.join(self.workdir, "err")) as err:
            return err.read()

    def flags(self):
        """Whether the alternate screen is on and the cursor shown, as tmux says: '0 1' normal."""
        return self.run("display-message", "-p", "#{alternate_on} #{cursor_flag}").strip()

    def pid(self):
        path = os.path.join(self.workdir, "pid")
        self.wait("zqmon's process id", lambda lines: True if os.path.exists(path) and
                  open(path).read().strip() else None)
        return int(open(path).read())

    def tty_mode(self):
        tty = self.run("display-message", "-p", "#{pane_tty}").strip()
        return subprocess.run(["stty", "-g", "-F", tty], check=True, capture_output=True,
                              text=True).stdout

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def fail(message):
    raise SystemExit("FAIL: " + message)


def trace_row(zqtrace, program, cycles):
    """a and Xosc after the pass of the last of `cycles` cycles, as zqtrace writes them (before
    Xosc is inverted)."""
    out = subprocess.run([zqtrace, "--cycles", str(cycles), program], check=True,
                         capture_output=True, text=True).stdout
    cycle, a, xosc = out.strip().split("\n")[-1].split(",")
    assert int(cycle) == cycles - 1
    return int(a), int(xosc)


def grid_cell(lines, row_label, index):
    """The value of the index-th cell on the int16s row `row_label`."""
    row = next(l for l in lines[:20] if l.startswith(row_label + " "))
    return int(row[3 + index * 8 + 2:3 + index * 8 + 8])


def first_bit(lines):
    """bits[000] as the grid shows it."""
    heading = next(i for i, l in enumerate(lines) if l.startswith("bits "))
    return 1 if lines[heading + 1][5] == "1" else 0


def step_and_poke(pane, zqtrace, program):
    pane.header(lambda h: h["state"] == "running" and h["cycle"] > 0)
    pane.keys("Space")
    paused = pane.header(lambda h: h["state"] == "paused")
    steps = 5
    pane.keys(*["n"] * steps)
    wanted = paused["cycle"] + steps
    shown = pane.header(lambda h: h["cycle"] == wanted)
    if shown["state"] != "paused" or shown["total"] != "100000":
        fail("after %d steps the header reads %r" % (steps, shown))
    # The header shows the moment that the grids show: after the cycle, Xosc inverted.
    grid = (grid_cell(shown["lines"], "000", 0), first_bit(shown["lines"]))
    if (shown["a"], shown["xosc"]) != grid:
        fail("cycle %d: the header shows a = %d, Xosc = %d; the grids %d, %d"
             % (wanted, shown["a"], shown["xosc"], grid[0], grid[1]))
    a, xosc = trace_row(zqtrace, program, wanted)
    if (shown["a"], shown["xosc"]) != (a, 1 - xosc):
        fail("cycle %d shows a = %d, Xosc = %d; zqtrace says %d, %d before the inversion"
             % (wanted, shown["a"], shown["xosc"], a, xosc))

    # A refused entry changes nothing.
    before = grid_cell(pane.screen(), "000", 0)
    pane.keys("i", "80 5", "Enter")
    pane.wait("refusal", lambda lines: True if lines[23].endswith(
        "refused: cell 080 is past 07f") else None)
    pane.keys("Escape")
    if grid_cell(pane.screen(), "000", 0) != before:
        fail("a refused entry changed int16s[000]")

    # a (int16s[000]) set to 98: the next pass counts it to 99, the one after falls back to 0.
    pane.keys("i", "0 98", "Enter")
    pane.wait("poked a", lambda lines: True if grid_cell(lines, "000", 0) == 98 and
              lines[23] == "int16s[000] := 98" else None)
    pane.keys("n")
    pane.header(lambda h: h["cycle"] == wanted + 1 and h["a"] == 99)
    pane.keys("n")
    pane.header(lambda h: h["cycle"] == wanted + 2 and h["a"] == 0)

    # Xosc (bits[000]) set against its square wave: the header shows it at once, and the next
    # pass sees the value poked, which the cycle then inverts.
    poked = 1 - first_bit(pane.screen())
    pane.keys("b", "0 %d" % poked, "Enter")
    pane.header(lambda h: h["xosc"] == poked and first_bit(h["lines"]) == poked)
    pane.keys("n")
    after = pane.header(lambda h: h["cycle"] == wanted + 3)
    if after["xosc"] != 1 - poked:
        fail("Xosc poked to %d shows %d after the next cycle" % (poked, after["xosc"]))

    pane.keys("q")
    err = pane.ended(0)
    if err:
        fail("unexpected standard error %r" % err)
    # What the view showed last stays on the normal screen, the run ended.
    if not any(l.startswith("cycle %d/100000  a = 1  Xosc = %d  [ended]" % (wanted + 3, 1 - poked))
               for l in pane.screen()):
        fail("no summary on the normal screen:\n" + "\n".join(pane.screen()))


def ignored_interrupt(pane):
    before = pane.header(lambda h: h["state"] == "running" and h["cycle"] > 0)
    pane.keys("C-c")
    # The run goes on past the cycles that a Ctrl-C would have cut short.
    pane.header(lambda h: h["cycle"] > before["cycle"] + 30)
    pane.keys("q")
    pane.ended(0)


def process_state(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def stop_and_continue(pane):
    pane.header(lambda h: h["state"] == "running" and h["cycle"] > 0)
    pid = pane.pid()
    os.kill(pid, signal.SIGTSTP)
    pane.wait("the stop", lambda lines: True if process_state(pid) == "T" else None)
    if pane.flags() != "0 1":
        fail("stopped with the alternate screen and cursor at '%s', not '0 1'" % pane.flags())
    with open(os.path.join(pane.workdir, "before")) as before:
        if pane.tty_mode() != before.read():
            fail("stopped with the terminal's mode not restored")
    os.kill(pid, signal.SIGCONT)
    pane.wait("the view drawn again", lambda lines: True if pane.flags() == "1 0" and
              HEADER.match(lines[0]) else None)
    pane.header(lambda h: h["state"] == "running")
    pane.keys("q")
    pane.ended(0)


def terminal_gone(zqmon, program, paused):
    """zqmon on a pseudo-terminal of its own, in a session of its own (so no SIGHUP comes), whose
    other end is closed: it must end within the timeout."""
    master, slave = pty.openpty()
    env = dict(os.environ, TERM="xterm")
    process = subprocess.Popen(zqmon.split() + ["--forever", program], stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, start_new_session=True, env=env)
    os.close(slave)
    seen = b""
    start = time.monotonic()
    while b"[running]" not in seen:
        if time.monotonic() - start > TIMEOUT or process.poll() is not None:
            process.kill()
            fail("no view on the pseudo-terminal: %r" % seen[-200:])
        if select.select([master], [], [], 0.1)[0]:
            seen += os.read(master, 65536)
    if paused:
        os.write(master, b" ")
        while b"[paused]" not in seen:
            seen += os.read(master, 65536)
    os.close(master)
    try:
        status = process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        fail("zqmon went on after its terminal closed (%s)" % ("paused" if paused else "running"))
    err = process.stderr.read().decode()
    if status != 255 or not err.startswith("zqmon: lost the terminal: "):
        fail("after its terminal closed zqmon ended with %d, standard error %r" % (status, err))


def keys_gone(pane, master, slave):
    pane.header(lambda h: h["state"] == "running" and h["cycle"] > 0)
    os.close(slave)
    os.close(master)
    err = pane.ended(255)
    if not err.startswith("zqmon: lost the terminal: ") or err.count("\n") != 1:
        fail("after the terminal of its keys went away zqmon wrote %r" % err)
    shown = pane.screen(history=True)
    if any("[hung]" in line or line.startswith("cycle ") for line in shown):
        fail("a lost terminal left a frame on the screen:\n" + "\n".join(shown))


def job(command):
    """Runs `command` as a job of its own in the foreground of the terminal, as a shell with job
    control would: its process group then has a parent outside it in the same session, so that
    SIGTSTP stops it (the kernel does not stop an orphaned group). Writes its process id to the
    file pid and ends with its status."""
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        with open("pid", "w") as pid:
            pid.write(str(os.getpid()))
        os.execv(command[0], command)
    while True:
        _, status = os.waitpid(child, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            break
    os.tcsetpgrp(0, os.getpgrp())
    sys.exit(os.waitstatus_to_exitcode(status) % 256)
def hung_frame(lines):
    """The last frame of a run whose cycle 2 hung, on the normal screen: the header in its state,
    the grids with the cells as the hung pass left them, and the timing with the instructions of
    the hung pass. hang.int counts int16s[001] (a) up to int16s[002] = 3 and loops from there."""
    start = next((i for i, l in enumerate(lines) if l.startswith("cycle ")), None)
    if start is None:
        fail("no frame after the hang:\n" + "\n".join(lines))
    frame = lines[start:start + 23]
    wanted = {0: "cycle 2/1000  a = 3  Xosc = 0  [hung]",
              1: "int16s   +0      +1      +2      +3      +4      +5      +6      +7",
              2: "000       0 >     3       3       0       0       0       0       0",
              18: "bits +00      +08      +10      +18      +20      +28      +30      +38"}
    for row, text in wanted.items():
        if row >= len(frame) or frame[row] != text:
            fail("line %d of the frame after the hang is not %r:\n%s" % (row, text,
                                                                        "\n".join(lines)))
    if not (frame[21].startswith("pass us ") and frame[21].endswith("instructions 10000001")
            and frame[22].startswith("late us ")):
        fail("no timing in the frame after the hang:\n" + "\n".join(lines))
    # Standard error goes to a file: the shell's note of the status follows the frame.
    if len(lines) < start + 24 or lines[start + 23] != "status=255":
        fail("the frame is not followed by the status:\n" + "\n".join(lines))


def main():
    if sys.argv[1] == "job":
        job(sys.argv[2:])
    if sys.argv[1] == "terminal_gone":
        zqmon, examples = sys.argv[2], sys.argv[4]
        for paused in (True, False):
            terminal_gone(os.path.abspath(zqmon), os.path.join(examples, "sawtooth.int"), paused)
        print("terminal_gone: passed")
        return
    if shutil.which("tmux") is None:
        print("tmux is not installed (Debian: tmux): skipped")
        sys.exit(77)
    case = sys.argv[1]
    zqmon, zqtrace, examples, hang = (os.path.abspath(arg) for arg in sys.argv[2:6])
    if len(sys.argv) > 6:
        zqmon = " ".join(sys.argv[6:] + [zqmon])
    sawtooth = os.path.join(examples, "sawtooth.int")
    with tempfile.TemporaryDirectory() as workdir:
        if case == "step_and_poke":
            pane = Pane("%s --cycles 100000 %s" % (zqmon, sawtooth), workdir)
            try:
                step_and_poke(pane, zqtrace, sawtooth)
            finally:
                pane.close()
        elif case == "end_and_hang":
            # Frames come every few cycles: runs of three lengths end at three places between
            # two frames, and the summary must show the memories as the last cycle left them.
            for cycles in (29, 30, 31):
                pane = Pane("%s --cycles %d %s" % (zqmon, cycles, sawtooth), workdir)
                try:
                    err = pane.ended(0)
                    a, xosc = trace_row(zqtrace, sawtooth, cycles)
                    summary = "cycle %d/%d  a = %d  Xosc = %d  [ended]" % (
                        cycles, cycles, a, 1 - xosc)
                    if pane.screen()[0] != summary or err:
                        fail("the end of the run shows %r, not %r; standard error %r"
                             % (pane.screen()[0], summary, err))
                finally:
                    pane.close()
                os.remove(os.path.join(workdir, "after"))
            pane = Pane("%s %s" % (zqmon, hang), workdir)
            try:
                err = pane.ended(255)
                if err != "cycle 2 did not reach the end of program within 10000000 instructions.\n":
                    fail("a hung pass wrote %r" % err)
                hung_frame(pane.screen(history=True))
            finally:
                pane.close()
        elif case == "keys_gone":
            master, slave = pty.openpty()
            pane = Pane("%s --forever %s < %s" % (zqmon, sawtooth, os.ttyname(slave)), workdir)
            try:
                keys_gone(pane, master, slave)
            finally:
                pane.close()
        elif case == "interrupt":
            pane = Pane("%s --forever %s" % (zqmon, sawtooth), workdir)
            try:
                pane.header(lambda h: h["total"] == "forever" and h["cycle"] > 0)
                pane.keys("C-c")
                pane.ended(130)
            finally:
                pane.close()
        elif case == "ignored_interrupt":
            pane = Pane("%s --forever %s" % (zqmon, sawtooth), workdir, "")
            try:
                ignored_interrupt(pane)
            finally:
                pane.close()
        elif case == "stop_and_continue":
            pane = Pane("%s %s job %s --forever %s" % (sys.executable, os.path.abspath(__file__),
                                                        zqmon, sawtooth), workdir)
            try:
                stop_and_continue(pane)
            finally:
                pane.close()
        elif case == "start_and_quit":
            pane = Pane("%s --cycles 100000 %s" % (zqmon, sawtooth), workdir)
            # Wine's console shows the control sequences as text, so a header may stand anywhere
            # and be broken over two lines: the screen is searched as one run of text.
            def shows_header():
                return HEADER_WITHIN.search("".join(pane.screen())) is not None
            try:
                pane.wait("header", lambda lines: True if shows_header() else None)
                pane.keys("q")
                err = pane.ended(0)
                if err or not shows_header():
                    fail("no summary after q, or standard error %r; the screen:\n%s"
                         % (err, "\n".join(pane.screen())))
            finally:
                pane.close()
        else:
            fail("unknown case " + case)
    print("%s: passed" % case)


if __name__ == "__main__":
    main()
