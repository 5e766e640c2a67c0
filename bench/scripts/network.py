#!/usr/bin/python3
"""The logger's network outputs: their cost, the replay after an outage, and the outbox's size.

  bench/scripts/network.py [--build DIR] [--devices N] [--seconds S] [--outage S]

N simulated TCP thermometers (1,000 by default, one event loop) talking every second; the logger logs
a round every second to a file. For S seconds (20 by default) each it runs without network outputs,
then with /mqtt= (a mosquitto broker) and /influx= (VictoriaMetrics), both started here on 127.0.0.1:
CPU (share of one core) and resident memory. Then both peers are stopped for the outage (600 s by
default) while the logger keeps logging, and started again: the outbox's bytes a message, and how
fast each output sends what it kept (messages a second, from the peer's return to an empty outbox).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

from benchtools import cpu_seconds, free_port, start_simulator

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))



def rss_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0



def wait_listening(port, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise SystemExit(f"nothing listens on port {port}")


def metrics(port):
    try:
        text = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5).read().decode()
    except OSError:
        return {}
    return {m.group(1): int(m.group(2)) for m in re.finditer(r'^ulvar_outbox_messages\{output="(\w+)"\} (\d+)$', text, re.M)}


class Peers:
    """The broker and the database, stopped and started again on the same ports and data."""

    def __init__(self, work):
        self.work = work
        self.broker_port, self.db_port = free_port(), free_port()
        with open(os.path.join(work, "mosquitto.conf"), "w") as conf:
            conf.write(f"listener {self.broker_port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
                       "user root\n")
        self.processes = []

    def start(self):
        log = open(os.path.join(self.work, "peers.log"), "a")
        self.processes = [
            subprocess.Popen(["mosquitto", "-c", os.path.join(self.work, "mosquitto.conf")], stdout=log, stderr=log),
            subprocess.Popen(["victoria-metrics", f"-httpListenAddr=127.0.0.1:{self.db_port}",
                              "-storageDataPath=" + os.path.join(self.work, "vm")], stdout=log, stderr=log)]
        wait_listening(self.broker_port)
        wait_listening(self.db_port)

    def stop(self):
        for process in self.processes:
            process.terminate()
            process.wait()
        self.processes = []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--outage", type=float, default=600)
    args = parser.parse_args()
    for tool in ("mosquitto", "victoria-metrics"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing: scripts/setup.sh test installs it")
    with tempfile.TemporaryDirectory(prefix="ulvar-bench-network-") as work:
        sim, names = start_simulator(args.build, ["--period", "1000", "--fleet", str(args.devices)], work)
        peers = Peers(work)
        logger = None
        try:
            devices = ["/TCP=" + name for name in names]
            peers.start()
            listen = free_port()
            outputs = [f"/mqtt=mqtt://127.0.0.1:{peers.broker_port}",
                       f"/influx=http://127.0.0.1:{peers.db_port}/write?db=bench", "/outbox=" + os.path.join(work, "box")]

            def run(extra):
                options = ["/every=1", "/file=" + os.path.join(work, "log.txt"), f"/listen=127.0.0.1:{listen}"]
                return subprocess.Popen([os.path.join(args.build, "app/Ulvarlog")] + options + extra + devices,
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "err.txt"), "a"),
                                        env=dict(os.environ, LC_ALL="C"))

            print(f"{len(devices)} TCP devices at /every=1, {args.seconds:.0f} s each:")
            for label, extra in (("without network outputs", []), ("with /mqtt= and /influx=", outputs)):
                logger = run(extra)
                time.sleep(5)  # every link open
                start_cpu, start = cpu_seconds(logger.pid), time.monotonic()
                time.sleep(args.seconds)
                cpu = (cpu_seconds(logger.pid) - start_cpu) / (time.monotonic() - start) * 100
                print(f"  {label:26s} CPU {cpu:5.1f} % of a core, memory {rss_mb(logger.pid):6.1f} MB")
                logger.terminate()
                logger.wait()
                logger = None

            logger = run(outputs)
            time.sleep(5)
            peers.stop()
            box = os.path.join(work, "box")

            def outbox_bytes(output):
                folder = os.path.join(box, output)
                return sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder) if f.endswith(".box"))

            time.sleep(2)
            before = {output: (count, outbox_bytes(output)) for output, count in metrics(listen).items()}
            print(f"Outage of {args.outage:.0f} s, then the peers are back:")
            time.sleep(args.outage)
            kept = metrics(listen)
            for output, count in sorted(kept.items()):
                grown = outbox_bytes(output) - before[output][1]
                print(f"  {output:6s} outbox {count} messages, {grown / max(count - before[output][0], 1):.0f} bytes a "
                      "message")
            peers.start()
            # From the first message taken (the logger tries again on its own schedule) to the end of
            # the backlog (but for the newest round or two).
            first, last = {}, {}
            back = time.monotonic()
            while len(last) < len(kept) and time.monotonic() - back < 3600:
                now = time.monotonic()
                for output, count in metrics(listen).items():
                    if output not in first and count < kept[output]:
                        first[output] = now
                    newest = 2 * len(devices) if output == "mqtt" else 2
                    if output in first and output not in last and count <= newest:
                        last[output] = (now, count)
                time.sleep(0.05)
            for output in sorted(last):
                # The first drop was seen up to one poll after it began.
                sent = kept[output] - last[output][1]
                seconds = last[output][0] - first[output] + 0.05
                unit = "a device's round" if output == "mqtt" else "a round of every device"
                print(f"  {output:6s} replay {sent} messages ({unit} each) in {seconds:.2f} s: "
                      f"{sent / seconds:,.0f} messages a second")
        finally:
            if logger is not None:
                logger.terminate()
                logger.wait()
            peers.stop()
            sim.terminate()
            sim.wait()


if __name__ == "__main__":
    main()
