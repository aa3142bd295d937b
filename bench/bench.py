#!/usr/bin/env python3
"""Side-by-side benchmark of Korvane and the servers an operator would
otherwise pick, on 127.0.0.1 only.

Every server serves the same generated site with access logs on. Servers
run pinned to one half of the cores, the load generators to the other half.
Each load opens a new connection per request and is bounded in time (wrk)
or count (ab). The rows are measured in turns, each repeated, and a table
of medians, spreads, ratios, latency and memory is printed.
"""
import argparse
import base64
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "bench", "bench-password"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def cpu_halves():
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) == 1:
        return cpus, cpus
    half = len(cpus) // 2
    return cpus[:half], cpus[half:]


def cpulist(cpus):
    return ",".join(str(c) for c in cpus)


def pss_kib(pids):
    """Proportional set size summed over the processes (and their children)."""
    total = 0
    seen = set()
    todo = list(pids)
    while todo:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return total


# ---------------------------------------------------------------- the site

def make_site(work, build):
    html = os.path.join(work, "html")
    os.makedirs(html)
    sizes = {"1k.html": 1024, "64k.bin": 64 * 1024, "1m.bin": 1024 * 1024}
    for name, size in sizes.items():
        with open(os.path.join(html, name), "wb") as f:
            f.write((b"korvane benchmark " * (size // 18 + 1))[:size])
    with open(os.path.join(html, "hello.exe"), "w") as f:
        f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nHello, world\\n'\n")
    os.chmod(os.path.join(html, "hello.exe"), 0o755)
    shutil.copy(os.path.join(build, "examples", "chello.exe"), os.path.join(html, "chello.exe"))
    shutil.copy(os.path.join(build, "examples", "hello.dll"), os.path.join(html, "hello.dll"))
    auth = os.path.join(html, "auth")
    os.makedirs(auth)
    shutil.copy(os.path.join(html, "1k.html"), os.path.join(auth, "1k.html"))
    subprocess.run(["htpasswd", "-5", "-b", "-c", os.path.join(work, "htpasswd"), USER, PASSWORD],
                   check=True, capture_output=True)
    # mini_httpd looks for .htpasswd in the directory it protects.
    shutil.copy(os.path.join(work, "htpasswd"), os.path.join(auth, ".htpasswd"))
    # Servers started as root serve as an unprivileged user.
    for path in (work, os.path.join(work, "htpasswd"), os.path.join(auth, ".htpasswd")):
        os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
    return html


# ---------------------------------------------------------------- servers

class Server:
    name = ""

    def __init__(self, work, html, cpus):
        self.work, self.html, self.cpus = work, html, cpus
        self.port = free_port()
        self.proc = None
        self.log = open(os.path.join(work, f"{self.name}.out"), "w")

    def command(self):
        raise NotImplementedError

    def env(self):
        return dict(os.environ)

    def start(self):
        cmd = ["taskset", "-c", cpulist(self.cpus)] + self.command()
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT,
                                     env=self.env(), cwd=self.work, start_new_session=True)
        if not wait_port(self.port, self.proc):
            raise RuntimeError(f"{self.name} did not start; see {self.log.name}")
        time.sleep(0.3)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=40)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def url(self, row):
        return f"http://127.0.0.1:{self.port}{row.path}"

    def supports(self, row):
        return True


class Korvane(Server):
    name = "korvane"

    def __init__(self, work, html, cpus, build, protected=False):
        self.build = build
        self.protected = protected
        if protected:
            self.name = "korvane-auth"
        super().__init__(work, html, cpus)
        self.hive = os.path.join(work, f"{self.name}.reg")
        self.base = os.path.join(work, self.name)
        os.makedirs(os.path.join(self.base, "Logs"), exist_ok=True)
        shutil.copy(os.path.join(ROOT, "resources", "mimetypes.cfg"), self.base)
        self.set("Directories", "BaseDir", self.base)
        self.set("Directories", "HtmlDir", html)
        self.set("Directories", "LogDir", os.path.join(self.base, "Logs"))
        self.set("Directories", "TempDir", os.path.join(self.base, "Temp"))
        self.set("WebServer", "Bindings", f"127.0.0.1:{self.port}")
        self.set_dword("WebServer", "LogLevel", 2)
        if protected:
            # Clients on 127.0.0.1 would pass without credentials otherwise.
            self.set_dword("WebServer", "LocalAuth", 1)
            self.set("WebServer", "Auth", f"-{USER}:{PASSWORD}")

    def reg(self, *args):
        subprocess.run([os.path.join(self.build, "tools", "korvane-reg"), "--hive", self.hive] + list(args),
                       check=True, capture_output=True)

    def set(self, sub, name, value):
        self.reg("set", f"SOFTWARE\\Mirevant\\korvane\\{sub}", name, value)

    def set_dword(self, sub, name, value):
        self.reg("set-dword", f"SOFTWARE\\Mirevant\\korvane\\{sub}", name, str(value))

    def env(self):
        env = dict(os.environ)
        env["KORVANE_REGISTRY"] = self.hive
        return env

    def command(self):
        return [os.path.join(self.build, "korvane")]

    def url(self, row):
        path = row.path.replace("/auth/", "/") if self.protected else row.path
        return f"http://127.0.0.1:{self.port}{path}"


class Nginx(Server):
    name = "nginx"

    def command(self):
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes {len(self.cpus)};
daemon off;
master_process on;
pid {self.work}/nginx.pid;
error_log {self.work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    include /etc/nginx/mime.types;
    access_log {self.work}/nginx-access.log;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 0;
    client_body_temp_path {self.work}/nginx-body;
    proxy_temp_path {self.work}/nginx-proxy;
    fastcgi_temp_path {self.work}/nginx-fastcgi;
    uwsgi_temp_path {self.work}/nginx-uwsgi;
    scgi_temp_path {self.work}/nginx-scgi;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.html};
        location /auth/ {{
            auth_basic "bench";
            auth_basic_user_file {self.work}/htpasswd;
        }}
    }}
}}
""")
        return ["nginx", "-p", self.work, "-c", conf]

    def supports(self, row):
        return row.kind not in ("cgi", "extension")


class Lighttpd(Server):
    name = "lighttpd"

    def command(self):
        conf = os.path.join(self.work, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write(f"""
server.document-root = "{self.html}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.work}/lighttpd-error.log"
server.modules = ("mod_access", "mod_auth", "mod_authn_file", "mod_cgi", "mod_accesslog")
accesslog.filename = "{self.work}/lighttpd-access.log"
server.max-keep-alive-requests = 0
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
cgi.assign = (".exe" => "")
auth.backend = "htpasswd"
auth.backend.htpasswd.userfile = "{self.work}/htpasswd"
auth.require = ("/auth/" => ("method" => "basic", "realm" => "bench", "require" => "valid-user"))
""")
        return ["lighttpd", "-D", "-f", conf]

    def supports(self, row):
        return row.kind != "extension"


class MiniHttpd(Server):
    name = "mini_httpd"

    def command(self):
        return ["mini_httpd", "-D", "-p", str(self.port), "-h", "127.0.0.1", "-d", self.html,
                "-c", "**.exe", "-l", os.path.join(self.work, "mini_httpd-access.log"),
                "-i", os.path.join(self.work, "mini_httpd.pid")]

    def supports(self, row):
        return row.kind != "extension"


# ---------------------------------------------------------------- loads

class Row:
    def __init__(self, label, path, connections, kind="static", tool="wrk", auth=False):
        self.label, self.path, self.connections = label, path, connections
        self.kind, self.tool, self.auth = kind, tool, auth


ROWS = [
    Row("1 KiB file, 16 conn", "/1k.html", 16),
    Row("1 KiB file, 64 conn", "/1k.html", 64),
    Row("1 KiB file, 256 conn", "/1k.html", 256),
    Row("64 KiB file, 16 conn", "/64k.bin", 16),
    Row("1 MiB file, 16 conn", "/1m.bin", 16),
    Row("/bin/sh CGI hello, 16 conn", "/hello.exe", 16, kind="cgi", tool="ab"),
    Row("C CGI hello, 16 conn", "/chello.exe", 16, kind="cgi", tool="ab"),
    Row("extension hello, 64 conn", "/hello.dll", 64, kind="extension"),
    Row("1 KiB file with Basic auth, 64 conn", "/auth/1k.html", 64, auth=True),
]


def parse_seconds(value, unit):
    return float(value) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[unit]


def wrk_command(url, row, cpus, seconds):
    threads = min(len(cpus), row.connections)
    cmd = ["taskset", "-c", cpulist(cpus), "wrk", "-t", str(threads), "-c", str(row.connections),
           "-d", f"{seconds}s", "--timeout", "10s", "--latency", "-H", "Connection: close"]
    if row.auth:
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        cmd += ["-H", f"Authorization: Basic {token}"]
    return cmd + [url]


def parse_wrk(out):
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    lat = {}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s|m)\s*$", out, re.M)
        lat[pct] = parse_seconds(*m.groups()) if m else None
    errors = 0
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    if m:
        errors += int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        # A read error is how wrk sees the close after a response; connect,
        # write and time-out errors are real failures.
        errors += int(m.group(1)) + int(m.group(3)) + int(m.group(4))
    return rps, lat, errors


RAW_OUTPUTS = []  # (name, text) of every load, written into the work directory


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
    rps = float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))
    lat = {}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+(\d+)", out, re.M)
        lat[pct] = int(m.group(1)) / 1000.0 if m else None
    failed = int(re.search(r"Failed requests:\s+(\d+)", out).group(1))
    m = re.search(r"Non-2xx responses:\s+(\d+)", out)
    failed += int(m.group(1)) if m else 0
    return rps, lat, failed


# ---------------------------------------------------------------- report

def fmt_rate(values):
    if not values:
        return "n/a"
    med = statistics.median(values)
    spread = (max(values) - min(values)) / med * 100 if med else 0
    return f"{med:,.0f} ±{spread:.0f}%"


def fmt_ms(value):
    return "n/a" if value is None else f"{value * 1000:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="Korvane release build directory")
    ap.add_argument("--seconds", type=int, default=5, help="duration of each wrk load")
    ap.add_argument("--requests", type=int, default=5000, help="requests of each ab load")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated server names")
    ap.add_argument("--keep", action="store_true", help="keep the work directory with logs and load outputs")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    servers_cpus, client_cpus = cpu_halves()
    work = tempfile.mkdtemp(prefix="korvane-bench-")
    html = make_site(work, build)
    print(f"cores: {os.cpu_count()}  servers on {cpulist(servers_cpus)}  load on {cpulist(client_cpus)}  "
          f"nginx workers: {len(servers_cpus)}  wrk threads: {len(client_cpus)}")
    print(f"date: {time.strftime('%Y-%m-%d %H:%M')}  work: {work}")

    makers = {
        "korvane": lambda: Korvane(work, html, servers_cpus, build),
        "nginx": lambda: Nginx(work, html, servers_cpus),
        "lighttpd": lambda: Lighttpd(work, html, servers_cpus),
        "mini_httpd": lambda: MiniHttpd(work, html, servers_cpus),
    }
    chosen = args.only.split(",") if args.only else list(makers)
    servers = [makers[n]() for n in makers if n in chosen]
    korvane_auth = Korvane(work, html, servers_cpus, build, protected=True) \
        if any(s.name == "korvane" for s in servers) else None

    results = {}   # (row label, server name) -> list of (rps, lat, errors)
    memory = {}
    started = [s for s in servers + ([korvane_auth] if korvane_auth else [])]
    try:
        for s in started:
            s.start()
            memory[s.name] = {"idle": pss_kib([s.proc.pid])}
        for rep in range(args.repeat):
            for row in ROWS:
                for s in servers:
                    target = korvane_auth if (row.auth and s.name == "korvane") else s
                    if not s.supports(row):
                        continue
                    if row.tool == "wrk":
                        sample = None
                        if row.connections == 256 and rep == 0:
                            def sample(name=s.name, pid=target.proc.pid):
                                memory[name]["256 conn"] = pss_kib([pid])
                        res = run_wrk(target.url(row), row, client_cpus, args.seconds, sample)
                    else:
                        res = run_ab(target.url(row), row, client_cpus, args.requests)
                    results.setdefault((row.label, s.name), []).append(res)
                    print(f"  [{rep + 1}/{args.repeat}] {row.label:38} {s.name:11} "
                          f"{res[0]:>10,.0f} req/s  errors {res[2]}", flush=True)
    finally:
        for s in started:
            s.stop()

    print_report(results, memory, [s.name for s in servers])
    with open(os.path.join(work, "loads.txt"), "w") as f:
        for url, out in RAW_OUTPUTS:
            f.write(f"==== {url}\n{out}\n")
    if args.keep:
        print(f"\nkept: {work} (server logs, configurations, loads.txt with every load's output)")
    else:
        shutil.rmtree(work, ignore_errors=True)


def median_of(results, label, name, index=0, key=None):
    values = [r[index] if key is None else r[index][key] for r in results.get((label, name), [])]
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def print_report(results, memory, names):
    peers = [n for n in names if n != "korvane"]
    print()
    header = "| work | " + " | ".join(f"{n} req/s" for n in names) + " | " + \
             " | ".join(f"korvane/{p}" for p in peers) + " | korvane p50/p99 ms | nginx p99 ms | errors |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for row in ROWS:
        cells = [fmt_rate([r[0] for r in results.get((row.label, n), [])]) for n in names]
        med = {n: median_of(results, row.label, n) for n in names}
        ratios = [f"{med['korvane'] / med[p]:.2f}" if med.get("korvane") and med.get(p) else "n/a" for p in peers]
        p50 = median_of(results, row.label, "korvane", 1, "50")
        p99 = median_of(results, row.label, "korvane", 1, "99")
        nginx99 = median_of(results, row.label, "nginx", 1, "99")
        errs = sum(r[2] for n in names for r in results.get((row.label, n), []))
        print(f"| {row.label} | " + " | ".join(cells) + " | " + " | ".join(ratios) +
              f" | {fmt_ms(p50)} / {fmt_ms(p99)} | {fmt_ms(nginx99)} | {errs} |")

    print()
    print("| server | PSS idle KiB | PSS under 256 conn KiB |")
    print("|---|---|---|")
    for n in names:
        m = memory.get(n, {})
        print(f"| {n} | {m.get('idle', 'n/a')} | {m.get('256 conn', 'n/a')} |")

    # The targets, each as the ratio it asks for.
    def rate(label, name):
        return median_of(results, label, name)

    def ratio(a, b):
        return a / b if a and b else None

    k1 = {c: rate(f"1 KiB file, {c} conn", "korvane") for c in (16, 64, 256)}
    n1 = {c: rate(f"1 KiB file, {c} conn", "nginx") for c in (16, 64, 256)}
    targets = []
    for c in (16, 64, 256):
        label = f"1 KiB file, {c} conn"
        targets.append((f"1 KiB at {c} conn vs nginx", ratio(k1[c], n1[c]), 1.0))
        kp, np_ = median_of(results, label, "korvane", 1, "99"), median_of(results, label, "nginx", 1, "99")
        targets.append((f"1 KiB at {c} conn: nginx p99 / korvane p99", ratio(np_, kp), 1.0))
    for label in ("64 KiB file, 16 conn", "1 MiB file, 16 conn"):
        targets.append((f"{label} vs nginx", ratio(rate(label, "korvane"), rate(label, "nginx")), 1.0))
    for label in ("/bin/sh CGI hello, 16 conn", "C CGI hello, 16 conn"):
        targets.append((f"{label} vs lighttpd", ratio(rate(label, "korvane"), rate(label, "lighttpd")), 1.5))
        targets.append((f"{label} vs mini_httpd", ratio(rate(label, "korvane"), rate(label, "mini_httpd")), 1.0))
    targets.append(("extension hello at 64 vs nginx 1 KiB at 64",
                    ratio(rate("extension hello, 64 conn", "korvane"), n1[64]), 1.0))
    targets.append(("1 KiB with Basic auth at 64 vs korvane 1 KiB at 64",
                    ratio(rate("1 KiB file with Basic auth, 64 conn", "korvane"), k1[64]), 0.9))
    kmem = memory.get("korvane", {}).get("256 conn")
    nmem = memory.get("nginx", {}).get("256 conn")
    targets.append(("PSS under 256 conn: nginx / korvane", ratio(nmem, kmem), 1.0))
    print()
    print("| target | measured | wanted | met |")
    print("|---|---|---|---|")
    for what, value, wanted in targets:
        met = "n/a" if value is None else ("yes" if value >= wanted else "no")
        shown = "n/a" if value is None else f"{value:.2f}"
        print(f"| {what} | {shown} | {wanted:.1f} | {met} |")


if __name__ == "__main__":
    main()
