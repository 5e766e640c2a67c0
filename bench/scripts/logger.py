#!/usr/bin/python3
"""The logger's figures beside the console's, on simulated thermometers.

  bench/scripts/logger.py [--build DIR] [--logger EXE] [--devices N] [--seconds S] [--soak-seconds S]
                          [--only PART]

PART is one of round, every, soak, strace, serial, limit (default: round, every, soak, serial, limit):
  round  one round of N TCP thermometers talking every 200 ms, from start to exit; the same N
         readings by the console, one run after another
  every  /every=1 with N devices for S seconds: CPU (of one core), peak memory, threads and memory per
         device, CPU per reading next to the console's, and how late each round's records are after
         their due second; the simulator's own CPU share
  soak   S seconds (default 600) with devices dropping out and coming back: open descriptors and
         memory at the start and at the end
  strace /every=1 with N devices: the logger's system calls per line its devices sent, counted by
         strace -c -f over S seconds of the steady state (strace must be installed)
  serial 64 serial thermometers (pseudo-terminals) at /every=1: CPU of one core
  limit  300 TCP devices under a limit of 1,024 open files: every device read, and the status
--logger runs another Ulvarlog (an older build, say) against this build's simulator.
The TCP thermometers are served by one simulator process on one event loop (thermosim --fleet).
With --devices 1000 each figure is printed beside the goal it is held against.
"""
import argparse
import os
import resource
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchtools import cpu_seconds, start_simulator


def tcp_devices(build, count, work, extra=()):
    if extra:
        args = ["--period", "200", *extra]
        for _ in range(count):
            args += ["--tcp", "0"]
    else:
        args = ["--period", "200", "--fleet", str(count)]  # one event loop for them all
    sim, names = start_simulator(build, args, work)
    return sim, ["/TCP=" + name for name in names]


LOGGER = None  # --logger


def logger_exe(build):
    return LOGGER or os.path.join(build, "app/Ulvarlog")


GOALS = []  # (figure, before, goal, measured) for the closing table


def goal(figure, before, target, measured):
    GOALS.append((figure, before, target, measured))


def status(pid, key):
    with open("/proc/%d/status" % pid) as file:
        for line in file:
            if line.startswith(key + ":"):
                return int(line.split()[1])  # kB
    return 0


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def bench_round(build, count, work):
    sim, devices = tcp_devices(build, count, work)
    try:
        time.sleep(0.5)  # every device has sent a line or two
        logger = logger_exe(build)
        walls = []
        console_runs = min(count, 100)
        for _ in range(5):
            start = time.monotonic()
            run = subprocess.run([logger, "/format={VALUE}{13}{10}"] + devices, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            walls.append(time.monotonic() - start)
            values = run.stdout.split()
            if run.returncode != 0 or len(values) != count or b"err" in values:
                sys.exit("the logger's round failed: %d %r" % (run.returncode, run.stderr[-500:]))
        console = os.path.join(build, "app/Ulvarconsole")
        start = time.monotonic()
        for device in devices[:console_runs]:
            out = subprocess.run([console, device, "/nolog"], stdout=subprocess.PIPE).stdout
            if b"23.5" not in out:
                sys.exit("the console did not read " + device)
        console_wall = (time.monotonic() - start) * count / console_runs
        print("one round of %d TCP devices (line every 200 ms), start to exit:" % count)
        print("  Ulvarlog, 5 runs:         min %.3f s  median %.3f s  max %.3f s" %
              (min(walls), statistics.median(walls), max(walls)))
        print("  Ulvarconsole, %d runs one after another: %.2f s%s" %
              (count, console_wall, "" if console_runs == count else " (from %d runs)" % console_runs))
        goal("one round, %d TCP devices" % count, "0.45 s", "<= 0.25 s", "%.3f s (median)" % statistics.median(walls))
    finally:
        sim.kill()
        sim.wait()


def bench_every(build, count, seconds, work):
    sim, devices = tcp_devices(build, count, work)
    try:
        logger = subprocess.Popen(
            [logger_exe(build), "/every=1", "/format={UNIXTIME} {DEVICE} {VALUE}{13}{10}"] +
            devices, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        sim_cpu_start = cpu_seconds(sim.pid)
        lateness = {}  # due second -> latest arrival minus due, over the round's records
        records = 0
        warm_up_end = time.time() + 3  # link set-up is not the steady state
        cpu_start = None
        end = time.time() + 3 + seconds
        buffer = b""
        while time.time() < end:
            if cpu_start is None and time.time() >= warm_up_end:
                cpu_start, records, lateness = cpu_seconds(logger.pid), 0, {}
                sim_cpu_start = cpu_seconds(sim.pid)
                measured_from = time.time()
            ready, _, _ = select.select([logger.stdout], [], [], 0.2)
            if not ready:
                continue
            chunk = os.read(logger.stdout.fileno(), 65536)
            arrived = time.time()
            buffer += chunk
            *lines, buffer = buffer.split(b"\r\n")
            for line in lines:
                due = int(line.split()[0])
                lateness[due] = max(lateness.get(due, 0.0), arrived - due)
                records += 1
        cpu = cpu_seconds(logger.pid) - cpu_start
        sim_cpu = cpu_seconds(sim.pid) - sim_cpu_start
        elapsed = time.time() - measured_from
        peak_kb = status(logger.pid, "VmHWM")
        rss_kb = status(logger.pid, "VmRSS")
        threads = status(logger.pid, "Threads")
        fds = open_descriptors(logger.pid)
        logger.send_signal(signal.SIGTERM)
        logger.communicate(timeout=10)
        rounds = sorted(lateness.values())
        print("/every=1, %d TCP devices, %.0f s measured:" % (count, elapsed))
        print("  CPU %.2f %% of one core, peak memory %.1f MB, %d records" %
              (100 * cpu / elapsed, peak_kb / 1024, records))
        print("  each round's last record after its due second: median %.1f ms, 95th %.1f ms, max %.1f ms"
              % (1000 * statistics.median(rounds), 1000 * rounds[int(0.95 * (len(rounds) - 1))],
                 1000 * rounds[-1]))
        print("  threads %d (%.2f per device), open descriptors %d (%.2f per device), memory (RSS) %.1f MB "
              "(%.1f kB per device)" % (threads, threads / count, fds, fds / count, rss_kb / 1024, rss_kb / count))
        print("  the simulator (one process, one event loop): %.2f %% of one core" % (100 * sim_cpu / elapsed))
        goal("/every=1, %d devices: CPU" % count, "4.5 %", "<= 1.5 %", "%.2f %%" % (100 * cpu / elapsed))
        goal("/every=1, %d devices: memory" % count, "27 MB", "<= 40 MB", "%.1f MB" % (peak_kb / 1024))
        goal("last record of a round: median", "7 ms", "<= 5 ms", "%.1f ms" % (1000 * statistics.median(rounds)))
        goal("last record of a round: max", "12 ms", "<= 30 ms", "%.1f ms" % (1000 * rounds[-1]))
        goal("TCP descriptors per device", "4", "<= 2", "%.2f" % (fds / count))
        # The console, run once per reading, on the same devices.
        console = os.path.join(build, "app/Ulvarconsole")
        before = children_cpu()
        for device in devices[:20]:
            subprocess.run([console, device, "/nolog"], stdout=subprocess.DEVNULL)
        console_cpu = (children_cpu() - before) / 20
        print("  CPU per reading: Ulvarlog %.3f ms, Ulvarconsole (one run per reading) %.3f ms" %
              (1000 * cpu / max(records, 1), 1000 * console_cpu))
    finally:
        sim.kill()
        sim.wait()


def bench_soak(build, seconds, work):
    # Ten TCP devices whose peer ends every connection after 7 s, five that stay, and four
    # serial devices on pseudo-terminals that vanish and come back every 20 s.
    churn, churn_devices = tcp_devices(build, 10, work, ["--disconnect-after", "7000"])
    steady, steady_devices = tcp_devices(build, 5, work)
    com_dir = os.path.join(work, "com")
    os.mkdir(com_dir)
    pty_args = ["--period", "200"]
    for n in range(1, 5):
        pty_args += ["--pty", os.path.join(com_dir, "com%d" % n)]
    ptys, _ = start_simulator(build, pty_args, work)
    env = dict(os.environ, ULVAR_COM_DIR=com_dir)
    logger = subprocess.Popen(
        [os.path.join(build, "app/Ulvarlog"), "/every=1", "/format={DEVICE} {VALUE}{13}{10}",
         "/file=" + os.path.join(work, "soak.txt")] + churn_devices + steady_devices +
        ["/COM=%d" % n for n in range(1, 5)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        time.sleep(10)
        start_fds, start_rss = open_descriptors(logger.pid), status(logger.pid, "VmRSS")
        end = time.time() + seconds
        next_drop = time.time() + 20
        while time.time() < end:
            time.sleep(1)
            if logger.poll() is not None:
                sys.exit("the logger ended during the soak")
            if time.time() >= next_drop:
                ptys.kill()
                ptys.wait()
                time.sleep(5)
                ptys, _ = start_simulator(build, pty_args, work)
                next_drop = time.time() + 20
        time.sleep(8)  # every link is back
        end_fds, end_rss = open_descriptors(logger.pid), status(logger.pid, "VmRSS")
        with open(os.path.join(work, "soak.txt"), "rb") as file:
            text = file.read()
        print("%d s with devices dropping out and coming back (19 devices):" % seconds)
        print("  open descriptors: start %d, end %d" % (start_fds, end_fds))
        print("  memory (RSS): start %.1f MB, end %.1f MB" % (start_rss / 1024, end_rss / 1024))
        print("  records written: %d, of them err: %d" % (text.count(b"\r\n"), text.count(b" err\r\n")))
    finally:
        logger.send_signal(signal.SIGTERM)
        logger.wait()
        for sim in (churn, steady, ptys):
            sim.kill()
            sim.wait()


def bench_strace(build, count, seconds, work):
    if not shutil.which("strace"):
        print("strace: not installed, skipped")
        return
    sim, devices = tcp_devices(build, count, work)
    logger = subprocess.Popen([logger_exe(build), "/every=1", "/format={DEVICE} {VALUE}{13}{10}"] + devices,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(4)  # links made: the steady state
        summary = os.path.join(work, "strace.txt")
        trace = subprocess.Popen(["strace", "-c", "-f", "-o", summary, "-p", str(logger.pid)],
                                 stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        trace.send_signal(signal.SIGINT)
        trace.wait(timeout=30)
        calls, top = 0, []
        with open(summary) as file:
            for line in file:
                fields = line.split()
                if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                    n = int(fields[3])
                    calls += n
                    top.append((n, fields[-1]))
        lines = count * seconds * 1000 / 200  # each device sends a line every 200 ms
        top.sort(reverse=True)
        print("system calls of the logger, /every=1, %d TCP devices, %d s (strace -c -f):" % (count, seconds))
        print("  %d in all, %.2f per line sent; most: %s" %
              (calls, calls / lines, ", ".join("%s %d" % (name, n) for n, name in top[:6])))
        goal("system calls per line (/every=1)", "about 14 (issue)", "each line read once",
             "%.2f" % (calls / lines))
    finally:
        logger.send_signal(signal.SIGTERM)
        logger.wait()
        sim.kill()
        sim.wait()


def bench_serial(build, seconds, work):
    count = 64
    com_dir = os.path.join(work, "com-serial")
    os.mkdir(com_dir)
    args = ["--period", "200"]
    for n in range(1, count + 1):
        args += ["--pty", os.path.join(com_dir, "com%d" % n)]
    sim, _ = start_simulator(build, args, work)
    env = dict(os.environ, ULVAR_COM_DIR=com_dir)
    logger = subprocess.Popen([logger_exe(build), "/every=1", "/format={DEVICE} {VALUE}{13}{10}"] +
                              ["/COM=%d" % n for n in range(1, count + 1)], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env)
    try:
        time.sleep(3)
        start_cpu, start = cpu_seconds(logger.pid), time.time()
        records = 0
        end = start + seconds
        while time.time() < end:
            ready, _, _ = select.select([logger.stdout], [], [], 0.2)
            if ready:
                records += os.read(logger.stdout.fileno(), 65536).count(b"\r\n")
        cpu = cpu_seconds(logger.pid) - start_cpu
        elapsed = time.time() - start
        threads = status(logger.pid, "Threads")
        print("/every=1, %d serial devices (pseudo-terminals), %.0f s: CPU %.2f %% of one core, %d threads, "
              "%d records" % (count, elapsed, 100 * cpu / elapsed, threads, records))
        goal("/every=1, 64 serial devices: CPU", "-", "<= 1 %", "%.2f %%" % (100 * cpu / elapsed))
    finally:
        logger.send_signal(signal.SIGTERM)
        logger.wait()
        sim.kill()
        sim.wait()


def bench_limit(build, work):
    count = 300
    sim, devices = tcp_devices(build, count, work)
    try:
        time.sleep(0.5)

        def limit_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))

        start = time.monotonic()
        run = subprocess.run([logger_exe(build), "/format={DEVICE} {VALUE}{13}{10}"] + devices,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit_files)
        wall = time.monotonic() - start
        read = sum(1 for line in run.stdout.split(b"\r\n") if line and not line.endswith(b" err"))
        print("%d TCP devices under a limit of 1,024 open files: %d read, status %d, %.2f s" %
              (count, read, run.returncode, wall))
        if run.returncode != 0:
            print("  " + run.stderr.decode(errors="replace")[-300:])
        goal("300 devices, limit 1,024", "46 err, exit 1, 10.2 s", "all read, exit 0",
             "%d read, exit %d, %.2f s" % (read, run.returncode, wall))
    finally:
        sim.kill()
        sim.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/native"))
    parser.add_argument("--devices", type=int, default=100)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--soak-seconds", type=int, default=600)
    parser.add_argument("--only", choices=["round", "every", "soak", "strace", "serial", "limit"])
    parser.add_argument("--logger", help="the Ulvarlog to measure (default: the build's)")
    options = parser.parse_args()
    global LOGGER
    LOGGER = options.logger
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # A thousand links, and the simulator's end of each (the logger raises its own limit itself).
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(max(4096, 4 * options.devices + 256), hard), hard))
    work = tempfile.mkdtemp()
    try:
        if options.only in (None, "round"):
            bench_round(options.build, options.devices, work)
        if options.only in (None, "every"):
            bench_every(options.build, options.devices, options.seconds, work)
        if options.only in (None, "soak"):
            bench_soak(options.build, options.soak_seconds, work)
        if options.only == "strace":
            bench_strace(options.build, options.devices, min(options.seconds, 20), work)
        if options.only in (None, "serial"):
            bench_serial(options.build, options.seconds, work)
        if options.only in (None, "limit"):
            bench_limit(options.build, work)
        if GOALS:
            print("\n%-36s %-26s %-18s %s" % ("figure", "before", "goal", "now"))
            for figure, before, target, measured in GOALS:
                print("%-36s %-26s %-18s %s" % (figure, before, target, measured))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
