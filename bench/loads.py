"""The loads: wrk for files and the extension, ab for CGI (HTTP/1.0, whose
responses end at the close). Every request opens a new connection."""
import base64
import re
import subprocess
import time
from dataclasses import dataclass, field

from bench_site import PASSWORD, USER
from common import cpulist


class Row:
    def __init__(self, label, path, connections, kind="static", tool="wrk", auth=False):
        self.label, self.path, self.connections = label, path, connections
        self.kind, self.tool, self.auth = kind, tool, auth


@dataclass
class Result:
    rps: float            # every response, whatever its status
    ok_rps: float         # 2xx and 3xx responses only (rps - ok_rps: the others)
    non2xx: int           # responses with another status
    failures: int         # connect, write and time-out errors, failed requests
    requests: int         # responses counted
    latency: dict = field(default_factory=dict)  # "50", "99" -> seconds, or None

    @property
    def errors(self):
        return self.non2xx + self.failures


RAW_OUTPUTS = []  # (url, text) of every load, written into the work directory


def parse_seconds(value, unit):
    return float(value) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[unit]


def wrk_command(url, row, cpus, seconds):
    # wrk needs at least one connection per thread.
    threads = min(len(cpus), row.connections)
    cmd = ["taskset", "-c", cpulist(cpus), "wrk", "-t", str(threads), "-c", str(row.connections),
           "-d", f"{seconds}s", "--timeout", "10s", "--latency", "-H", "Connection: close"]
    if row.auth:
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        cmd += ["-H", f"Authorization: Basic {token}"]
    return cmd + [url]


def parse_wrk(out):
    m = re.search(r"(\d+) requests in ([\d.]+)(us|ms|s|m),", out)
    requests, elapsed = int(m.group(1)), parse_seconds(m.group(2), m.group(3))
    latency = {}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s|m)\s*$", out, re.M)
        latency[pct] = parse_seconds(*m.groups()) if m else None
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    non2xx = int(m.group(1)) if m else 0
    failures = 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        # A read error is how wrk sees the close after a response; connect,
        # write and time-out errors are real failures.
        failures = int(m.group(1)) + int(m.group(3)) + int(m.group(4))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    return Result(rps, rps - non2xx / elapsed, non2xx, failures, requests, latency)


def run_wrk(url, row, cpus, seconds, sample=None):
    """Runs one wrk load; sample(), if given, is called half-way through."""
    proc = subprocess.Popen(wrk_command(url, row, cpus, seconds), stdout=subprocess.PIPE, text=True)
    if sample:
        time.sleep(seconds / 2)
        sample()
    out = proc.communicate(timeout=seconds + 60)[0]
    RAW_OUTPUTS.append((url, out))
    return parse_wrk(out)


def run_ab(url, row, cpus, count):
    cmd = ["taskset", "-c", cpulist(cpus), "ab", "-q", "-n", str(count), "-c", str(row.connections),
           "-s", "10", url]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600).stdout
    RAW_OUTPUTS.append((url, out))
    return parse_ab(out)


def parse_ab(out):
    rps = float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))
    latency = {}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+(\d+)", out, re.M)
        latency[pct] = int(m.group(1)) / 1000.0 if m else None
    complete = int(re.search(r"Complete requests:\s+(\d+)", out).group(1))
    failed = int(re.search(r"Failed requests:\s+(\d+)", out).group(1))
    m = re.search(r"Non-2xx responses:\s+(\d+)", out)
    non2xx = int(m.group(1)) if m else 0
    return Result(rps, rps * (complete - non2xx) / complete if complete else 0.0, non2xx, failed, complete,
                  latency)


def run_row(server, row, cpus, seconds, requests, sample=None):
    url = server.url(row.path)
    if row.tool == "wrk":
        return run_wrk(url, row, cpus, seconds, sample)
    return run_ab(url, row, cpus, requests)


def write_raw_outputs(path):
    with open(path, "w") as f:
        for url, out in RAW_OUTPUTS:
            f.write(f"==== {url}\n{out}\n")
