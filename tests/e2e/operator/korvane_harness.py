"""Shared pieces of the operator tests: where the build is, free loopback
ports, the real korvane binary as a child process, and curl as the client.

CTest passes KORVANE_SOURCE_DIR and KORVANE_BUILD_DIR in the environment.
Only the standard library is used, so Debian's /usr/bin/python3 runs it.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("KORVANE_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("KORVANE_BUILD_DIR", "")
INSTANCE_KEY = "SOFTWARE\\Mirevant\\korvane"


def require_build():
    """Fails the test run early when CTest did not say where things are."""
    for name, path in (("KORVANE_SOURCE_DIR", SOURCE_DIR), ("KORVANE_BUILD_DIR", BUILD_DIR)):
        if not path or not os.path.isdir(path):
            raise SystemExit("%s must name a directory (run these tests through ctest)" % name)


def build_path(*parts):
    return os.path.join(BUILD_DIR, *parts)


def source_path(*parts):
    return os.path.join(SOURCE_DIR, *parts)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_to_end(sock):
    """Everything the peer sends until it closes the connection."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def listening_ports():
    """Local TCP ports in the LISTEN state on 127.0.0.1 or any address."""
    ports = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            address, port = fields[1].split(":")
            if fields[3] == "0A" and address in ("0100007F", "00000000"):
                ports.add(int(port, 16))
    return ports


def server_environment(hive, root):
    """The child's environment: no service manager is ever reached."""
    env = dict(os.environ)
    env.pop("NOTIFY_SOCKET", None)
    env.pop("KORVANE_REGISTRY", None)
    if hive:
        env["KORVANE_REGISTRY"] = hive
    env["KORVANE_UNIT_DIR"] = os.path.join(root, "units")
    env["KORVANE_SYSTEMCTL"] = "/bin/false"
    env["LC_ALL"] = "C"
    return env


class Server:
    """A korvane process (or a script that execs it) listening on `port`.

    Readiness is read from /proc/net/tcp, so no probe connection shows up in
    the logs or holds a worker."""

    def __init__(self, command, env, port, cwd=None):
        self.port = port
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT)

    def wait_ready(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if self.port in listening_ports():
                return True
            time.sleep(0.05)
        return False

    def stop(self, sig=signal.SIGINT, timeout=60):
        """Sends the signal and returns the exit status (None on time-out)."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def text(self):
        self.output.seek(0)
        return self.output.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.output.close()

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)


class Response:
    def __init__(self, status, content_type, body, headers):
        self.status = status
        self.content_type = content_type
        self.body = body
        self.headers = headers

    def text(self):
        return self.body.decode("utf-8", "replace")


def curl(url, *options, timeout=20):
    """One request with curl; the status, content type, body and head."""
    with tempfile.TemporaryDirectory() as scratch:
        body_path = os.path.join(scratch, "body")
        head_path = os.path.join(scratch, "head")
        result = subprocess.run(
            ["curl", "-sS", "--max-time", str(timeout), "-o", body_path, "-D", head_path,
             "-w", "%{http_code} %{content_type}", *options, url],
            capture_output=True, text=True, timeout=timeout + 10)
        if result.returncode != 0:
            raise AssertionError("curl %s failed (%d): %s" % (url, result.returncode, result.stderr))
        code, _, content_type = result.stdout.partition(" ")
        body = b""
        if os.path.exists(body_path):  # curl writes no file for an empty body
            with open(body_path, "rb") as f:
                body = f.read()
        with open(head_path, "rb") as f:
            headers = f.read().decode("latin-1")
        return Response(int(code), content_type, body, headers)


def reg(tool, hive, *args):
    """Runs korvane-reg on the hive; its standard output without the line end."""
    env = dict(os.environ, KORVANE_REGISTRY=hive)
    result = subprocess.run([tool, *args], env=env, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError("korvane-reg %s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr))
    return result.stdout.rstrip("\n")


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def assemble_example_site(site_dir, port):
    """Lays the example site out as the README's first command does; its root."""
    result = subprocess.run(
        [source_path("scripts", "assemble-example-site"), BUILD_DIR, site_dir, "127.0.0.1:%d" % port],
        capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError("assemble-example-site failed: " + result.stderr)
    return result.stdout.strip()


def serve_example_site(root, port):
    """scripts/run-example on a laid-out build: the README's first command
    without its install and build steps."""
    env = server_environment(None, root)  # the script names its own hive
    env.update(KORVANE_EXAMPLE_BUILD=BUILD_DIR,
               KORVANE_EXAMPLE_SITE=os.path.join(root, "site"),
               KORVANE_EXAMPLE_BINDING="127.0.0.1:%d" % port)
    return Server([source_path("scripts", "run-example")], env, port)


class TempDirTest(unittest.TestCase):
    """A fresh directory per test, removed afterwards unless
    KORVANE_KEEP_TEST_DIRS is set."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvane-operator-")
        self.servers = []
        # A cleanup, not tearDown: it runs also when a subclass's setUp fails.
        self.addCleanup(self.remove_all)

    def remove_all(self):
        for server in self.servers:
            server.close()
        if not os.environ.get("KORVANE_KEEP_TEST_DIRS"):
            shutil.rmtree(self.root, ignore_errors=True)

    def start(self, server):
        self.servers.append(server)
        if not server.wait_ready():
            self.fail("the server did not come up on port %d:\n%s" % (server.port, server.text()))
        return server


def png_size(data):
    """Width and height from a PNG's IHDR chunk, or None when it is no PNG."""
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def access_log_lines(log_dir):
    return [line for line in read_text(os.path.join(log_dir, "HTTP.LOG")).split("\r\n") if line]


COMMON_LOG_LINE = re.compile(
    r'^(\d+\.\d+\.\d+\.\d+) - (\S+) \[(\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d [+-]\d{4})\] "([^"]*)" (\d{3}) (\d+)$')
