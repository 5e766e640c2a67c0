#!/usr/bin/python3
"""Ulvarlog feeding the tools people already use, each checked against the real tool from Debian.

usage: tests/integrations/run.py [--build DIR] [--windows DIR] [CHECK...]
  checks (all by default): systemd prometheus mqtt csv json plot exporter page windows-service

Every service a check needs (simulated thermometers, the metrics exporter, the MQTT broker) is
started here on 127.0.0.1 and stopped at the end. The versions of the real tools are printed.
"""

import argparse
import contextlib
import csv
import datetime
import gzip
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The formats as the README gives them.
ISO_UTC = '{UTC(yyyy-mm-dd"T"hh":"nn":"ss"Z")}'
CSV_HEADER = "time,device,celsius{CHR($0D)}{CHR($0A)}"
CSV_FORMAT = ISO_UTC + ",{DEVICE(csv)},{VALUE}{CHR($0D)}{CHR($0A)}"
JSON_FORMAT = '{LBRACE}"time":"' + ISO_UTC + '","device":"{DEVICE(json)}","celsius":{VALUE}{RBRACE}{CHR($0A)}'
PROM_HEADER = ("# HELP ulvar_temperature_celsius Temperature reported by the thermometer.{CHR($0A)}"
               "# TYPE ulvar_temperature_celsius gauge{CHR($0A)}")
PROM_FORMAT = 'ulvar_temperature_celsius{LBRACE}device="{DEVICE(json)}"{RBRACE} {VALUE}{CHR($0A)}'

# A device name that every format must carry through intact: a comma, quotes and a backslash.
AWKWARD_NAME = 'Lab, "north" \\ shelf'


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def documented(*texts):
    """The formats checked here are the README's, word for word."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for text in texts:
        expect(text in readme, f"the README does not show {text!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise CheckFailed(f"{process.args[0]} ended with {process.returncode} before it listened")
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
            return
        time.sleep(0.05)
    raise CheckFailed(f"nothing listens on 127.0.0.1:{port} after {timeout} s")


class Processes:
    """Children started by a check, all ended (and their standard error kept) when it ends."""

    def __init__(self, work):
        self.work = work
        self.children = []

    def start(self, name, argv, **options):
        log = open(os.path.join(self.work, name + ".err"), "wb")
        options.setdefault("stderr", log)
        options.setdefault("stdin", subprocess.DEVNULL)
        child = subprocess.Popen(argv, **options)
        self.children.append((name, child, log))
        return child

    def errors(self, name):
        with open(os.path.join(self.work, name + ".err"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self, child, timeout=10):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        return child.returncode

    def close(self):
        for _, child, log in reversed(self.children):
            self.stop(child)
            log.close()


class Build:
    def __init__(self, directory):
        self.dir = os.path.abspath(directory)
        self.logger = os.path.join(self.dir, "app", "Ulvarlog")
        self.simulator = os.path.join(self.dir, "tools", "thermosim", "thermosim")
        for program in (self.logger, self.simulator):
            expect(os.access(program, os.X_OK), f"{program} is not built")


def start_simulator(processes, build, devices, period_ms=200):
    """Serves one TCP thermometer per entry of Devices (a value such as "+021.5", "silent", or
    "curve LOW:HIGH:SECONDS"); gives their ports in that order."""
    argv = [build.simulator, "--period", str(period_ms)]
    for device in devices:
        if device == "silent":
            argv += ["--tcp", "0", "--mode", "silent"]
        elif device.startswith("curve "):
            argv += ["--tcp", "0", "--curve", device.split()[1]]
        else:
            argv += ["--tcp", "0", "--value", device]
    simulator = processes.start("thermosim", argv, stdout=subprocess.PIPE)
    ports = []
    for line in simulator.stdout:
        line = line.decode()
        if line.startswith("tcp 127.0.0.1:"):
            ports.append(int(line.split(":")[1]))
        if line.strip() == "ready":
            break
    expect(len(ports) == len(devices), f"the simulator served {len(ports)} of {len(devices)} devices")
    # Its reports of what it received are not read from here on; they are few and small.
    return ports


def logger_env():
    # Records for other programs carry a decimal point, whatever the machine's locale.
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    return env


def device_args(port, name=None):
    return [f"/TCP=127.0.0.1:{port}"] + ([f"/name={name}"] if name is not None else [])


def tool_version(argv, pattern=None):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        text = (out.stdout + out.stderr).strip()
    except OSError as e:
        return f"not found ({e})"
    line = text.splitlines()[0] if text else "?"
    if pattern:
        m = re.search(pattern, text)
        line = m.group(0) if m else line
    return line


# ---------------------------------------------------------------------------------------------
# systemd: the packaged unit, its user and its example options, as the system's own tools read them.


def check_systemd(build, work, processes):
    print("  " + tool_version(["systemd-analyze", "--version"]))
    stage = os.path.join(work, "stage")
    env = dict(os.environ, DESTDIR=stage)
    subprocess.run(["cmake", "--install", build.dir, "--prefix", "/usr", "--component", "console"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    unit_path = os.path.join(stage, "lib/systemd/system/ulvarlog@.service")
    expect(os.path.isfile(unit_path), "the console's install has no ulvarlog@.service")
    with open(unit_path) as f:
        unit = f.read()
    expect("ExecStart=/usr/bin/Ulvarlog /options=/etc/ulvarconsole/%i.conf" in unit, "ExecStart: " + unit)
    for path in ("usr/bin/Ulvarlog", "etc/ulvarconsole/example.conf", "usr/lib/sysusers.d/ulvarconsole.conf"):
        expect(os.path.isfile(os.path.join(stage, path)), f"the console's install has no {path}")

    # The checker needs the program it starts: the same unit, pointed at the staged one.
    units = os.path.join(work, "units")
    os.mkdir(units)
    with open(os.path.join(units, "ulvarlog@.service"), "w") as f:
        f.write(unit.replace("/usr/bin/Ulvarlog", os.path.join(stage, "usr/bin/Ulvarlog")))
    man = dict(os.environ, MANPATH=os.path.join(stage, "usr/share/man"))
    verify = subprocess.run(["systemd-analyze", "verify", os.path.join(units, "ulvarlog@lab.service")],
                            capture_output=True, text=True, env=man)
    # It reports unknown keys and bad values but still exits 0: any word from it is a failure.
    expect(verify.returncode == 0 and not (verify.stdout + verify.stderr).strip(),
           f"systemd-analyze verify ({verify.returncode}): {verify.stdout}{verify.stderr}")

    # The package's user, made by systemd's own tool on a copy of this machine's user lists.
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "etc"))
    os.makedirs(os.path.join(root, "usr/lib/sysusers.d"))
    for name in ("passwd", "group"):
        shutil.copy(os.path.join("/etc", name), os.path.join(root, "etc", name))
    for name in ("shadow", "gshadow"):
        open(os.path.join(root, "etc", name), "w").close()
    shutil.copy(os.path.join(stage, "usr/lib/sysusers.d/ulvarconsole.conf"), os.path.join(root, "usr/lib/sysusers.d"))
    users = subprocess.run(["systemd-sysusers", "--root", root, "ulvarconsole.conf"], capture_output=True, text=True)
    expect(users.returncode == 0, f"systemd-sysusers: {users.stdout}{users.stderr}")
    with open(os.path.join(root, "etc/passwd")) as f:
        user = [line.rstrip("\n").split(":") for line in f if line.startswith("ulvarlog:")]
    with open(os.path.join(root, "etc/group")) as f:
        dialout = [line.rstrip("\n").split(":") for line in f if line.startswith("dialout:")]
    expect(len(user) == 1 and user[0][6].endswith("nologin"), f"the user: {user}")
    expect(int(user[0][2]) < 1000, f"not a system user: {user}")
    expect(len(dialout) == 1 and "ulvarlog" in dialout[0][3].split(","), f"dialout: {dialout}")

    # The example options are what the logger reads: as they stand they name COM3, here a
    # simulated thermometer, and log one round into a CSV file below the working folder.
    port = start_simulator(processes, build, ["+019.0"])[0]
    with open(os.path.join(stage, "etc/ulvarconsole/example.conf")) as f:
        options = [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]
    expect("/COM=3" in options and any(o.startswith("/every=") for o in options), f"example options: {options}")
    conf = os.path.join(work, "lab.conf")
    with open(conf, "w") as f:
        for option in options:
            if option == "/COM=3":
                option = f"/TCP=127.0.0.1:{port}"
            if not option.startswith("/every="):
                f.write(option + "\n")
    logs = os.path.join(work, "logs")
    os.mkdir(logs)
    run = subprocess.run([build.logger, "/options=" + conf], cwd=logs, capture_output=True, env=logger_env(),
                         timeout=30)
    expect(run.returncode == 0, f"the example options: exit {run.returncode}: {run.stderr!r}")
    written = os.listdir(logs)
    expect(len(written) == 1 and written[0].endswith(".csv"), f"the example options wrote {written}")
    with open(os.path.join(logs, written[0]), newline="") as f:
        rows = list(csv.reader(f))
    expect(len(rows) == 2 and rows[1][1] == f"127.0.0.1:{port}" and rows[1][2] == "19.0", f"rows: {rows}")

    missing = subprocess.run([build.logger, "/options=" + os.path.join(work, "none.conf")],
                             capture_output=True, env=logger_env(), timeout=30)
    expect(missing.returncode == 2 and b"none.conf" in missing.stderr,
           f"a missing options file: exit {missing.returncode}: {missing.stderr!r}")


# ---------------------------------------------------------------------------------------------
# Prometheus: node_exporter's textfile collector reads the file that each round replaces.

def prometheus_label(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def check_prometheus(build, work, processes):
    print("  " + tool_version(["prometheus-node-exporter", "--version"], r"node_exporter, version \S+"))
    documented(PROM_HEADER, PROM_FORMAT, "/err=NaN")
    textfiles = os.path.join(work, "textfile")
    os.mkdir(textfiles)
    values = ["+021.5", "-003.2", "+100.0", "silent"]
    ports = start_simulator(processes, build, values)
    names = [AWKWARD_NAME, f"127.0.0.1:{ports[1]}", "third", "silent one"]
    expected = {names[0]: 21.5, names[1]: -3.2, names[2]: 100.0}

    port = free_port()
    exporter = processes.start("node-exporter", [
        "prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{port}",
        "--collector.disable-defaults", "--collector.textfile",
        f"--collector.textfile.directory={textfiles}"], stdout=subprocess.DEVNULL)
    wait_for_port(port, exporter)

    argv = [build.logger, "/every=1", "/replace", "/file=" + os.path.join(textfiles, "ulvar.prom"),
            "/header=" + PROM_HEADER, "/format=" + PROM_FORMAT, "/err=NaN"]
    for p, name in zip(ports, names):
        argv += device_args(p, None if name == f"127.0.0.1:{p}" else name)
    logger = processes.start("logger-prom", argv, env=logger_env(), stdout=subprocess.DEVNULL)

    metric = re.compile(r'^ulvar_temperature_celsius\{device="((?:[^"\\]|\\.)*)"\} (\S+)$', re.M)
    help_line = "# HELP ulvar_temperature_celsius "
    scrapes, rounds = 0, set()
    deadline = time.monotonic() + 5.5
    while time.monotonic() < deadline:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as reply:
            text = reply.read().decode()
        scrapes += 1
        expect("node_textfile_scrape_error 0" in text,
               "scrape error:\n" + "\n".join(l for l in text.splitlines() if "textfile" in l))
        found = {m.group(1): m.group(2) for m in metric.finditer(text)}
        if found:
            # Every talking device in every scrape, and the silent one as NaN: the file holds whole
            # rounds only, and a failed reading never hides the others.
            expect(set(found) <= {prometheus_label(n) for n in names}, f"devices in a scrape: {found}")
            for name, value in expected.items():
                expect(prometheus_label(name) in found, f"{name!r} missing from a scrape: {found}")
                expect(float(found[prometheus_label(name)]) == value, f"{name!r}: {found}")
            silent = found.get(prometheus_label(names[3]))
            expect(silent is not None and math.isnan(float(silent)), f"the silent device: {found}")
            expect(help_line in text and "# TYPE ulvar_temperature_celsius gauge" in text,
                   "HELP or TYPE missing: " + "\n".join(l for l in text.splitlines() if "ulvar" in l))
            mtime = re.search(r'^node_textfile_mtime_seconds\{file="[^"]*ulvar\.prom"\} (\S+)$', text, re.M)
            rounds.add(mtime.group(1) if mtime else None)
        time.sleep(0.05)
    expect(processes.stop(logger) == 0, "the logger did not end with 0 on SIGTERM: " + processes.errors("logger-prom"))
    expect(len(rounds) >= 3, f"the scrapes saw {len(rounds)} rounds, not 3 or more ({scrapes} scrapes)")
    errors = processes.errors("logger-prom")
    expect("silent one" in errors, "the silent device's failed reading is not on standard error: " + errors)
    print(f"  {scrapes} scrapes over {len(rounds)} rounds, none with an error")


# ---------------------------------------------------------------------------------------------
# MQTT: each record piped to mosquitto_pub reaches a subscriber within a second of its round.


def check_mqtt(build, work, processes):
    print("  " + tool_version(["mosquitto", "-h"], r"mosquitto version \S+"))
    port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = processes.start("mosquitto", ["mosquitto", "-c", conf], stdout=subprocess.DEVNULL)
    wait_for_port(port, broker)

    documented("| mosquitto_pub -h broker.example -t lab/temperature -l")
    topic = "ulvar/test"
    sub = processes.start("mosquitto_sub", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic,
                                            "-F", "%U %p"], stdout=subprocess.PIPE)
    received = []  # (arrival, payload)
    subscribed = threading.Event()

    def read():
        for line in sub.stdout:
            arrival, _, payload = line.decode().rstrip("\n").partition(" ")
            if payload == "probe":
                subscribed.set()
            else:
                received.append((float(arrival), payload))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    pub = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", topic]
    # The subscription is in place once a probe comes through.
    for _ in range(100):
        subprocess.run(pub + ["-m", "probe"], check=True)
        if subscribed.wait(0.2):
            break
    expect(subscribed.is_set(), "mosquitto_sub never received the probe")

    # Talking devices only: a silent one's record waits, by design, until the next round is due.
    ports = start_simulator(processes, build, ["+020.5", "-001.5"])
    names = [AWKWARD_NAME, "cellar"]
    # As the README shows it: JSON lines from an options file, each published as it comes.
    conf = os.path.join(work, "mqtt.conf")
    with open(conf, "w") as f:
        f.write("\n".join(["/every=1", "/err=null", "/format=" + JSON_FORMAT]
                          + [a for p, n in zip(ports, names) for a in device_args(p, n)]) + "\n")
    publisher = processes.start("mosquitto_pub", pub + ["-l"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    logger = processes.start("logger-mqtt", [build.logger, "/options=" + conf], env=logger_env(),
                             stdout=publisher.stdin)
    publisher.stdin.close()
    time.sleep(4.5)
    expect(processes.stop(logger) == 0, "the logger did not end with 0: " + processes.errors("logger-mqtt"))
    publisher.wait(10)
    time.sleep(0.3)

    rounds, delays = {}, []
    for arrival, payload in received:
        record = json.loads(payload)
        due = datetime.datetime.fromisoformat(record["time"].replace("Z", "+00:00")).timestamp()
        delays.append(arrival - due)
        expect(0 <= delays[-1] < 1, f"{payload!r} arrived {delays[-1]:.3f} s after its round")
        rounds.setdefault(int(due), {})[record["device"]] = record["celsius"]
    expect(len(rounds) >= 3, f"{len(rounds)} rounds arrived: {received}")
    dues = sorted(rounds)
    expect(dues == list(range(dues[0], dues[0] + len(dues))), f"a round is missing: {dues}")
    for due in dues:
        expect(rounds[due] == {AWKWARD_NAME: 20.5, "cellar": -1.5}, f"round {due}: {rounds[due]}")
    print(f"  {len(received)} records in {len(rounds)} rounds, the latest {max(delays) * 1000:.0f} ms after its round")


# ---------------------------------------------------------------------------------------------
# CSV and JSON lines, read back by Python's own parsers.

def log_rounds(build, argv_tail, ports_names, rounds):
    """Runs the logger once per round and gives the exit statuses."""
    statuses = []
    ports_names = list(ports_names)
    for _ in range(rounds):
        argv = [build.logger] + argv_tail
        for p, name in ports_names:
            argv += device_args(p, name)
        run = subprocess.run(argv, capture_output=True, env=logger_env(), timeout=60)
        statuses.append(run.returncode)
    return statuses


def check_csv(build, work, processes):
    print(f"  Python {sys.version.split()[0]} csv")
    documented(CSV_HEADER, CSV_FORMAT)
    ports = start_simulator(processes, build, ["+021.5", "-000.5"])
    names = [AWKWARD_NAME, "plain"]
    path = os.path.join(work, "log.csv")
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    statuses = log_rounds(build, ["/file=" + path, "/header=" + CSV_HEADER, "/format=" + CSV_FORMAT],
                          zip(ports, names), 2)
    after = datetime.datetime.now(datetime.timezone.utc)
    expect(statuses == [0, 0], f"exit statuses {statuses}")
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    expect(rows[0] == ["time", "device", "celsius"], f"header: {rows[0]}")
    # A round's records come in the order its devices answer.
    expect(len(rows) == 5 and all(sorted([rows[i][1:], rows[i + 1][1:]]) == [[AWKWARD_NAME, "21.5"], ["plain", "-0.5"]]
                                  and rows[i][0] == rows[i + 1][0] for i in (1, 3)), f"rows: {rows}")
    for row in rows[1:]:
        when = datetime.datetime.fromisoformat(row[0].replace("Z", "+00:00"))
        expect(before <= when <= after, f"time {row[0]} outside the run ({before} to {after})")


def check_json(build, work, processes):
    print(f"  Python {sys.version.split()[0]} json")
    documented(JSON_FORMAT, "/err=null")
    ports = start_simulator(processes, build, ["+021.5", "silent"])
    names = [AWKWARD_NAME, "silent one"]
    path = os.path.join(work, "log.jsonl")
    # Rounds every second: a silent device's record is written once the next round is due.
    argv = [build.logger, "/every=1", "/file=" + path, "/format=" + JSON_FORMAT, "/err=null"]
    for p, name in zip(ports, names):
        argv += device_args(p, name)
    logger = processes.start("logger-json", argv, env=logger_env(), stdout=subprocess.DEVNULL)
    time.sleep(3.5)
    expect(processes.stop(logger) == 0, "the logger did not end with 0: " + processes.errors("logger-json"))
    rounds = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            record = json.loads(line)
            datetime.datetime.fromisoformat(record["time"].replace("Z", "+00:00"))
            rounds.setdefault(record["time"], {})[record["device"]] = record["celsius"]
    complete = [r for r in rounds.values() if len(r) == 2]
    expect(len(complete) >= 2 and all(r == {AWKWARD_NAME: 21.5, "silent one": None} for r in complete),
           f"records by round: {rounds}")


# ---------------------------------------------------------------------------------------------
# The plot: the README's gnuplot lines draw a CSV log.


def drawn_curves(table):
    """The curves of a gnuplot table: (title, [points of each unbroken piece of its line]) each."""
    with open(table) as f:
        text = f.read()
    for block in re.split(r"# Curve \d+ of \d+", text)[1:]:
        title = re.search(r'# Curve title: "([^"]*)"', block).group(1)
        pieces, run = [], 0
        for line in block.split("# x y type\n", 1)[1].splitlines() + [""]:
            if line.endswith(" i"):
                run += 1
            elif run:  # an undefined point or a blank line ends a piece
                pieces.append(run)
                run = 0
        yield title, pieces


def check_plot(build, work, processes):
    print("  " + tool_version(["gnuplot", "--version"]))
    # A few rounds of two thermometers whose day lasts four seconds, as scripts/log-picture.sh logs it.
    ports = start_simulator(processes, build, ["curve 10:20:4", "curve 15:25:4"])
    log = os.path.join(work, "day.csv")
    argv = [build.logger, "/every=1", "/file=" + log, "/header=" + CSV_HEADER, "/format=" + CSV_FORMAT]
    for p, name in zip(ports, ["outdoor", "greenhouse"]):
        argv += device_args(p, name)
    logger = processes.start("logger-plot", argv, env=logger_env(), stdout=subprocess.DEVNULL)
    time.sleep(3.5)
    expect(processes.stop(logger) == 0, "the logger did not end with 0: " + processes.errors("logger-plot"))
    # The README's lines are the script's.
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        block = re.search(r"```gnuplot\n(.*?)```", f.read(), re.S)
    with open(os.path.join(ROOT, "docs", "plot-log.gp"), encoding="utf-8") as f:
        script = f.read().splitlines()
    expect(block and all(line in script for line in block.group(1).splitlines()),
           "the README's gnuplot lines are not those of docs/plot-log.gp")
    picture = os.path.join(work, "day.png")
    run = subprocess.run(["gnuplot", "-e", f"log='{log}'; devices='outdoor greenhouse'; picture='{picture}'",
                          os.path.join(ROOT, "docs", "plot-log.gp")], capture_output=True, text=True)
    expect(run.returncode == 0 and not run.stderr.strip(), f"gnuplot: {run.stderr}")
    with open(picture, "rb") as f:
        expect(f.read(8) == b"\x89PNG\r\n\x1a\n", "gnuplot wrote no PNG")
    # What it drew: each device one unbroken line through all its rounds (a point left undefined
    # between two others, as the other device's rows are, would break it into dots).
    table = os.path.join(work, "day.table")
    subprocess.run(["gnuplot", "-e", f"log='{log}'; devices='outdoor greenhouse'; picture='{picture}'",
                    "-e", f"set table '{table}'", os.path.join(ROOT, "docs", "plot-log.gp")], check=True)
    drawn = dict(drawn_curves(table))
    expect(set(drawn) == {"outdoor", "greenhouse"} and all(len(p) == 1 and p[0] >= 3 for p in drawn.values()),
           f"the lines drawn (device: points of each piece): {drawn}")


# ---------------------------------------------------------------------------------------------
# The Windows installer and service under wine: msiexec, the service control manager (net, sc.exe)
# and the Event Log, which wine writes to its debug channel "eventlog" (errors as err:, warnings as
# warn:, information as trace:), in a wine prefix and server of the check's own.


class Wine:
    def __init__(self, work):
        self.prefix = os.path.join(work, "prefix")
        source = os.environ.get("WINEPREFIX") or os.path.join(ROOT, "build", "wineprefix")
        if os.path.isdir(source):
            subprocess.run(["cp", "-a", source, self.prefix], check=True, timeout=300)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all,+eventlog", LC_ALL="C.UTF-8")
        if not os.path.isdir(source):
            subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=300)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60)
        # The first program of the server starts wine's service manager, whose services (the logger)
        # inherit its standard error: the Event Log's lines land in this file.
        self.events_path = os.path.join(work, "events.log")
        with open(self.events_path, "wb") as events:
            subprocess.run(["wine", "sc.exe", "query", "Ulvarlog"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=events, timeout=120)

    def run(self, *argv, timeout=120):
        return subprocess.run(["wine", *argv], env=self.env, capture_output=True, timeout=timeout)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def events(self):
        with open(self.events_path, "rb") as f:
            return f.read().decode(errors="replace")

    def registry(self, key, value=None):
        """The key's (or value's) text; None only when reg says it is not there."""
        # Any other failure (a reg.exe that wine ends in ld.so's teardown assertion, status 127,
        # is seen now and then) is not an absent key: taken as one, it passed a check whose
        # service was still installed.
        for _ in range(3):
            run = self.run("reg", "query", key, *(["/v", value] if value else []))
            if run.returncode == 0:
                return run.stdout.decode(errors="replace")
            if run.returncode == 1 and b"Unable to find the specified registry" in run.stdout + run.stderr:
                return None
        raise CheckFailed(f"reg query {key}: status {run.returncode} {run.stdout[-300:]!r} {run.stderr[-300:]!r}")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)


def wait_until(done, timeout, what):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise CheckFailed(f"{what} after {timeout} s")
        time.sleep(0.25)


def json_records(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    # Only whole lines: the service may be writing the next.
    return [json.loads(line) for line in data.decode("utf-8").split("\n")[:-1] if line.strip()]


def check_windows_service(build, work, processes):
    expect(os.path.exists(os.path.join(build.windows, "app", "Ulvarlog.exe")), f"no Ulvarlog.exe in {build.windows}")
    msi = os.path.join(work, "Ulvarconsole.msi")
    made = subprocess.run([os.path.join(ROOT, "scripts", "msi.sh"), build.windows, msi], capture_output=True,
                          timeout=300)
    expect(made.returncode == 0, f"scripts/msi.sh failed: {made.stderr.decode(errors='replace')}")
    print(f"  {tool_version(['wixl', '--version'])}; {tool_version(['wine', '--version'])}")
    wine = Wine(work)
    try:
        service_key = r"HKLM\SYSTEM\CurrentControlSet\Services\Ulvarlog"
        source_key = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ulvarlog"
        environment_key = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
        programs = wine.drive_c("Program Files", "Ulvarconsole")
        data = wine.drive_c("ProgramData", "Ulvarconsole")

        run = wine.run("msiexec", "/i", msi, "/qn", "INSTALLSERVICE=1")
        expect(run.returncode == 0, f"msiexec /i: {run.returncode} {run.stdout!r} {run.stderr[-2000:]!r}")
        for program in ("Ulvarconsole.exe", "Ulvarlog.exe"):
            expect(os.path.exists(os.path.join(programs, program)), f"{program} is not installed")
        path = wine.registry(environment_key, "PATH") or ""
        expect("C:\\Program Files\\Ulvarconsole" in path, f"the programs are not on the PATH: {path}")
        # The programs run from the PATH, in a new process that takes it from the registry.
        run = wine.run("cmd", "/c", "Ulvarlog.exe", "/?")
        expect(b"/every=SECONDS" in run.stdout, f"Ulvarlog.exe from the PATH: {run.stdout[:300]!r}")
        source = wine.registry(source_key) or ""
        expect("EventMessageFile" in source, f"no event source: {source}")
        service = wine.registry(service_key) or ""
        for expected in ("NT AUTHORITY\\LocalService", "Start    REG_DWORD    0x2", "/service=Ulvarlog",
                         "FailureActionsOnNonCrashFailures    REG_DWORD    0x1"):
            expect(expected in service, f"the service lacks {expected}: {service}")
        expect(os.path.exists(os.path.join(data, "Ulvarlog.conf")), "no example options")

        # The options an administrator would write: a device that talks, one that is not there.
        port = start_simulator(processes, build, ["+021.5"])[0]
        dead = free_port()
        options = os.path.join(data, "Ulvarlog.conf")
        # Names that no one code page holds: the records are UTF-8 and JSON, as on Linux.
        talking, missing = "Łódź, Kessel Süd", "журнал"
        lines = [f"/TCP=127.0.0.1:{port}", "/name=" + talking, f"/TCP=127.0.0.1:{dead}", "/name=" + missing, "/every=1",
                 "/file=records.json", "/format=" + JSON_FORMAT, "/err=null"]
        with open(options, "w", encoding="utf-8") as f:
            f.write("\r\n".join(lines) + "\r\n")
        records = os.path.join(data, "records.json")

        run = wine.run("net", "start", "Ulvarlog")
        expect(run.returncode == 0, f"net start: {run.stdout!r}")
        wait_until(lambda: sum(r["device"] == talking for r in json_records(records)) >= 3, 60,
                   "fewer than 3 records of the service")
        asked = time.time()
        run = wine.run("net", "stop", "Ulvarlog")
        expect(run.returncode == 0, f"net stop: {run.stdout!r}")
        state = wine.run("sc.exe", "query", "Ulvarlog").stdout.decode(errors="replace")
        expect("STOPPED" in state and re.search(r"WIN32_EXIT_CODE\s*:\s*0", state), f"after net stop: {state}")
        with open(records, "rb") as f:
            written = f.read()
        expect(written.endswith(b"\n"), "the records end with a part of one")
        got = json_records(records)
        expect({r["device"] for r in got} == {talking, missing}, f"devices: {got[-4:]}")
        expect({r["celsius"] for r in got if r["device"] == talking} == {21.5}, f"values: {got[-4:]}")
        expect({r["celsius"] for r in got if r["device"] == missing} == {None}, f"values: {got[-4:]}")
        last = max(datetime.datetime.strptime(r["time"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc).timestamp() for r in got)
        # A round a second: the last one written is the one due at most a round (and wine's delay
        # in handing the stop over) before the stop was asked for.
        expect(last >= asked - 3, f"the last round written is {asked - last:.1f} s older than the stop")

        events = wine.events()
        expect(re.search(r"err:eventlog:.*: the link does not open", events) is not None,
               f"no error event for the missing device: {events[-1500:]}")
        expect("service started" in events, "no event for the start")

        # /log=: the same lines appended to a file instead.
        with open(options, "a", encoding="utf-8") as f:
            f.write("/log=ulvarlog.log\r\n")
        report = os.path.join(data, "ulvarlog.log")
        run = wine.run("net", "start", "Ulvarlog")
        expect(run.returncode == 0, f"net start with /log=: {run.stdout!r}")
        wait_until(lambda: os.path.exists(report) and
                   "журнал: the link does not open".encode() in open(report, "rb").read(),
                   60, "no line about the dead device in the /log= file")
        run = wine.run("net", "stop", "Ulvarlog")
        expect(run.returncode == 0, f"net stop: {run.stdout!r}")

        uninstall_log = os.path.join(work, "uninstall.log")
        run = wine.run("msiexec", "/x", msi, "/qn", "/l*v", uninstall_log)
        expect(run.returncode == 0, f"msiexec /x: {run.returncode}")
        # The manager removes a service once the last handle to it is closed.
        def uninstall_actions():
            try:
                with open(uninstall_log, "rb") as f:
                    text = f.read().decode("utf-8", errors="replace")
            except OSError:
                return "(no log)"
            return " | ".join(line for line in text.splitlines() if "UninstallService" in line or "SERVICEINSTALLED" in line)

        wait_until(lambda: wine.registry(service_key) is None, 20,
                   f"the service is still installed ({run.stdout!r}; {uninstall_actions()}; "
                   f"{wine.run('sc.exe', 'query', 'Ulvarlog').stdout.decode(errors='replace')})")
        expect(wine.registry(source_key) is None, "the event source is still registered")
        expect(not os.path.exists(os.path.join(programs, "Ulvarlog.exe")), "the programs are still there")
        path = wine.registry(environment_key, "PATH") or ""
        expect("Ulvarconsole" not in path, f"the PATH still names the programs: {path}")
        for kept in (options, records, report):
            expect(os.path.exists(kept), f"uninstall removed {kept}")
    finally:
        wine.close()


# The logger's own HTTP exporter (/listen=): Prometheus's checker and a real Prometheus server
# scraping it every second; its page in a real browser.


class FakeThermometer:
    """A TCP thermometer whose value the check changes as it goes; None: it says nothing."""

    def __init__(self, value):
        self.value = value
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopping:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.talk, args=(client,), daemon=True).start()

    def talk(self, client):
        with client:
            while not self.stopping:
                try:
                    if self.value is not None:
                        client.sendall(f"{self.value:+06.1f}C\r".encode())
                except OSError:
                    return
                time.sleep(0.2)

    def close(self):
        self.stopping = True
        self.server.close()


def start_listening_logger(processes, build, name, devices, extra=()):
    """Starts the logger serving HTTP on a free port of 127.0.0.1; gives the port."""
    port = free_port()
    argv = [build.logger, f"/listen=127.0.0.1:{port}", *extra]
    for device_port, device_name in devices:
        argv += device_args(device_port, device_name)
    logger = processes.start(name, argv, env=logger_env(), stdout=subprocess.PIPE)
    wait_for_port(port, logger)
    return port, logger


def http_get(url):
    with urllib.request.urlopen(url, timeout=5) as reply:
        return reply.read().decode()


def check_exporter(build, work, processes):
    print("  " + tool_version(["prometheus", "--version"], r"prometheus, version \S+"))
    print("  " + tool_version(["promtool", "--version"], r"promtool, version \S+"))
    values = ["+021.5", "-003.2", "silent"]
    ports = start_simulator(processes, build, values)
    names = [AWKWARD_NAME, None, "silent one"]
    port, logger = start_listening_logger(processes, build, "logger-exporter", list(zip(ports, names)))
    shown = [AWKWARD_NAME, f"127.0.0.1:{ports[1]}", "silent one"]
    expected = {shown[0]: 21.5, shown[1]: -3.2}

    # The checker has nothing to say about what the logger serves, values or none.
    metrics_url = f"http://127.0.0.1:{port}/metrics"
    deadline = time.monotonic() + 10
    while "ulvar_temperature_celsius{" not in http_get(metrics_url) and time.monotonic() < deadline:
        time.sleep(0.2)
    for when in ("with values", "again"):
        text = http_get(metrics_url)
        lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
        expect(lint.returncode == 0 and not (lint.stdout + lint.stderr).strip(),
               f"promtool check metrics ({when}, exit {lint.returncode}): {lint.stdout}{lint.stderr}\n{text}")

    # A Prometheus server of its own, scraping every second.
    prom_port = free_port()
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: ulvarlog\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{port}']\n")
    server = processes.start("prometheus", [
        "prometheus", f"--config.file={config}", f"--storage.tsdb.path={os.path.join(work, 'tsdb')}",
        f"--web.listen-address=127.0.0.1:{prom_port}"], stdout=subprocess.DEVNULL)
    wait_for_port(prom_port, server, timeout=30)

    def query(expression):
        url = f"http://127.0.0.1:{prom_port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        try:
            reply = json.loads(http_get(url))
        except urllib.error.HTTPError as e:
            expect(e.code == 503, f"query {expression}: {e}")
            return {}  # still starting
        expect(reply["status"] == "success", f"query {expression}: {reply}")
        return {r["metric"].get("device"): float(r["value"][1]) for r in reply["data"]["result"]}

    deadline = time.monotonic() + 30
    temperatures, up = {}, {}
    while time.monotonic() < deadline:
        temperatures = query("ulvar_temperature_celsius")
        up = query("ulvar_device_up")
        if temperatures == expected and len(up) == 3:
            break
        time.sleep(0.5)
    expect(temperatures == expected, f"Prometheus has temperatures {temperatures}, not {expected}")
    expect(up == {shown[0]: 1.0, shown[1]: 1.0, "silent one": 0.0}, f"Prometheus has ulvar_device_up {up}")
    scrapes = query('up{job="ulvarlog"}')
    expect(list(scrapes.values()) == [1.0], f"the scrape target is not up: {scrapes}")
    expect(processes.stop(logger) == 0, "the logger did not end with 0: " + processes.errors("logger-exporter"))
    expect(logger.stdout.read() == b"", "the logger wrote to standard output without /every= or /file=")
    print(f"  Prometheus holds {temperatures} and up {up}")


class Chromium:
    """Headless Chromium, driven through its debugging protocol."""

    def __init__(self, processes, work):
        import websocket  # Debian's python3-websocket
        port = free_port()
        self.browser = processes.start("chromium", [
            "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={os.path.join(work, 'chromium')}", f"--remote-debugging-port={port}",
            "--remote-allow-origins=*", "--window-size=900,420", "about:blank"], stdout=subprocess.DEVNULL)
        wait_for_port(port, self.browser, timeout=60)
        deadline = time.monotonic() + 30
        while True:
            pages = [t for t in json.loads(http_get(f"http://127.0.0.1:{port}/json/list")) if t["type"] == "page"]
            if pages or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        expect(pages, "chromium shows no page")
        self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=30, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                expect("error" not in reply, f"{method}: {reply}")
                return reply["result"]

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", expression=expression, returnByValue=True)["result"].get("value")

    def close(self):
        self.socket.close()


def page_rows(browser):
    return browser.evaluate(
        "Array.from(document.querySelectorAll('#devices tr')).map(r => Array.from(r.cells).slice(0, 3)"
        ".map(c => c.textContent))")


def check_page(build, work, processes, picture=None):
    print("  " + tool_version(["chromium", "--version"]))
    devices = [FakeThermometer(21.5), FakeThermometer(-3.2), FakeThermometer(55.0), FakeThermometer(None)]
    names = ["greenhouse", "cellar", "boiler", "attic"]
    try:
        port, logger = start_listening_logger(processes, build, "logger-page",
                                              [(d.port, n) for d, n in zip(devices, names)])
        browser = Chromium(processes, work)
        browser.call("Page.enable")
        browser.call("Page.navigate", url=f"http://127.0.0.1:{port}/")
        expected = [["greenhouse", "21.5", "up"], ["cellar", "-3.2", "up"], ["boiler", "55.0", "up"],
                    ["attic", "–", "down"]]
        deadline = time.monotonic() + 20
        rows = None
        while time.monotonic() < deadline:
            rows = page_rows(browser)
            if rows == expected:
                break
            time.sleep(0.25)
        expect(rows == expected, f"the page shows {rows}, not {expected}")
        expect(browser.evaluate("document.querySelector('a[href=\"metrics\"]') !== null"), "no link to /metrics")
        # Nothing from elsewhere: every resource the page loaded came from the logger.
        origins = browser.evaluate("performance.getEntriesByType('resource').map(e => new URL(e.name).origin)")
        expect(all(o == f"http://127.0.0.1:{port}" for o in origins), f"the page loaded {origins}")

        # A new value shows within a few seconds, the page not loaded again.
        browser.evaluate("window.notReloaded = true")
        devices[1].value = 7.5
        changed_at = time.monotonic()
        while time.monotonic() < changed_at + 10:
            rows = page_rows(browser)
            if rows[1][1] == "7.5":
                break
            time.sleep(0.1)
        took = time.monotonic() - changed_at
        expect(rows[1][1] == "7.5", f"the page still shows {rows[1]} after {took:.1f} s")
        expect(browser.evaluate("window.notReloaded === true"), "the page was loaded again")
        print(f"  every device shown; a new value after {took:.1f} s")
        if picture:
            # A few minutes' worth of line would take minutes: a few points, a few values.
            for step in range(8):
                devices[0].value = 21.5 + (step % 4) * 0.4
                devices[1].value = 7.5 - step * 0.3
                devices[2].value = 55.0 + step * 0.5
                time.sleep(1.5)
            browser.call("Emulation.setDeviceMetricsOverride", width=760, height=340, deviceScaleFactor=1,
                         mobile=False)
            time.sleep(0.5)
            shot = browser.call("Page.captureScreenshot", format="png",
                                clip={"x": 0, "y": 0, "width": 760, "height": 340, "scale": 1})
            import base64
            with open(picture, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            print(f"  picture: {picture}")
        browser.close()
        expect(processes.stop(logger) == 0, "the logger did not end with 0: " + processes.errors("logger-page"))
    finally:
        for device in devices:
            device.close()


CHECKS = {"systemd": check_systemd, "prometheus": check_prometheus, "mqtt": check_mqtt,
          "csv": check_csv, "json": check_json, "plot": check_plot,
          "exporter": check_exporter, "page": check_page,
          "windows-service": check_windows_service}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--windows", default=os.path.join(ROOT, "build", "win"))
    parser.add_argument("checks", nargs="*", choices=[[]] + list(CHECKS), default=[])
    parser.add_argument("--page-picture", help="with the page check: save a picture of the page here")
    args = parser.parse_args()
    build = Build(args.build)
    build.windows = os.path.abspath(args.windows)
    failed = []
    started = time.monotonic()
    checks = args.checks or list(CHECKS)
    for name in checks:
        print(f"-- {name}", flush=True)
        t0 = time.monotonic()
        # A browser may still write its profile as the folder goes: that is no failure of the check.
        with tempfile.TemporaryDirectory(prefix=f"ulvar-{name}-", ignore_cleanup_errors=True) as work:
            processes = Processes(work)
            try:
                if name == "page" and args.page_picture:
                    check_page(build, work, processes, os.path.abspath(args.page_picture))
                else:
                    CHECKS[name](build, work, processes)
                print(f"  passed ({time.monotonic() - t0:.1f} s)", flush=True)
            except (CheckFailed, subprocess.SubprocessError, OSError, ValueError, KeyError) as e:
                print(f"  FAILED: {e}", flush=True)
                failed.append(name)
            finally:
                processes.close()
    print(f"integrations: {len(checks) - len(failed)} passed, "
          f"{len(failed)} failed, {time.monotonic() - started:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
