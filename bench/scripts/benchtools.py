"""What the benchmark scripts share: simulated thermometers, a process's CPU time and a free port on
127.0.0.1."""
import os
import socket
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def start_simulator(build, args, work):
    """Thermosim with Args, once ready: the process and the HOST:PORT of each TCP device."""
    log = open(os.path.join(work, "sim-%d.log" % time.monotonic_ns()), "w+")
    sim = subprocess.Popen([os.path.join(build, "tools/thermosim/thermosim")] + args, stdout=log,
                           stderr=subprocess.STDOUT)
    for _ in range(300):
        log.seek(0)
        text = log.read()
        if "ready" in text:
            return sim, [line.split()[1] for line in text.splitlines() if line.startswith("tcp ")]
        if sim.poll() is not None:
            sys.exit("thermosim ended: " + text)
        time.sleep(0.02)
    sim.kill()
    sys.exit("thermosim did not start")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
