#!/usr/bin/python3
"""How soon a measurement prints its value, side by side with the few lines a user would write instead.

One simulated thermometer sends "+023.5C" and CR on a fixed 200 ms grid, whoever has the port; the
program and a small script take turns against it, each started at a random point of the grid. For
serial the script uses pyserial (Debian's python3-serial) on a pseudo-terminal, for TCP a plain
socket client. Printed per link: the median time from the start to the printed value, the median
time from the last line the device sent to the printed value, and the ratio of the start-to-value
medians (program / script). The start points spread the start-to-value times over the whole 200 ms
period, so a median wants some 40 runs to settle.

Usage: bench/scripts/latency.py [build directory, default build/native] [runs each, default 40]
"""

import os
import random
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PERIOD = 0.2
LINE = b"+023.5C\r"

SERIAL_SCRIPT = r"""
import sys, serial
port = serial.Serial(sys.argv[1], 9600, timeout=5)
port.reset_input_buffer()
line = port.read_until(b"\r")
print(line.decode().strip().rstrip("C"), flush=True)
"""

TCP_SCRIPT = r"""
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
data = b""
while not data.endswith(b"\r"):
    data += s.recv(64)
print(data.decode().strip().rstrip("C"), flush=True)
"""


class Grid:
    """Sends LINE on a fixed grid through Send, and keeps the times it did."""

    def __init__(self, send):
        self.send = send
        self.times = []
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        next_tick = time.monotonic()
        while not self.stopping:
            delay = next_tick - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent_at = time.monotonic()
            self.send()
            with self.lock:
                self.times.append(sent_at)
            next_tick += PERIOD

    def last_before(self, moment):
        with self.lock:
            return max(t for t in self.times if t <= moment)

    def stop(self):
        self.stopping = True
        self.thread.join()


class PtyDevice:
    def __init__(self, link):
        self.master, self.slave = os.openpty()  # the slave stays open, so no hang-up between users
        os.set_blocking(self.master, False)
        os.symlink(os.ttyname(self.slave), link)
        self.grid = Grid(self.send)

    def send(self):
        try:
            os.write(self.master, LINE)
        except BlockingIOError:
            pass  # nobody reads: the line is dropped, as on a real wire
        while select.select([self.master], [], [], 0)[0]:
            try:
                os.read(self.master, 4096)
            except OSError:
                break


class TcpDevice:
    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.server.setblocking(False)
        self.port = self.server.getsockname()[1]
        self.clients = []
        self.grid = Grid(self.send)

    def send(self):
        try:
            while True:
                client, _ = self.server.accept()
                self.clients.append(client)
        except BlockingIOError:
            pass
        for client in list(self.clients):
            try:
                client.send(LINE)
            except OSError:
                self.clients.remove(client)
                client.close()


def timed_run(command, env=None):
    """Runs Command; gives the seconds from its start to its value line, and the line's moment."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    output = b""
    while True:
        chunk = os.read(child.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError(f"{command[0]} ended without a value: {output!r}")
        output += chunk
        if b"23.5" in output and output.rstrip(b".").endswith((b"\n", b"\r")):
            moment = time.monotonic()
            break
    child.stdout.read()
    child.wait()
    return moment - start, moment


def measure(name, grid, program, script, runs):
    results = {"program": ([], []), "script": ([], [])}
    for _ in range(runs):
        for who, command in (("program", program), ("script", script)):
            time.sleep(random.uniform(0, PERIOD))  # a random point of the grid
            took, moment = timed_run(command)
            results[who][0].append(took)
            results[who][1].append(moment - grid.last_before(moment))
    print(f"{name}, {runs} runs each:")
    medians = {}
    for who, (starts, lines) in results.items():
        medians[who] = statistics.median(starts)
        print(f"  {who:8} start to value: median {medians[who] * 1000:6.1f} ms"
              f"   last line to value: median {statistics.median(lines) * 1000:5.1f} ms"
              f"   (start to value min {min(starts) * 1000:.0f}, max {max(starts) * 1000:.0f})")
    print(f"  ratio program/script, start to value: {medians['program'] / medians['script']:.2f}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/native"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    program = os.path.abspath(os.path.join(build, "app", "Ulvarconsole"))
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}: build first")
    try:
        import serial  # noqa: F401
    except ImportError:
        sys.exit("pyserial is missing: apt-get install python3-serial")
    python = "/usr/bin/python3"

    with tempfile.TemporaryDirectory() as work:
        link = os.path.join(work, "com3")
        device = PtyDevice(link)
        os.environ["ULVAR_COM_DIR"] = work
        measure("serial (pseudo-terminal)", device.grid, [program, "/COM=3", "/nolog"],
                [python, "-c", SERIAL_SCRIPT, link], runs)
        device.grid.stop()

    device = TcpDevice()
    measure("TCP (loopback)", device.grid, [program, f"/TCP=127.0.0.1:{device.port}", "/nolog"],
            [python, "-c", TCP_SCRIPT, str(device.port)], runs)
    device.grid.stop()


if __name__ == "__main__":
    main()
