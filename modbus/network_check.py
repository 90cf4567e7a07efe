#!/usr/bin/env python3
"""Network tests of zqserve's Modbus TCP server: real clients (mbpoll, pymodbus) and raw frames.

usage: network_check.py [--stall S] [--idle S] [--max-clients N] CASE -- COMMAND...

COMMAND starts zqserve (through an emulator such as Wine, if need be): its last word is the
program file, and it must listen on 127.0.0.1:0 ("--modbus 127.0.0.1:0"; the case ipv6 puts
[::1]:0 in the place of that argument, listen_fails a port that is taken) and say where on
standard error, "zqserve: modbus on HOST:PORT". The case read_only adds --read-only before the
command's --modbus; the case status adds --watch there and runs a copy of the program, which it
replaces. The program keeps `a` in int16s[000] and Xosc in bits[000]
(examples/count_xosc.int); the case program_reacts needs one that counts in int16s[001] the
cycles in which bits[002] is set (modbus/react.int). --stall, --idle and --max-clients tell the
server's limits (5 s, 60 s and 8 by default); the idle case is skipped when the idle time is
above 10 s. Exit status 0 passed, 1 failed, 77 skipped (a client missing). Only 127.0.0.1 and ::1
are used; every wait is bounded.
"""

import argparse
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def import_pymodbus():
    """pymodbus, from the Debian package when this Python is not the system's."""
    try:
        import pymodbus.client  # noqa: F401
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import pymodbus.client  # noqa: F401
        except ImportError:
            return None
    import logging

    # pymodbus logs every exception answer as an error: the tests ask for them.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    from pymodbus.client import ModbusTcpClient

    return ModbusTcpClient


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Server:
    """The server under test, its standard error read line by line as it comes."""

    def __init__(self, command):
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        line = self.wait_for_line(r"modbus on ", 20)
        match = re.search(r"modbus on (\[[^\]]+\]|[^:\s]+):(\d+)$", line or "")
        if not match:
            self.stop()
            raise Failure("the server did not say where it listens: %r" % self.stderr())
        self.host = match.group(1).strip("[]")
        self.port = int(match.group(2))
        check(self.port != 0, "the server says it listens on port 0")

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))

    def stderr(self):
        with self.lock:
            return [text for _, text in self.lines]

    def wait_for_line(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for text in self.stderr():
                if re.search(pattern, text):
                    return text
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        return None

    def check_running(self):
        check(self.process.poll() is None,
              "the server ended (status %s): %s" % (self.process.returncode, self.stderr()))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(5)


# Raw frames.

def frame(pdu, transaction=1, unit=1, protocol=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction, protocol, length, unit) + bytes(pdu)


def read_holding(start, count, transaction=1, unit=1):
    return frame(struct.pack(">BHH", 3, start, count), transaction, unit)


def connect(server, timeout=5.0, receive_buffer=None):
    family = socket.AF_INET6 if ":" in server.host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(timeout)
    sock.connect((server.host, server.port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def receive_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise Failure("the connection closed after %d of %d bytes" % (len(data), size))
        data += chunk
    return data


def receive_answer(sock):
    """One answer: (transaction, unit, pdu)."""
    header = receive_exactly(sock, 7)
    transaction, protocol, length, unit = struct.unpack(">HHHB", header)
    check(protocol == 0, "an answer with protocol %d" % protocol)
    check(2 <= length <= 254, "an answer of length %d" % length)
    return transaction, unit, receive_exactly(sock, length - 1)


def ask(sock, request):
    sock.sendall(request)
    return receive_answer(sock)


def closed_by_server(sock, seconds):
    """Whether the server closes `sock` within `seconds` (whatever it still sends is read)."""
    sock.settimeout(seconds)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
    return False


def holding_registers(server, start, count):
    with connect(server) as sock:
        _, _, pdu = ask(sock, read_holding(start, count))
    check(pdu[0] == 3 and pdu[1] == 2 * count, "read of holding registers answered %s" % pdu.hex())
    return list(struct.unpack(">%dh" % count, pdu[2:]))


# Clients.

def above(read, first, seconds=5.0):
    """The first value of `read()` above `first`, read again every 50 ms for up to `seconds` (on
    a loaded machine the next pass can come late); the last value read if none is."""
    end = time.monotonic() + seconds
    while True:
        value = read()
        if value > first or time.monotonic() > end:
            return value
        time.sleep(0.05)


def mbpoll(server, *arguments):
    """mbpoll once against the server, the options then the values to write: (status, output)."""
    split = next((i for i, word in enumerate(arguments) if not word.startswith("-") and
                  (i == 0 or arguments[i - 1] not in ("-t", "-r", "-c"))), len(arguments))
    command = ["mbpoll", "-m", "tcp", "-p", str(server.port), "-1", "-o", "2",
               *arguments[:split], server.host, *arguments[split:]]
    result = subprocess.run(command, capture_output=True, text=True, timeout=30)
    return result.returncode, result.stdout + result.stderr


def mbpoll_values(output):
    return [int(v) for v in re.findall(r"^\[\d+\]:\s+(-?\d+)", output, re.M)]


def expect_exception(response, code, what):
    check(response.isError() and getattr(response, "exception_code", None) == code,
          "%s: expected exception %02d, got %s" % (what, code, response))


def expect_ok(response, what):
    check(not response.isError(), "%s: %s" % (what, response))
    return response


# The cases.

def case_functions_mbpoll(server, options):
    """Every function mbpoll sends: 1, 2, 3, 4 (reads) and 5, 6, 15, 16 (writes)."""
    # Holding registers (function 16 for several values, 6 for one), references from 1.
    # mbpoll writes 16-bit registers as unsigned numbers and shows a negative one's signed value
    # beside it: 65531 (-5).
    status, out = mbpoll(server, "-t", "4", "-r", "11", "1234", "65531", "32767")
    check(status == 0, "mbpoll writing registers: " + out)
    status, out = mbpoll(server, "-t", "4", "-r", "14", "32768")
    check(status == 0, "mbpoll writing one register: " + out)
    status, out = mbpoll(server, "-t", "4", "-r", "11", "-c", "4")
    check(status == 0 and mbpoll_values(out) == [1234, 65531, 32767, 32768], out)
    check("65531 (-5)" in out and "32768 (-32768)" in out, out)
    # Coils (15 for several, 5 for one) and the same bits as discrete inputs.
    status, out = mbpoll(server, "-t", "0", "-r", "11", "1", "0", "1", "1")
    check(status == 0, "mbpoll writing coils: " + out)
    status, out = mbpoll(server, "-t", "0", "-r", "15", "1")
    check(status == 0, "mbpoll writing one coil: " + out)
    status, out = mbpoll(server, "-t", "0", "-r", "11", "-c", "6")
    check(status == 0 and mbpoll_values(out) == [1, 0, 1, 1, 1, 0], out)
    status, out = mbpoll(server, "-t", "1", "-r", "11", "-c", "6")
    check(status == 0 and mbpoll_values(out) == [1, 0, 1, 1, 1, 0], out)
    # Input registers: the cycle count, high word first, rises.
    status, out = mbpoll(server, "-t", "3:int", "-B", "-r", "1", "-c", "1")
    check(status == 0 and len(mbpoll_values(out)) == 1, out)
    first = mbpoll_values(out)[0]

    def cycle_count():
        _, out = mbpoll(server, "-t", "3:int", "-B", "-r", "1", "-c", "1")
        values = mbpoll_values(out)
        check(len(values) == 1, out)
        return values[0]
    later = above(cycle_count, first)
    check(later > first, "the cycle count did not rise: %d then %d" % (first, later))
    # Exceptions as mbpoll reports them: past the map, and Xosc's coil.
    status, out = mbpoll(server, "-t", "4", "-r", "128", "-c", "2")
    check(status != 0 and "Illegal data address" in out, out)
    status, out = mbpoll(server, "-t", "0", "-r", "1", "0")
    check(status != 0 and "Illegal data address" in out, out)
    status, out = mbpoll(server, "-t", "3", "-r", "41")
    check(status != 0 and "Illegal data address" in out, out)


def case_functions_pymodbus(server, options, Client):
    """Every function of the map with pymodbus, and each exception it can provoke."""
    client = Client(server.host, port=server.port, timeout=3)
    check(client.connect(), "pymodbus could not connect")
    try:
        expect_ok(client.write_registers(20, [7, -7 & 0xffff, 300]), "function 16")
        expect_ok(client.write_register(23, 0x8000), "function 6")
        got = expect_ok(client.read_holding_registers(20, 4), "function 3").registers
        check(got == [7, 0xfff9, 300, 0x8000], "holding registers %s" % got)
        got = expect_ok(client.readwrite_registers(read_address=19, read_count=3, write_address=19,
                                                   write_registers=[42]), "function 23").registers
        check(got == [42, 7, 0xfff9], "function 23 read %s" % got)
        expect_ok(client.write_coils(30, [True, False, True]), "function 15")
        expect_ok(client.write_coil(33, True), "function 5")
        got = expect_ok(client.read_coils(30, 4), "function 1").bits[:4]
        check(got == [True, False, True, True], "coils %s" % got)
        got = expect_ok(client.read_discrete_inputs(30, 4), "function 2").bits[:4]
        check(got == [True, False, True, True], "discrete inputs %s" % got)
        expect_ok(client.write_coil(33, False), "function 5 off")
        check(client.read_coils(33, 1).bits[0] is False, "coil 33 still set")
        status = expect_ok(client.read_input_registers(0, 40), "function 4").registers
        check(len(status) == 40 and (status[0] << 16 | status[1]) > 0, "status %s" % status)
        # Registers 20 to 39: the same values over the last 60 s, in the same order; one read is
        # answered between two cycles, and a run of less than 60 s has all its cycles in the
        # window, which then shows what the totals show.
        check(status[20:] == status[:20], "the window's registers %s, the totals' %s"
              % (status[20:], status[:20]))
        # The whole map at its limits.
        expect_ok(client.read_coils(0, 128), "all 128 coils")
        expect_ok(client.read_holding_registers(3, 125), "125 registers")
        # Addresses past the map.
        expect_exception(client.read_coils(127, 2), 2, "coils past the map")
        expect_exception(client.read_discrete_inputs(128, 1), 2, "discrete input 128")
        expect_exception(client.read_holding_registers(4, 125), 2, "registers past the map")
        expect_exception(client.read_input_registers(40, 1), 2, "input register 40")
        expect_exception(client.read_input_registers(39, 2), 2, "input registers 39 and 40")
        expect_exception(client.write_register(128, 1), 2, "register 128")
        expect_exception(client.write_coil(128, True), 2, "coil 128")
        expect_exception(client.write_registers(127, [1, 2]), 2, "registers 127 and 128")
        # Xosc's cell: refused whole.
        before = client.read_coils(0, 8).bits[:8]
        expect_exception(client.write_coil(0, True), 2, "Xosc's coil")
        expect_exception(client.write_coils(0, [True] * 8), 2, "coils over Xosc")
        # Quantities out of their limits.
        expect_exception(client.read_coils(0, 0), 3, "no coil")
        expect_exception(client.read_coils(0, 2001), 3, "2001 coils")
        expect_exception(client.read_discrete_inputs(0, 2001), 3, "2001 discrete inputs")
        expect_exception(client.read_holding_registers(0, 126), 3, "126 registers")
        expect_exception(client.read_input_registers(0, 126), 3, "126 input registers")
        expect_exception(client.write_coils(0, [False] * 1969), 3, "1969 coils")
        expect_exception(client.readwrite_registers(read_address=0, read_count=126, write_address=1,
                                                    write_registers=[1]), 3, "23 reading 126")
        # 124 registers for function 16, or 122 for 23, make a frame longer than Modbus allows:
        # raw_frames sends those quantities.
        # Functions not served.
        expect_exception(client.read_exception_status(), 1, "function 7")
        expect_exception(client.mask_write_register(1, 0xffff, 0), 1, "function 22")
        # Nothing of the refused coil write was written: cells 2 to 7 as they were (Xosc's cell
        # and bits[001], its copy, change every cycle).
        after = client.read_coils(0, 8).bits[:8]
        check(after[2:] == before[2:], "coils %s became %s" % (before, after))
    finally:
        client.close()


def case_read_only(server, options, Client):
    """With --read-only every write gets exception 01; reads are answered."""
    client = Client(server.host, port=server.port, timeout=3)
    check(client.connect(), "pymodbus could not connect")
    try:
        expect_exception(client.write_coil(3, True), 1, "function 5")
        expect_exception(client.write_register(3, 1), 1, "function 6")
        expect_exception(client.write_coils(3, [True]), 1, "function 15")
        expect_exception(client.write_registers(3, [1]), 1, "function 16")
        expect_exception(client.readwrite_registers(read_address=0, read_count=1, write_address=3,
                                                    write_registers=[1]), 1, "function 23")
        check(expect_ok(client.read_holding_registers(3, 1), "function 3").registers == [0],
              "register 3 was written")
        check(expect_ok(client.read_coils(3, 1), "function 1").bits[0] is False,
              "coil 3 was written")
    finally:
        client.close()
    status, out = mbpoll(server, "-t", "4", "-r", "4", "5")
    check(status != 0 and "Illegal function" in out, out)


def case_a_rises(server, options):
    """`a` (holding register 0) read with mbpoll while the program counts."""
    def read_a():
        status, out = mbpoll(server, "-r", "1", "-c", "1")
        check(status == 0 and len(mbpoll_values(out)) == 1, out)
        return mbpoll_values(out)[0]
    values = [read_a()]
    for _ in range(2):
        values.append(above(read_a, values[-1]))
    check(values[0] < values[1] < values[2], "a did not rise: %s" % values)


def case_program_reacts(server, options):
    """A coil set by mbpoll makes the program count in int16s[001]; cleared, it stops."""
    status, out = mbpoll(server, "-t", "0", "-r", "3", "1")
    check(status == 0, out)
    first = holding_registers(server, 1, 1)[0]
    second = above(lambda: holding_registers(server, 1, 1)[0], first)
    check(second > first, "the program did not react to bits[002]: %d then %d" % (first, second))
    status, out = mbpoll(server, "-t", "0", "-r", "3", "0")
    check(status == 0, out)
    stopped = holding_registers(server, 1, 1)[0]
    time.sleep(0.1)
    check(holding_registers(server, 1, 1)[0] == stopped, "the program went on counting")


def case_several_clients(server, options, Client):
    """The maximum of clients at once, each writing and reading its own registers; one more is
    closed at once and reported; a burst of refusals is reported at most a few lines a second."""
    count = options.max_clients
    clients = [Client(server.host, port=server.port, timeout=3) for _ in range(count)]
    errors = []
    for client in clients:
        check(client.connect(), "pymodbus could not connect")
    time.sleep(0.1)

    def work(index, client):
        try:
            for round_ in range(30):
                value = index * 1000 + round_
                register = 10 + index % 100
                if client.write_register(register, value).isError():
                    errors.append("client %d: write refused" % index)
                    return
                got = client.read_holding_registers(register, 1).registers[0]
                if got != value:
                    errors.append("client %d read %d, not %d" % (index, got, value))
                    return
        except Exception as error:  # noqa: BLE001 (any failure of a client is the test's)
            errors.append("client %d: %r" % (index, error))

    threads = [threading.Thread(target=work, args=(i, c)) for i, c in enumerate(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    check(not errors, "; ".join(errors))
    # One more is closed at once; the clients that are in keep their connections.
    with connect(server) as extra:
        check(closed_by_server(extra, 3), "a connection past the maximum stayed open")
    check(server.wait_for_line(r"modbus: refused 127\.0\.0\.1:\d+: already %d clients" % count, 5),
          "the refusal was not reported: %s" % server.stderr())
    check(not clients[0].read_holding_registers(0, 1).isError(), "a client was dropped")
    # A burst of refusals: reported, but not a line each.
    before = len(server.stderr())
    started = time.monotonic()
    for _ in range(60):
        with connect(server) as extra:
            closed_by_server(extra, 3)
    elapsed = time.monotonic() - started
    time.sleep(1.2)
    check(not clients[0].read_holding_registers(0, 1).isError(), "a client was dropped")
    for client in clients:
        client.close()
    server.wait_for_line(r"left out", 3)
    lines = len(server.stderr()) - before
    limit = 8 * (elapsed + 2.5)
    check(0 < lines <= limit, "%d report lines for 60 refusals in %.1f s" % (lines, elapsed))
    check(any("left out" in text for text in server.stderr()),
          "the reports left out were not counted: %s" % server.stderr()[-5:])


def case_ipv6(server, options, Client):
    """The same server on [::1]: reads and writes with both clients."""
    check(server.host == "::1", "listens on %s, not ::1" % server.host)
    status, out = mbpoll(server, "-t", "4", "-r", "6", "65459")
    check(status == 0, out)
    client = Client("::1", port=server.port, timeout=3)
    check(client.connect(), "pymodbus could not connect to ::1")
    try:
        check(client.read_holding_registers(5, 1).registers == [(-77) & 0xffff], "register 5")
    finally:
        client.close()


def status_registers(client):
    """The status block as its nine 32-bit values, each from two registers, high word first."""
    registers = expect_ok(client.read_input_registers(0, 18), "the status block").registers
    check(len(registers) == 18, "the status block has %d registers" % len(registers))
    names = ["cycles", "overruns", "skipped", "last_pass", "greatest_pass", "last_lateness",
             "greatest_lateness", "reloads", "rollbacks"]
    return {name: registers[2 * i] << 16 | registers[2 * i + 1] for i, name in enumerate(names)}


def code_line(op, cell=0):
    """One code line of a program file: the operation and its first cell, the rest 0."""
    return "%02x%02x%02x%02x" % (op & 0xff, op >> 8, cell & 0xff, cell >> 8) + "0" * 12


def case_status(server, options, Client):
    """The status block holds the runtime's figures as they grow; after an online change (the
    program file replaced while --watch looks at it) the reloads count it, and the cell that
    writes may not touch is the new program's Xosc."""
    client = Client(server.host, port=server.port, timeout=3)
    check(client.connect(), "pymodbus could not connect")
    try:
        first = status_registers(client)
        check(first["cycles"] > 0 and first["reloads"] == 0, "status at the start: %s" % first)
        check(first["last_pass"] <= first["greatest_pass"] and
              first["last_lateness"] <= first["greatest_lateness"], "status %s" % first)
        check(first["overruns"] <= first["cycles"], "status %s" % first)
        above(lambda: status_registers(client)["cycles"], first["cycles"])
        second = status_registers(client)
        check(second["cycles"] > first["cycles"], "the cycles did not rise: %s then %s" %
              (first["cycles"], second["cycles"]))
        check(second["greatest_lateness"] >= first["greatest_lateness"], "status %s" % second)
        expect_exception(client.write_coil(0, True), 2, "the first program's Xosc")
        expect_ok(client.write_coil(5, True), "coil 5 under the first program")
        # The new program counts in int16s[002] and has its Xosc in bits[005].
        program = options.program
        replacement = program + ".new"
        with open(replacement, "w", newline="\n") as out:
            out.write("$$ZQcode\n%s\n%s\n$$bits\na,0\nXosc,5\n$$cycle 10000\n" %
                      (code_line(6, 2), code_line(255)))
        os.replace(replacement, program)
        check(server.wait_for_line(r"zqserve: cycle \d+: loaded '", 10),
              "the replaced program was not loaded: %s" % server.stderr())
        third = status_registers(client)
        check(third["reloads"] == 1 and third["cycles"] > second["cycles"], "status %s" % third)
        expect_exception(client.write_coil(5, False), 2, "the new program's Xosc")
        expect_ok(client.write_coil(0, True), "coil 0 under the new program")
        check(client.read_coils(0, 1).bits[0] is True, "coil 0 was not written")
    finally:
        client.close()


def case_listen_fails(command):
    """A port that is taken: zqserve says so in one line and ends with 255 at once."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        command = ["127.0.0.1:%d" % port if word == "127.0.0.1:0" else word for word in command]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=60)
    check(result.returncode == 255, "status %d: %r" % (result.returncode, result.stderr))
    check(re.fullmatch(r"zqserve: modbus: cannot listen on 127\.0\.0\.1:%d: [^\n]+\n" % port,
                       result.stderr), "standard error %r" % result.stderr)


def case_raw_frames(server, options):
    """What no client sends: frames split anyhow, several in one segment, lengths that disagree,
    and headers that are not Modbus."""
    with connect(server) as sock:
        # Byte by byte, and the unit and transaction echoed.
        request = frame(bytes([6, 0, 9, 0x12, 0x34]), transaction=0xbeef, unit=0)
        for byte in request:
            sock.send(bytes([byte]))
            time.sleep(0.002)
        check(receive_answer(sock) == (0xbeef, 0, bytes([6, 0, 9, 0x12, 0x34])), "split write")
        # Three requests in one segment, answered in their order.
        sock.sendall(read_holding(9, 1, 1, 0xff) + read_holding(9, 1, 2, 7) + read_holding(9, 1, 3))
        answers = [receive_answer(sock) for _ in range(3)]
        check([(t, u) for t, u, _ in answers] == [(1, 0xff), (2, 7), (3, 1)], "order %s" % answers)
        check(all(pdu == bytes([3, 2, 0x12, 0x34]) for _, _, pdu in answers), "%s" % answers)
        # A request whose length is wrong for its function, and byte counts that disagree.
        wrong = {
            "read with a byte more": bytes([3, 0, 0, 0, 1, 0]),
            "read with a byte less": bytes([3, 0, 0, 0]),
            "coil write with a byte more": bytes([5, 0, 3, 0xff, 0, 0]),
            "function alone": bytes([1]),
            "15 with a byte count too high": bytes([15, 0, 3, 0, 8, 2, 0xff]),
            "16 with a byte count too low": bytes([16, 0, 3, 0, 2, 3, 0, 1, 0]),
            "16 with a value missing": bytes([16, 0, 3, 0, 2, 4, 0, 1]),
            "23 with a byte count too high": bytes([23, 0, 0, 0, 1, 0, 3, 0, 1, 4, 0, 1]),
            "coil value 0x0001": bytes([5, 0, 3, 0, 1]),
            "16 of 124 registers": bytes([16, 0, 0, 0, 124, 248]) + bytes(240),
            "23 writing 122 registers": bytes([23, 0, 0, 0, 1, 0, 1, 0, 122, 244]) + bytes(240),
            "15 of 1969 coils": bytes([15, 0, 0, 0x07, 0xb1, 247]) + bytes(240),
        }
        for what, pdu in wrong.items():
            _, _, answer = ask(sock, frame(pdu))
            check(answer == bytes([pdu[0] | 0x80, 3]), "%s answered %s" % (what, answer.hex()))
        check(holding_registers(server, 3, 1) == [0], "a refused request wrote")
        # The greatest frame (length 254) is a request like any other.
        _, _, answer = ask(sock, frame(bytes([16, 0, 0, 0, 123, 246]) + bytes(246)))
        check(answer == bytes([16, 0, 0, 0, 123]), "123 registers written: %s" % answer.hex())
    for what, header in {
        "protocol 1": frame(bytes([3, 0, 0, 0, 1]), protocol=1),
        "length 1": frame(b"", length=1) + bytes([3]),
        "length 0": frame(b"", length=0),
        "length 255": frame(bytes(254), length=255),
        "length 0xffff": frame(b"", length=0xffff),
    }.items():
        with connect(server) as sock:
            sock.sendall(header)
            check(closed_by_server(sock, 3), "a header with %s left the connection open" % what)
    check(server.wait_for_line(r"modbus: closed 127\.0\.0\.1:\d+: not a Modbus header", 3),
          "the bad header was not reported: %s" % server.stderr())


def case_stall(server, options):
    """Part of a frame, then nothing: closed after the stall time, not before; and a frame sent
    whole by then is answered."""
    with connect(server) as stalled, connect(server) as slow:
        stalled.sendall(read_holding(0, 1)[:9])
        slow.sendall(read_holding(0, 1)[:5])
        started = time.monotonic()
        time.sleep(options.stall * 0.5)
        slow.sendall(read_holding(0, 1)[5:])
        receive_answer(slow)
        check(closed_by_server(stalled, options.stall * 2 + 2), "a stalled frame was kept")
        elapsed = time.monotonic() - started
        check(elapsed >= options.stall * 0.9, "closed after %.2f s, before the stall time" % elapsed)
    check(server.wait_for_line(r"modbus: closed 127\.0\.0\.1:\d+: part of a frame stalled", 3),
          "the stall was not reported: %s" % server.stderr())


def case_idle(server, options):
    """A connection that sends nothing is closed after the idle time."""
    if options.idle > 10:
        print("idle time %g s: too long for a test" % options.idle)
        return SKIP
    with connect(server) as sock:
        started = time.monotonic()
        check(closed_by_server(sock, options.idle * 2 + 2), "an idle connection was kept")
        elapsed = time.monotonic() - started
        check(elapsed >= options.idle * 0.9, "closed after %.2f s, before the idle time" % elapsed)
    check(server.wait_for_line(r"modbus: closed 127\.0\.0\.1:\d+: idle for", 3),
          "the idle close was not reported: %s" % server.stderr())
    return 0


def case_slow_reader(server, options):
    """A client that sends requests and never reads the answers is closed, while another is
    answered promptly throughout."""
    reader = connect(server)
    hog = connect(server, receive_buffer=4096)
    hog.setblocking(False)
    request = read_holding(0, 125)
    sent = 0
    closed = False
    started = time.monotonic()
    try:
        while time.monotonic() - started < 20 and not closed:
            try:
                sent += hog.send(request * 50)
            except BlockingIOError:
                time.sleep(0.01)
            except (ConnectionResetError, BrokenPipeError):
                closed = True
            # The other client gets its answers all the while.
            ask_started = time.monotonic()
            _, _, pdu = ask(reader, read_holding(0, 1))
            check(pdu[0] == 3, "the reader got %s" % pdu.hex())
            check(time.monotonic() - ask_started < 1, "the reader waited for the hog's answers")
            if server.wait_for_line(r"bytes of answers not read", 0):
                closed = True
        check(closed, "the client that does not read was kept after %d bytes of requests" % sent)
        check(server.wait_for_line(r"modbus: closed 127\.0\.0\.1:\d+: more than \d+ bytes of "
                                   r"answers not read", 5), "not reported: %s" % server.stderr())
        hog.setblocking(True)
        check(closed_by_server(hog, 5), "the hog's connection stayed open")
    finally:
        hog.close()
        reader.close()
    server.check_running()


def case_garbage(server, options):
    """Thousands of random, truncated and oversized frames, then a valid request answered
    correctly."""
    rng = random.Random(int(os.environ.get("SEED", "23")))
    started = time.monotonic()
    sent = 0
    # Random bytes, frames cut short and frames longer than Modbus allows, each on a connection
    # of its own: the server closes those it must; a client closes the others itself, at once or
    # after a moment.
    for _ in range(1000):
        with connect(server, timeout=5) as sock:
            kind = rng.random()
            if kind < 0.4:
                data = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 300)))
            elif kind < 0.7:
                pdu = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 253)))
                data = frame(pdu, rng.getrandbits(16), rng.getrandbits(8))
                data = data[:rng.randint(1, len(data) - 1)]
            else:
                data = frame(bytes(300), length=rng.choice([255, 300, 0xffff]))
            try:
                sock.sendall(data)
                sent += 1
                if rng.random() < 0.5:
                    sock.settimeout(0.02)
                    sock.recv(65536)
            except (socket.timeout, ConnectionResetError, BrokenPipeError):
                pass
    # Well-formed frames of random functions on one connection: each answered, in order, with
    # the request's transaction, its function or its exception.
    with connect(server) as sock:
        for transaction in range(1, 2001):
            function = rng.choice([1, 2, 3, 4, 5, 6, 15, 16, 23, 7, 8, 43, 0x81, 0])
            body = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 20)))
            pdu = bytes([function]) + body
            if function in (5, 6, 15, 16, 23) and rng.random() < 0.9:
                # Keep Xosc and a's counter working: no write below cell 8 most of the time.
                pdu = bytes([function, 0, rng.randint(8, 140)]) + body[2:]
            tid, _, answer = ask(sock, frame(pdu, transaction, 5))
            check(tid == transaction, "answer to %d came for %d" % (transaction, tid))
            check(answer[0] in (function, function | 0x80), "function %d answered %s" %
                  (function, answer[:2].hex()))
            sent += 1
    check(sent >= 2900, "only %d frames sent" % sent)
    server.check_running()
    with connect(server) as sock:
        sock.sendall(frame(bytes([6, 0, 4, 0x43, 0x21]), 0x7777, 9))
        check(receive_answer(sock) == (0x7777, 9, bytes([6, 0, 4, 0x43, 0x21])), "the valid write")
        check(ask(sock, read_holding(4, 1, 0x7778, 9)) == (0x7778, 9, bytes([3, 2, 0x43, 0x21])),
              "the valid read")
    print("%d frames in %.1f s, then a valid request answered" % (sent, time.monotonic() - started))


CASES = {
    "functions_mbpoll": (case_functions_mbpoll, ["mbpoll"]),
    "functions_pymodbus": (case_functions_pymodbus, ["pymodbus"]),
    "read_only": (case_read_only, ["pymodbus", "mbpoll"]),
    "a_rises": (case_a_rises, ["mbpoll"]),
    "program_reacts": (case_program_reacts, ["mbpoll"]),
    "several_clients": (case_several_clients, ["pymodbus"]),
    "ipv6": (case_ipv6, ["pymodbus", "mbpoll"]),
    "raw_frames": (case_raw_frames, []),
    "stall": (case_stall, []),
    "idle": (case_idle, []),
    "slow_reader": (case_slow_reader, []),
    "garbage": (case_garbage, []),
    "status": (case_status, ["pymodbus"]),
    "listen_fails": (None, []),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stall", type=float, default=5.0)
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--max-clients", type=int, default=8)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no server command")
    function, needs = CASES[options.case]
    extra = []
    Client = None
    if "mbpoll" in needs and shutil.which("mbpoll") is None:
        print("mbpoll not found (Debian: mbpoll): skipped")
        return SKIP
    if "pymodbus" in needs:
        Client = import_pymodbus()
        if Client is None:
            print("pymodbus not found (Debian: python3-pymodbus): skipped")
            return SKIP
        extra = [Client]
    if options.case == "read_only":
        at = command.index("--modbus")
        command = command[:at] + ["--read-only"] + command[at:]
    if options.case == "ipv6":
        if not socket.has_ipv6:
            print("no IPv6: skipped")
            return SKIP
        command = ["[::1]:0" if word == "127.0.0.1:0" else word for word in command]
    if options.case == "listen_fails":
        try:
            case_listen_fails(command)
        except Failure as error:
            print("FAILED: %s" % error)
            return 1
        print("passed")
        return 0
    with tempfile.TemporaryDirectory() as folder:
        if options.case == "status":
            options.program = os.path.join(folder, "program.int")
            shutil.copyfile(command[-1], options.program)
            at = command.index("--modbus")
            command = command[:at] + ["--watch"] + command[at:-1] + [options.program]
        server = Server(command)
        try:
            status = function(server, options, *extra) or 0
            server.check_running()
        except (Failure, OSError) as error:
            print("FAILED: %s" % error)
            print("server's standard error:\n  " + "\n  ".join(server.stderr()[-20:]))
            status = 1
        finally:
            server.stop()
    if status == 0:
        print("passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
