#!/usr/bin/python3
"""The logger's CPU at /every=1 with its HTTP exporter, with and without a scrape every second.

  bench/scripts/exporter.py [--build DIR] [--devices N] [--seconds S]

N simulated TCP thermometers (100 by default) talking every 200 ms; the logger logs a round every
second to a file and serves /listen= on 127.0.0.1. For S seconds (20 by default) each: no client,
then a /metrics scrape every second. Prints CPU (share of one core), the scrape's round trip and
its size. The server's own time for 1,000 devices is bench_exporter's (build tree, bench/exporter).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from benchtools import cpu_seconds, free_port, start_simulator

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))




def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--devices", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ulvar-bench-exporter-") as work:
        sim, names = start_simulator(args.build, ["--period", "200"] + ["--tcp", "0"] * args.devices, work)
        try:
            devices = ["/TCP=" + name for name in names]
            port = free_port()
            logger = subprocess.Popen([os.path.join(args.build, "app/Ulvarlog"), "/every=1",
                                       "/file=" + os.path.join(work, "log.txt"), f"/listen=127.0.0.1:{port}"]
                                      + devices, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, LC_ALL="C"))
            url = f"http://127.0.0.1:{port}/metrics"
            for _ in range(100):
                try:
                    urllib.request.urlopen(url, timeout=2).read()
                    break
                except OSError:
                    time.sleep(0.1)
            time.sleep(3)  # every link open
            print(f"/every=1 with /listen=, {args.devices} TCP devices, {args.seconds:.0f} s each:")
            for scraping in (False, True):
                start_cpu, start = cpu_seconds(logger.pid), time.monotonic()
                trips, size = [], 0
                while time.monotonic() - start < args.seconds:
                    if scraping:
                        t = time.monotonic()
                        size = len(urllib.request.urlopen(url, timeout=5).read())
                        trips.append((time.monotonic() - t) * 1000)
                    time.sleep(1)
                elapsed = time.monotonic() - start
                cpu = (cpu_seconds(logger.pid) - start_cpu) / elapsed * 100
                if scraping:
                    print(f"  a scrape every second: CPU {cpu:.2f} % of a core; scrape {size} bytes, "
                          f"round trip median {statistics.median(trips):.2f} ms, max {max(trips):.2f} ms")
                else:
                    print(f"  no scrape:             CPU {cpu:.2f} % of a core")
            logger.terminate()
            logger.wait(10)
        finally:
            sim.terminate()
            sim.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
