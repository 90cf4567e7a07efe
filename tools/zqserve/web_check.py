#!/usr/bin/env python3
"""zqserve's web page and API as a client sees them, over 127.0.0.1 only: the snapshot (against a
Modbus write), the events and their rate, forcing and lifting (the program reacts, a Modbus write
loses to the force), forces through an online change and a restart, setting once, the status codes (400, 401, 403, 404, 405, 413, 431, a
malformed request), the Host rule, a client that never reads its events, a client that sends
nothing or its header a byte at a time, one client more than --http-max-clients, the token's
file refused, the writes that --writable refuses, and the reset of the statistics' totals.

usage: web_check.py CASE WORKDIR ZQSERVE PROGRAM [EMULATOR]

CASE is one of: state, change, force, codes, host, slow_reader, clients, writable, accept_limit, reset.
PROGRAM is examples/blink.int (lamp bits[001], ticks int16s[001], a int16s[000]). Each case runs
in WORKDIR (made anew). Exit status 0 when the case holds, 1 otherwise.
"""
import http.client
import json
import os
import queue
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

TOKEN = "0123456789abcdef-token"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Serve:
    """A running zqserve whose standard error is read line by line."""

    def __init__(self, command, env=None, preexec_fn=None):
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        env=env, preexec_fn=preexec_fn)
        self.lines = []
        self.fresh = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.process.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.lines.append(line)
            self.fresh.put(line)

    def wait_line(self, pattern, seconds=10):
        """The first line (of all so far and to come) that matches `pattern`."""
        deadline = time.monotonic() + seconds
        seen = 0
        while True:
            while seen < len(self.lines):
                found = re.search(pattern, self.lines[seen])
                seen += 1
                if found:
                    return found
            left = deadline - time.monotonic()
            if left <= 0:
                fail("no line matching %r; lines: %s" % (pattern, self.lines))
            try:
                self.fresh.get(timeout=min(left, 0.2))
            except queue.Empty:
                pass

    def stop(self):
        """Ends it with SIGTERM, which a native zqserve answers with a clean end (status 0)."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zqserve did not end on SIGTERM")
        time.sleep(0.1)
        native = "wine" not in os.path.basename(self.process.args[0])
        check(not native or self.process.returncode == 0,
              "zqserve ended with %d: %s" % (self.process.returncode, self.lines[-5:]))
        check(not any("Sanitizer" in line or "runtime error" in line for line in self.lines),
              "the sanitizers said: %s" % self.lines)


def start(zqserve, program, *options, token=True, preexec_fn=None):
    command = zqserve + ["--http", "0"] + list(options)
    if token:
        with open("token", "w") as out:
            out.write(TOKEN + "\n")
        os.chmod("token", 0o600)
        command += ["--http-token", "token"]
    serve = Serve(command + [program], preexec_fn=preexec_fn)
    port = int(serve.wait_line(r"^zqserve: http on 127\.0\.0\.1:(\d+)$").group(1))
    serve.wait_line(r"^zqserve: started ")
    return serve, port


def request(port, method, path, body=None, headers=None, token=None):
    """One request on a connection of its own: (status, headers, body as text)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    sent = dict(headers or {})
    if token is not None:
        sent["Authorization"] = "Bearer " + token
    connection.request(method, path, body=body, headers=sent)
    answer = connection.getresponse()
    text = answer.read().decode("utf-8")
    connection.close()
    return answer.status, dict(answer.getheaders()), text


def state(port):
    status, headers, text = request(port, "GET", "/api/state")
    check(status == 200, "GET /api/state: %d %s" % (status, text))
    check(headers.get("Content-Type") == "application/json", "content type %s" % headers)
    return json.loads(text)


def state_when(port, condition, what):
    """The first snapshot, within 2 s, for which `condition` holds: a write is answered before
    the pass that takes it, and the state is published after that pass."""
    deadline = time.monotonic() + 2
    while True:
        snapshot = state(port)
        if condition(snapshot):
            return snapshot
        if time.monotonic() > deadline:
            fail("%s: %s" % (what, {k: snapshot[k] for k in ("cycle", "forces")}))
        time.sleep(0.01)


def cell(snapshot, name):
    """The value of the cell that `name` names in `snapshot`."""
    for entry in snapshot["names"]:
        if entry["name"] == name:
            memory, index = re.match(r"(bits|int16s)\[([0-9a-f]+)\]", entry["cell"]).groups()
            return snapshot[memory][int(index, 16)]
    fail("no name %s in %s" % (name, snapshot["names"]))


def modbus(port, function, data):
    """One Modbus TCP request; the answer's PDU."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        pdu = bytes([function]) + data
        client.sendall(struct.pack(">HHHB", 1, 0, len(pdu) + 1, 1) + pdu)
        header = client.recv(7)
        length = struct.unpack(">HHHB", header)[2]
        return client.recv(length - 1)


def case_state(zqserve, program):
    """The snapshot holds the program, its names, both memories and the statistics; a Modbus
    write shows in it; the cycle advances; the events come at most 20 and at least 10 a second."""
    serve, port = start(zqserve, program, "--modbus", "0", token=False)
    modbus_port = int(serve.wait_line(r"^zqserve: modbus on 127\.0\.0\.1:(\d+)$").group(1))
    first = state(port)
    check(first["program"] == program and first["running"] is True, "state %s" % first)
    check(len(first["bits"]) == 128 and len(first["int16s"]) == 128, "the memories")
    names = {entry["name"]: entry["cell"] for entry in first["names"]}
    check(names == {"a": "int16s[000]", "Xosc": "bits[000]", "ticks": "int16s[001]",
                    "lamp": "bits[001]"}, "names %s" % names)
    check(first["statistics"]["cycles"] == first["cycle"], "statistics %s" % first["statistics"])
    check(first["forces"] == [] and first["change"] is None, "no forces, no change")
    # Holding register 32 = int16s[020], written over Modbus, then read from the page.
    answer = modbus(modbus_port, 6, struct.pack(">HH", 32, 0xfb2e))
    check(answer[0] == 6, "the Modbus write: %r" % answer)
    later = state_when(port, lambda s: s["int16s"][32] == -1234, "int16s[020] after the write")
    check(later["cycle"] > first["cycle"], "the cycle did not advance")
    # The events: the first at once, then one per change at most 20 a second.
    connection = socket.create_connection(("127.0.0.1", port), timeout=5)
    connection.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
    received = b""
    began = time.monotonic()
    while time.monotonic() - began < 2.0:
        received += connection.recv(65536)
    connection.close()
    check(received.startswith(b"HTTP/1.1 200 OK\r\n"), "events: %r" % received[:100])
    check(b"Content-Type: text/event-stream" in received, "the events' type")
    events = [json.loads(line[6:]) for line in received.split(b"\n") if line.startswith(b"data: ")]
    check(20 <= len(events) <= 42, "%d events in 2 s" % len(events))
    cycles = [event["cycle"] for event in events]
    check(cycles == sorted(cycles) and len(set(cycles)) == len(cycles), "cycles %s" % cycles)
    # a counts while the lamp is on: within 2 s it has moved, and the events' ranges show it.
    check(any("int16s[001]" in event["ranges"] for event in events[1:]), "no range of ticks")
    serve.stop()


def case_force(zqserve, program):
    """A force holds against the program and a Modbus write, the program reacts, a lift lets
    the program go on, a set writes once; every one is a line with the client's address."""
    serve, port = start(zqserve, program, "--modbus", "0")
    modbus_port = int(serve.wait_line(r"^zqserve: modbus on 127\.0\.0\.1:(\d+)$").group(1))
    status, _, text = request(port, "PUT", "/api/forces/lamp", '{"value": 1}', token=TOKEN)
    check(status == 200, "force: %d %s" % (status, text))
    check(json.loads(text) == {"cell": "bits[001]", "value": 1, "forced": True}, text)
    serve.wait_line(r"^zqserve: cycle \d+: 127\.0\.0\.1 forced lamp \(bits\[001\]\) to 1$")
    # A Modbus write of the coil is answered, and the force wins.
    answer = modbus(modbus_port, 5, struct.pack(">HH", 1, 0))
    check(answer[0] == 5, "the coil write: %r" % answer)
    state_when(port, lambda s: s["forces"] != [], "the force published")
    samples = []
    for _ in range(10):
        samples.append(state(port))
        time.sleep(0.03)
    check(all(cell(s, "lamp") == 1 for s in samples), "the lamp did not hold")
    check(cell(samples[-1], "a") > cell(samples[0], "a"), "a does not count with the lamp on")
    check(samples[-1]["forces"] == [{"cell": "bits[001]", "name": "lamp", "value": 1}],
          "forces %s" % samples[-1]["forces"])
    check(samples[-1]["statistics"]["forces"] == 1, "the statistics count the force")
    registers = modbus(modbus_port, 4, struct.pack(">HH", 18, 2))
    check(registers == bytes([4, 4, 0, 0, 0, 1]), "input registers 18, 19: %r" % registers)
    # By the cell's address, lifted: the lamp blinks again.
    status, _, text = request(port, "DELETE", "/api/forces/bits%5B001%5D", token=TOKEN)
    check(status == 200, "lift: %d %s" % (status, text))
    serve.wait_line(r"^zqserve: cycle \d+: 127\.0\.0\.1 lifted the force of lamp \(bits\[001\]\)$")
    seen = set()
    for _ in range(30):
        seen.add(cell(state(port), "lamp"))
        time.sleep(0.02)
    check(seen == {0, 1}, "the lamp after the lift: %s" % seen)
    status, _, text = request(port, "DELETE", "/api/forces/lamp", token=TOKEN)
    check(status == 404, "a lift of no force: %d %s" % (status, text))
    # Set once: the program takes it from there.
    status, _, text = request(port, "PUT", "/api/values/a", '{"value": -500}', token=TOKEN)
    check(status == 200, "set: %d %s" % (status, text))
    serve.wait_line(r"^zqserve: cycle \d+: 127\.0\.0\.1 set a \(int16s\[000\]\) to -500$")
    state_when(port, lambda s: -500 <= cell(s, "a") < -400, "a after the set")
    request(port, "PUT", "/api/forces/int16s%5B010%5D", '{"value": 7}', token=TOKEN)
    request(port, "PUT", "/api/forces/ticks", '{"value": 2}', token=TOKEN)
    status, _, text = request(port, "DELETE", "/api/forces", token=TOKEN)
    check(status == 200 and json.loads(text) == {"lifted": 2}, "lift all: %s" % text)
    serve.wait_line(r"^zqserve: cycle \d+: 127\.0\.0\.1 lifted every force \(2\)$")
    state_when(port, lambda s: s["forces"] == [], "forces left")
    serve.stop()


def case_codes(zqserve, program):
    """Each refusal has its status and a JSON reason; a wrong token is said once a minute."""
    serve, port = start(zqserve, program)
    cases = [
        ("PUT", "/api/forces/lamp", '{"value": 1}', None, {}, 401),
        ("PUT", "/api/forces/lamp", '{"value": 1}', "wrong-token-0123456", {}, 401),
        ("PUT", "/api/forces/lmap", '{"value": 1}', TOKEN, {}, 400),
        ("PUT", "/api/forces/Xosc", '{"value": 1}', TOKEN, {}, 400),
        ("PUT", "/api/forces/bits%5B080%5D", '{"value": 1}', TOKEN, {}, 400),
        ("PUT", "/api/forces/lamp", '{"value": 2}', TOKEN, {}, 400),
        ("PUT", "/api/values/a", '{"value": 40000}', TOKEN, {}, 400),
        ("PUT", "/api/values/a", 'value=1', TOKEN, {}, 400),
        ("GET", "/nothing", None, None, {}, 404),
        ("POST", "/api/state", "", None, {}, 405),
        ("GET", "/api/forces/lamp", None, None, {}, 405),
        ("PUT", "/api/values/a", "x" * 5000, TOKEN, {}, 413),
        ("GET", "/api/state", None, None, {"X-Padding": "p" * 9000}, 431),
    ]
    for method, path, body, token, headers, expected in cases:
        status, answered, text = request(port, method, path, body, headers, token)
        check(status == expected, "%s %s: %d, not %d (%s)" % (method, path, status, expected, text))
        check(answered.get("Content-Type") == "application/json" and "error" in json.loads(text),
              "%s %s: no JSON reason: %s" % (method, path, text))
    status, answered, _ = request(port, "POST", "/api/state", "")
    check(answered.get("Allow") == "GET", "405 without Allow: %s" % answered)
    serve.wait_line(r"^zqserve: http: a write from 127\.0\.0\.1 without the right token")
    time.sleep(0.2)
    said = [line for line in serve.lines if "without the right token" in line]
    check(len(said) == 1, "the wrong tokens said %d times" % len(said))
    # A malformed request: 400, and the connection closed.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.sendall(b"THIS IS NOT HTTP\r\n\r\n")
        check(client.recv(100).startswith(b"HTTP/1.1 400"), "a malformed request")
    # The page and its parts are served, with nothing fetched from another host.
    status, answered, page = request(port, "GET", "/")
    check(status == 200 and answered["Content-Type"].startswith("text/html"), "the page")
    check(not re.search(r"(src|href)=\"(https?:)?//", page), "the page names another host")
    for path in ("/page.js", "/page.css", "/chart.js", "/chart.js.LICENSE"):
        status, _, text = request(port, "GET", path)
        check(status == 200 and text, "GET %s: %d" % (path, status))
    status, _, listing = request(port, "GET", "/api/listing")
    check(status == 200 and "lamp = bits[001]" in listing, "the listing: %s" % listing[:200])
    serve.stop()
    # Without --http-token every write is 403 and the page is read-only.
    serve, port = start(zqserve, program, token=False)
    status, _, text = request(port, "PUT", "/api/forces/lamp", '{"value": 1}', token=TOKEN)
    check(status == 403, "a write without --http-token: %d %s" % (status, text))
    serve.stop()
    # A token file that others may read (on Linux), or a token too short, ends the start (255).
    native = len(zqserve) == 1
    for mode, text, line in [
            (0o644, TOKEN, r"^zqserve: --http-token: 'weak' may be read by others than its "
                           r"owner; chmod 600 it$"),
            (0o600, "short-token", r"^zqserve: --http-token: the token of 'weak' needs at least "
                                   r"16 characters on one line, without spaces$")][0 if native else 1:]:
        with open("weak", "w") as out:
            out.write(text + "\n")
        os.chmod("weak", mode)
        refused = subprocess.run(zqserve + ["--http", "0", "--http-token", "weak", program],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                 text=True)
        check(refused.returncode == 255 and re.search(line, refused.stderr, re.M),
              "the token of mode %o: %d %s" % (mode, refused.returncode, refused.stderr))
    if native:
        # $CREDENTIALS_DIRECTORY holds a token named by a relative path: it wins over a file of
        # that name in the working folder, and its bits are the manager's (an access list shows
        # as the group's).
        os.makedirs("credentials")
        with open("credentials/web-token", "w") as out:
            out.write(TOKEN + "\n")
        os.chmod("credentials/web-token", 0o640)
        with open("web-token", "w") as out:
            out.write("a-token-that-is-not-the-credential\n")
        os.chmod("web-token", 0o600)
        serve = Serve(zqserve + ["--http", "0", "--http-token", "web-token", program],
                      env=dict(os.environ, CREDENTIALS_DIRECTORY=os.path.abspath("credentials")))
        port = int(serve.wait_line(r"^zqserve: http on 127\.0\.0\.1:(\d+)$").group(1))
        status, _, text = request(port, "PUT", "/api/values/a", '{"value": 1}', token=TOKEN)
        check(status == 200, "the token of $CREDENTIALS_DIRECTORY: %d %s" % (status, text))
        serve.stop()


def case_host(zqserve, program):
    """On loopback only a Host of loopback is answered."""
    serve, port = start(zqserve, program, token=False)
    for host, expected in [("localhost:%d" % port, 200), ("127.0.0.1:%d" % port, 200),
                           ("[::1]:%d" % port, 200), ("localhost", 200),
                           ("attacker.example:%d" % port, 403), ("localhost:1", 403)]:
        status, _, text = request(port, "GET", "/api/state", headers={"Host": host})
        check(status == expected, "Host %s: %d, not %d" % (host, status, expected))
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.sendall(b"GET /api/state HTTP/1.0\r\n\r\n")
        check(client.recv(100).startswith(b"HTTP/1.1 403"), "a request without Host")
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.sendall(b"GET /api/state HTTP/1.1\r\nHost: localhost\r\nHost: attacker.example\r\n\r\n")
        check(client.recv(100).startswith(b"HTTP/1.1 400"), "a request with two Hosts")
    serve.stop()
    # Off loopback any Host is answered, and the start says that the token travels in clear.
    serve = Serve(zqserve + ["--http", "0.0.0.0:0", program])
    port = int(serve.wait_line(r"^zqserve: http on 0\.0\.0\.0:(\d+)$").group(1))
    serve.wait_line(r"^zqserve: http: 0\.0\.0\.0:\d+ is open to the network, where the token "
                    r"and the values travel in clear: put a TLS reverse proxy in front of it$")
    status, _, _ = request(port, "GET", "/api/state", headers={"Host": "plant.example"})
    check(status == 200, "off loopback, Host plant.example: %d" % status)
    serve.stop()


def case_slow_reader(zqserve, program):
    """A client that never reads its events is dropped, and the others go on; a client that sends
    nothing is closed after 5 s."""
    serve, port = start(zqserve, program, token=False)
    sleeper = socket.socket()
    sleeper.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sleeper.connect(("127.0.0.1", port))
    sleeper.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
    silent = socket.create_connection(("127.0.0.1", port), timeout=10)
    began = time.monotonic()
    # Slow headers: a byte every half second is no way to keep a connection past 5 s.
    trickle = socket.create_connection(("127.0.0.1", port), timeout=10)
    closed = None
    for byte in b"GET /api/state HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"x" * 40:
        try:
            trickle.sendall(bytes([byte]))
        except OSError:
            closed = time.monotonic() - began
            break
        ready = select.select([trickle], [], [], 0.5)[0]
        if ready:
            check(trickle.recv(10) == b"", "the slow client got an answer")
            closed = time.monotonic() - began
            break
    check(closed is not None and 4.5 <= closed <= 7, "the slow headers held on: %s" % closed)
    trickle.close()
    serve.wait_line(r"^zqserve: http: dropped the events of 127\.0\.0\.1, who did not read them$",
                    seconds=30)
    check(silent.recv(10) == b"", "the silent client is still open")
    check(time.monotonic() - began >= 4.5, "the silent client closed too soon")
    state(port)  # the server goes on
    sleeper.close()
    silent.close()
    serve.stop()


def case_clients(zqserve, program):
    """16 connections at once; the 17th is answered 503 and closed; once one has gone, another
    is taken."""
    serve, port = start(zqserve, program, token=False)
    held = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(16)]
    time.sleep(0.2)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as extra:
        answer = b""
        while True:
            part = extra.recv(200)
            if not part:
                break
            answer += part
        check(answer.startswith(b"HTTP/1.1 503"), "the 17th client: %r" % answer)
        # The whole answer, as long as its header says: a client reads it to its end.
        header, _, body = answer.partition(b"\r\n\r\n")
        length = re.search(rb"\r\nContent-Length: (\d+)\r\n", header + b"\r\n")
        check(length is not None and int(length.group(1)) == len(body),
              "the 17th client's answer, its length: %r" % answer)
    held.pop().close()
    time.sleep(0.2)
    state(port)
    for client in held:
        client.close()
    serve.stop()


def case_accept_limit(zqserve, program):
    """A process out of file descriptors, with more clients waiting than it can take: zqserve says
    so once, leaves the listener alone for a while instead of spinning on it, and serves again
    once descriptors are free."""
    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))

    serve, port = start(zqserve, program, token=False, preexec_fn=low_limit)
    clients = []
    try:
        for _ in range(20):
            client = socket.socket()
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", port))
            clients.append(client)
        pause = r"^zqserve: http: cannot accept connections: .*; trying again every 1 s$"
        serve.wait_line(pause, 5)

        def used():
            with open("/proc/%d/stat" % serve.process.pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before, started = used(), time.monotonic()
        time.sleep(2.5)
        share = (used() - before) / (time.monotonic() - started)
        check(share < 0.5, "zqserve took %.0f %% of a CPU while it could accept no one" % (100 * share))
        said = [line for line in serve.lines if re.search(pause, line)]
        check(len(said) == 1, "the pause was not said once: %r" % serve.lines)
        for client in clients:
            client.close()
        clients = []
        serve.wait_line(r"^zqserve: http: accepting connections again$", 10)
        state(port)
    finally:
        for client in clients:
            client.close()
        serve.stop()


def moved_lamp(text):
    """blink.int with its lamp at bits[002] instead of bits[001]."""
    lines = []
    for line in text.split("\n"):
        if re.fullmatch(r"(32|02|01)000100[0-9a-f]{12}", line):
            line = line[:4] + "0200" + line[8:]
        lines.append(line)
    return "\n".join(lines).replace("#name lamp = bits[001]", "#name lamp = bits[002]")


def reload(serve, program, text):
    """Replaces the program file and has zqserve load it (SIGHUP)."""
    with open(program + ".new", "w", newline="\n") as out:
        out.write(text)
    os.replace(program + ".new", program)
    count = len(serve.lines)
    serve.process.send_signal(signal.SIGHUP)
    serve.wait_line(r"^zqserve: cycle \d+: loaded ")
    return count


def case_change(zqserve, program):
    """Forces survive an online change: one by a name follows it to its new cell, one by a cell
    without a name stays on it, one whose name is gone is lifted with a line; the page's state
    says what changed."""
    serve, port = start(zqserve, program)
    original = open(program).read()
    for what, body in (("lamp", '{"value": 1}'), ("ticks", '{"value": 3}'),
                       ("int16s%5B020%5D", '{"value": 9}')):
        status, _, text = request(port, "PUT", "/api/forces/" + what, body, token=TOKEN)
        check(status == 200, "force %s: %d %s" % (what, status, text))
    reload(serve, program, moved_lamp(original).replace("#name ticks =", "#name count ="))
    serve.wait_line(r"^zqserve: cycle \d+: lifted the force of ticks: the program has it no more$")
    moved = [{"cell": "bits[002]", "name": "lamp", "value": 1},
             {"cell": "int16s[020]", "name": "", "value": 9}]
    after = state_when(port, lambda s: s["forces"] == moved, "forces after the change")
    check(after["bits"][2] == 1 and after["int16s"][32] == 9, "the forces hold after the change")
    check(after["change"]["kind"] == "change" and "loaded" in after["change"]["message"],
          "the change: %s" % after["change"])
    check({"name": "lamp", "cell": "bits[002]"} in after["names"], "the new names")
    status, _, listing = request(port, "GET", "/api/listing")
    check("lamp = bits[002]" in listing, "the listing after the change")
    serve.stop()
    # Not kept across a restart.
    serve, port = start(zqserve, program)
    check(state(port)["forces"] == [], "forces after a restart")
    serve.stop()


def case_writable(zqserve, program):
    """With --writable, the page forces and sets only what the list names, and answers any other
    write 403 with its reason; the refusals are counted in the state's statistics, a Modbus one
    among them; the names follow an online change."""
    serve, port = start(zqserve, program, "--modbus", "0", "--writable", "lamp,int16s[020-02f]")
    modbus_port = int(serve.wait_line(r"^zqserve: modbus on 127\.0\.0\.1:(\d+)$").group(1))
    for method, path, body, wanted in (
            ("PUT", "/api/forces/lamp", '{"value": 1}', 200),
            ("PUT", "/api/values/int16s%5B02f%5D", '{"value": 4}', 200),
            ("PUT", "/api/values/a", '{"value": 4}', 403),
            ("PUT", "/api/forces/ticks", '{"value": 4}', 403),
            ("PUT", "/api/values/int16s%5B030%5D", '{"value": 4}', 403),
            ("DELETE", "/api/forces/ticks", None, 404)):
        status, _, text = request(port, method, path, body, token=TOKEN)
        check(status == wanted, "%s %s: %d %s, not %d" % (method, path, status, text, wanted))
        if status == 403:
            reason = json.loads(text)["error"]
            check(re.fullmatch(r"int16s\[0[0-9a-f]{2}\] is not writable: --writable does not name "
                               r"it", reason), "the reason: %s" % reason)
    # Holding register 1 is ticks, which the list leaves out: exception 02, nothing written.
    answer = modbus(modbus_port, 6, struct.pack(">HH", 1, 30000))
    check(answer == bytes([0x86, 0x02]), "the Modbus write outside: %r" % answer)
    answer = modbus(modbus_port, 6, struct.pack(">HH", 0x20, 7))
    check(answer[0] == 6, "the Modbus write inside: %r" % answer)
    after = state_when(port, lambda s: s["statistics"]["writes_refused"] == 4,
                       "the refused writes counted")
    check(after["int16s"][0x2f] == 4 and after["int16s"][0x20] == 7, "the writes inside")
    check(after["int16s"][1] < 30000, "ticks was written")
    # lamp moves to bits[002]: its force follows it, and bits[001] is no longer writable.
    reload(serve, program, moved_lamp(open(program).read()))
    state_when(port, lambda s: s["forces"] == [{"cell": "bits[002]", "name": "lamp", "value": 1}],
               "the force after the change")
    status, _, text = request(port, "PUT", "/api/values/bits%5B001%5D", '{"value": 1}',
                              token=TOKEN)
    check(status == 403, "bits[001] after the change: %d %s" % (status, text))
    serve.stop()


def case_reset(zqserve, program):
    """POST /api/stats/reset takes the token as the writes do (401 without it or with a wrong
    one, 403 without --http-token) and resets the totals between two passes, with a line that
    names the client; the window of the last 60 s goes on, in the state and in the Modbus input
    registers 20 to 39."""
    serve, port = start(zqserve, program, "--modbus", "0")
    modbus_port = int(serve.wait_line(r"^zqserve: modbus on 127\.0\.0\.1:(\d+)$").group(1))
    state_when(port, lambda s: s["cycle"] >= 20, "20 cycles")
    for token in (None, "wrong-token-0123456"):
        status, _, text = request(port, "POST", "/api/stats/reset", "", token=token)
        check(status == 401, "a reset with the token %s: %d %s" % (token, status, text))
    status, answered, text = request(port, "GET", "/api/stats/reset")
    check(status == 405 and answered.get("Allow") == "POST", "GET of the reset: %d %s" % (status, text))
    snapshot = state(port)
    check(snapshot["statistics"]["since_cycle"] == 0 and
          snapshot["statistics"]["cycles"] == snapshot["cycle"], "refused resets reset %s"
          % snapshot["statistics"])
    status, _, text = request(port, "POST", "/api/stats/reset", "", token=TOKEN)
    check(status == 200, "the reset: %d %s" % (status, text))
    answer = json.loads(text)
    reset = answer["since_cycle"]
    check(answer == {"reset": True, "since_cycle": reset} and reset >= 20, "the reset: %s" % text)
    serve.wait_line(r"^zqserve: cycle %d: 127\.0\.0\.1 reset the statistics$" % reset)
    snapshot = state_when(port, lambda s: s["cycle"] > reset + 5, "cycles after the reset")
    totals, window = snapshot["statistics"], snapshot["statistics"]["window"]
    check(totals["since_cycle"] == reset and totals["cycles"] == snapshot["cycle"] - reset and
          window["cycles"] == snapshot["cycle"] and window["seconds"] == 60,
          "after the reset at cycle %d: cycle %d, %s" % (reset, snapshot["cycle"], totals))
    check(set(window) - {"seconds"} == set(totals) - {"since_cycle", "window"},
          "the window's fields %s" % sorted(window))
    registers = modbus(modbus_port, 4, struct.pack(">HH", 0, 2))
    shown = modbus(modbus_port, 4, struct.pack(">HH", 20, 2))
    cycles, window_cycles = struct.unpack(">I", registers[2:])[0], struct.unpack(">I", shown[2:])[0]
    check(window_cycles >= cycles + reset, "registers 0, 1: %d; 20, 21: %d; the reset at cycle %d"
          % (cycles, window_cycles, reset))
    serve.stop()
    serve, port = start(zqserve, program, token=False)
    status, _, text = request(port, "POST", "/api/stats/reset", "", token=TOKEN)
    check(status == 403, "a reset without --http-token: %d %s" % (status, text))
    serve.stop()


CASES = {"state": case_state, "change": case_change, "force": case_force, "codes": case_codes, "host": case_host,
         "slow_reader": case_slow_reader, "clients": case_clients, "writable": case_writable,
         "accept_limit": case_accept_limit, "reset": case_reset}


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    case, workdir, zqserve, program = sys.argv[1:5]
    zqserve = [os.path.abspath(zqserve)]
    if len(sys.argv) > 5:
        zqserve = [sys.argv[5]] + zqserve
    program = os.path.abspath(program)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    os.chdir(workdir)
    shutil.copy(program, "blink.int")
    CASES[case](zqserve, "blink.int")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
