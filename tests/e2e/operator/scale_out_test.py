"""examples/scale-out end to end: three nodes of the built server behind
HAProxy on loopback, driven by real clients through the front port. Requests
spread over every node; static files, a CGI POST and an extension page work
through the proxy; one node killed with SIGKILL under load loses only
requests in flight on it, is taken out by the health check and taken back
once restarted; a node stopped with SIGTERM finishes its requests and no
request fails; the clients connect from addresses of their own (127.0.0.2,
127.0.0.3), and the nodes, which take HAProxy's PROXY headers, log them and
not HAProxy's 127.0.0.1; GoAccess reads the nodes' access logs as one
report, with the README's command. The figures are printed."""
import collections
import csv
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import korvane_harness as kh  # noqa: E402

NODES = 3
CONCURRENCY = 6
SCRIPT = kh.source_path("examples", "scale-out", "scale-out")
FORM = b"name=Ada&colour=teal&message=through+the+proxy"
# Where the clients connect from: not HAProxy's own address, 127.0.0.1.
SOURCES = ("127.0.0.2", "127.0.0.3")


def distinct_free_ports(count):
    """Ports that were free together, held open while they are chosen."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            held.append(s)
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def running(pid):
    """The program a process runs; None when it is gone or a zombie (which
    nobody may reap here)."""
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def first_times(conditions, timeout):
    """When each condition (name -> callable) first held, watched together."""
    times, deadline = {}, time.monotonic() + timeout
    while len(times) < len(conditions):
        if time.monotonic() > deadline:
            missing = sorted(set(conditions) - set(times))
            raise AssertionError("timed out after %d s waiting for %s" % (timeout, missing))
        for name, condition in conditions.items():
            if name not in times and condition():
                times[name] = time.monotonic()
        time.sleep(0.02)
    return times


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out after %d s waiting for %s" % (timeout, what))


class Outcome:
    """One request through the proxy as the client saw it."""

    def __init__(self, kind, start, source):
        self.kind, self.start, self.end, self.source = kind, start, None, source
        self.status, self.node, self.body, self.error = None, None, b"", None

    def ok(self, expected):
        return self.error is None and self.status == 200 and expected[self.kind](self.body)


class Load:
    """CONCURRENCY clients, each sending one request after the other, each
    on a connection of its own, until stopped or until `total` requests
    are made."""

    def __init__(self, port, kinds, expected, total=None):
        self.port, self.kinds, self.expected, self.total = port, kinds, expected, total
        self.outcomes, self.lock, self.stopping = [], threading.Lock(), threading.Event()
        self.made = 0
        self.threads = [threading.Thread(target=self.client, args=(i,)) for i in range(CONCURRENCY)]
        for thread in self.threads:
            thread.start()

    def client(self, index):
        turn = index
        while not self.stopping.is_set():
            with self.lock:
                if self.total is not None and self.made >= self.total:
                    return
                self.made += 1
            kind = self.kinds[turn % len(self.kinds)]
            turn += 1
            outcome = request(self.port, kind, SOURCES[index % len(SOURCES)])
            with self.lock:
                self.outcomes.append(outcome)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(60)
        return self.outcomes

    def wait(self):
        for thread in self.threads:
            thread.join(120)
        return self.outcomes

    def failures(self):
        return [o for o in self.outcomes if not o.ok(self.expected)]


REQUESTS = {
    "static": ("GET", "/static.html", None),
    "image": ("GET", "/images/tiles.png", None),
    "extension": ("GET", "/hello.dll", None),
    "post": ("POST", "/form.exe", FORM),
    "slow": ("GET", "/slow.exe", None),
}


def request(port, kind, source=SOURCES[0], timeout=60):
    method, path, body = REQUESTS[kind]
    outcome = Outcome(kind, time.monotonic(), source)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        headers = {"Connection": "close"}
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        outcome.status, outcome.node = response.status, response.getheader("X-Korvane-Node")
        outcome.body = response.read()
    except (OSError, http.client.HTTPException) as error:
        outcome.error = repr(error)
    finally:
        connection.close()
        outcome.end = time.monotonic()
    return outcome


class ScaleOutTest(kh.TempDirTest):
    def setUp(self):
        super().setUp()
        if not shutil.which("haproxy"):
            self.skipTest("haproxy is not installed here (scripts/install-deps installs it)")
        ports = distinct_free_ports(NODES + 1)
        self.front, self.node_ports = ports[0], ports[1:]
        self.run_dir = os.path.join(self.root, "run")
        self.env = kh.server_environment(None, self.root)
        self.env.update(KORVANE_SCALE_BUILD=kh.BUILD_DIR, KORVANE_SCALE_RUN=self.run_dir,
                        KORVANE_SCALE_FRONT="127.0.0.1:%d" % self.front,
                        KORVANE_SCALE_NODES=" ".join(map(str, self.node_ports)))
        self.addCleanup(self.stop_everything)
        self.html = os.path.join(self.run_dir, "site", "korvane", "HTML")
        self.expected = {
            "static": self.same_as("static.html"),
            "image": self.same_as("images/tiles.png"),
            "extension": lambda body: b"<h1>Hello from an extension</h1>" in body,
            "post": lambda body: b"<th>message</th><td>through the proxy</td>" in body,
            "slow": lambda body: re.fullmatch(rb"node\d+\n", body) is not None,
        }

    def same_as(self, name):
        def check(body):
            with open(os.path.join(self.html, name), "rb") as f:
                return body == f.read()
        return check

    def scale_out(self, command):
        result = subprocess.run([SCRIPT, command], env=self.env, capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, "scale-out %s:\n%s%s" % (command, result.stdout, result.stderr))
        return result.stdout

    def pid_files(self):
        files = [os.path.join(self.run_dir, "haproxy.pid")]
        return files + [os.path.join(self.run_dir, "node%d" % n, "korvane.pid") for n in range(1, NODES + 1)]

    def pid(self, name):
        path = os.path.join(self.run_dir, "haproxy.pid" if name == "haproxy" else name + "/korvane.pid")
        return int(kh.read_text(path).split()[0])

    def stop_everything(self):
        """The script's stop, then whatever it left, by the ids it wrote."""
        if os.path.isdir(self.run_dir):
            subprocess.run([SCRIPT, "stop"], env=self.env, capture_output=True, timeout=240)
        ours = {os.path.realpath(kh.build_path("korvane")), os.path.realpath(shutil.which("haproxy"))}
        for path in self.pid_files():
            text = kh.read_text(path).split()
            if text and running(int(text[0])) in ours:
                os.kill(int(text[0]), signal.SIGKILL)

    def stats(self):
        """HAProxy's view of each node: name -> row of "show stat"."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(os.path.join(self.run_dir, "haproxy.sock"))
            s.sendall(b"show stat\n")
            data = kh.read_to_end(s)
        rows = csv.DictReader(data.decode().lstrip("# ").splitlines())
        return {row["svname"]: row for row in rows if row["pxname"] == "korvane" and row["svname"] != "BACKEND"}

    def node_state(self, node):
        return self.stats()[node]["status"]

    def access_log(self, node):
        return kh.access_log_lines(os.path.join(self.run_dir, node, "korvane", "Logs"))

    def client_lines(self, node):
        """The node's access-log lines of client requests (not health checks)."""
        return [line for line in self.access_log(node) if '"HEAD / HTTP/1.0"' not in line]

    def clients(self, lines):
        """How many of the access-log lines each client address has."""
        return collections.Counter(line.split(" ", 1)[0] for line in lines)

    def health_checks(self, node):
        return sum('"HEAD / HTTP/1.0" 200 0' in line for line in self.access_log(node))

    def check_static_cgi_and_extension(self):
        """Each kind through the proxy with curl, from SOURCES[0] but the
        last; the paths it requested."""
        front = "http://127.0.0.1:%d" % self.front
        source = ("--interface", SOURCES[0])
        for name, content_type in (("static.html", "text/html"), ("images/tiles.png", "image/png")):
            response = kh.curl(front + "/" + name, *source)
            self.assertEqual((response.status, response.content_type), (200, content_type), name)
            self.assertTrue(self.same_as(name)(response.body), name)
        posted = kh.curl(front + "/form.exe", *source, "--data-urlencode", "name=Ada <b>Lovelace</b>",
                         "--data-urlencode", "message=line one & two")
        self.assertEqual(posted.status, 200)
        self.assertIn("Method: POST", posted.text())
        self.assertIn("<th>name</th><td>Ada &lt;b&gt;Lovelace&lt;/b&gt;</td>", posted.text())
        self.assertIn("<th>message</th><td>line one &amp; two</td>", posted.text())
        extension = kh.curl(front + "/hello.dll", *source)
        self.assertEqual((extension.status, extension.content_type), (200, "text/html"))
        self.assertIn(b"<h1>Hello from an extension</h1>", extension.body)
        # The node's CGI program sees the real client: named by the PROXY
        # header as REMOTE_ADDR, and by option forwardfor.
        shutil.copy(kh.build_path("examples", "env.exe"), os.path.join(self.html, "env.exe"))
        environment = kh.curl(front + "/env.exe", "--interface", SOURCES[1]).text().splitlines()
        self.assertIn("HTTP_X_FORWARDED_FOR=127.0.0.3", environment)
        self.assertIn("REMOTE_ADDR=127.0.0.3", environment)
        return ["/static.html", "/images/tiles.png", "/form.exe", "/hello.dll", "/env.exe"]

    def test_nodes_behind_haproxy(self):
        started = self.scale_out("start")
        for n in range(1, NODES + 1):
            self.assertIn("node%d started" % n, started)
        self.assertIn("haproxy started", started)
        nodes = ["node%d" % n for n in range(1, NODES + 1)]
        # HAProxy counts a node in until checks fail; wait for a check that passed.
        wait_for(lambda: all(row["check_status"] == "L7OK" for row in self.stats().values()), 30,
                 "a passed health check of every node")
        fetched = self.check_static_cgi_and_extension()
        before = {node: len(self.client_lines(node)) for node in nodes}
        print()

        # Spread: every node serves its share, in turn.
        total = 60
        spread = Load(self.front, ["static", "extension", "post", "image"], self.expected, total).wait()
        self.assertEqual(len(spread), total)
        self.assertEqual([o for o in spread if not o.ok(self.expected)], [])
        answered = collections.Counter(o.node for o in spread)
        wait_for(lambda: sum(len(self.client_lines(n)) - before[n] for n in nodes) == total, 20,
                 "every request in the nodes' access logs")
        logged = {n: len(self.client_lines(n)) - before[n] for n in nodes}
        print("requests per node, %d requests: %s" % (total, logged))
        self.assertEqual(dict(answered), logged)
        self.assertLessEqual(max(logged.values()) - min(logged.values()), 1, logged)
        # The access logs name the clients, not HAProxy; its health checks
        # are its own connections and name it.
        clients = self.clients(line for n in nodes for line in self.client_lines(n)[before[n]:])
        print("clients in the nodes' access logs: %s" % dict(clients))
        self.assertEqual(clients, collections.Counter(o.source for o in spread))
        self.assertEqual(set(self.clients(line for n in nodes for line in self.access_log(n)
                                          if '"HEAD / HTTP/1.0"' in line)), {"127.0.0.1"})
        sources = collections.Counter(o.source for o in spread)
        sources.update({SOURCES[0]: len(fetched) - 1, SOURCES[1]: 1})
        self.check_merged_report([REQUESTS[o.kind][1] for o in spread] + fetched, sources)

        self.check_sigkill("node2")
        self.check_sigterm("node3")

        stopped = self.scale_out("stop")
        self.assertIn("haproxy stopped", stopped)
        self.assertNotIn(self.front, kh.listening_ports())
        for node in nodes:
            if node != "node3":  # stopped already
                self.assertIn(node + " stopped", stopped)
            tail = self.event_log(node)[-2:]
            self.assertEqual(tail, ["Korvane exiting.", "-----   Log file stopping ---"], node)
        for path in self.pid_files():
            self.assertFalse(os.path.exists(path), path)
        self.assertEqual(set(self.node_ports) & kh.listening_ports(), set())

    def event_log(self, node):
        text = kh.read_text(os.path.join(self.run_dir, node, "korvane", "Logs", "Korvane.log"))
        return [line[26:] for line in text.split("\r\n") if line]

    def check_merged_report(self, paths, sources):
        """The README's GoAccess command over every node's log: one report
        that counts every client request and the health checks, nothing else,
        with the clients' addresses (sources: requests per address)."""
        section = kh.read_text(kh.source_path("README.md"))
        section = section[section.index("\n## Several nodes behind HAProxy\n"):]
        command = [line for line in section.splitlines() if line.startswith("goaccess ")][0]
        report = os.path.join(self.root, "report.json")
        self.assertIn(" report.html ", command)
        nodes = ["node%d" % n for n in range(1, NODES + 1)]
        checks_before = sum(self.health_checks(node) for node in nodes)
        result = subprocess.run(["bash", "-c", command.replace(" report.html ", " %s " % report)],
                                cwd=kh.SOURCE_DIR, env=dict(self.env, LC_ALL="C"), capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, command + "\n" + result.stderr)
        with open(report) as f:
            data = json.load(f)
        # GoAccess lists images and style sheets in a panel of their own.
        hits = {item["data"]: item["hits"]["count"]
                for panel in ("requests", "static_requests") for item in data[panel]["data"]}
        paths = collections.Counter(paths)
        # The checks go on meanwhile: as many as the logs held before and after.
        checks = hits.pop("/")
        self.assertGreaterEqual(checks, checks_before)
        self.assertLessEqual(checks, sum(self.health_checks(node) for node in nodes))
        self.assertEqual(hits, dict(paths))
        self.assertEqual(data["general"]["total_requests"], sum(paths.values()) + checks)
        self.assertEqual(data["general"]["failed_requests"], 0)
        self.assertEqual(len(data["general"]["log_path"]), NODES)
        hosts = {item["data"]: item["hits"]["count"] for item in data["hosts"]["data"]}
        self.assertEqual(hosts, dict(sources, **{"127.0.0.1": checks}))
        print("merged report: %d requests from %d logs, %d of them health checks"
              % (data["general"]["total_requests"], NODES, checks))

    def check_sigkill(self, victim):
        load = Load(self.front, ["static", "extension", "post", "image"], self.expected)
        wait_for(lambda: len(load.outcomes) >= 50, 30, "some load")
        pid = self.pid(victim)
        signalled = time.monotonic()
        os.kill(pid, signal.SIGKILL)
        # A request may still reach the node in the moment the signal takes
        # to end it: in flight means sent before the node was gone and ended
        # after the signal (the poll below sees the end a little late).
        wait_for(lambda: running(pid) is None, 10, victim + " gone")
        killed = time.monotonic()
        wait_for(lambda: self.node_state(victim).startswith("DOWN"), 30, victim + " taken out")
        taken_out = time.monotonic()
        time.sleep(0.5)
        restarting = time.monotonic()
        self.assertIn(victim + " started", self.scale_out("start"))
        self.assertNotEqual(self.pid(victim), pid)
        wait_for(lambda: self.node_state(victim) == "UP", 30, victim + " taken back")
        taken_back = time.monotonic()
        wait_for(lambda: sum(o.node == victim and o.start > taken_back for o in load.outcomes) >= 5, 30,
                 victim + " serving again")
        outcomes = load.stop()
        failed = load.failures()
        row = self.stats()[victim]
        per_node = collections.Counter(o.node for o in outcomes if o.ok(self.expected))
        print("SIGKILL of %s under %d clients: %d requests (%s), %d failed (%s), out after %.2f s, "
              "back %.2f s after scale-out start; HAProxy retried %s and redispatched %s"
              % (victim, CONCURRENCY, len(outcomes), dict(per_node), len(failed),
                 ", ".join("%s %s" % (o.kind, o.status or o.error) for o in failed) or "none",
                 taken_out - killed, taken_back - restarting, row["wretr"], row["wredis"]))
        for outcome in failed:
            # In flight on the killed node: sent before it was gone.
            self.assertEqual(outcome.node, victim, vars(outcome))
            self.assertLess(outcome.start, killed, vars(outcome))
            self.assertGreater(outcome.end, signalled, vars(outcome))
        self.assertLessEqual(len(failed), CONCURRENCY)
        # While it was out, nothing was sent to it.
        self.assertEqual([vars(o) for o in outcomes if o.node == victim and killed < o.start < restarting], [])

    def check_sigterm(self, victim):
        marks = os.path.join(self.root, "marks")
        os.makedirs(marks)
        slow = os.path.join(self.html, "slow.exe")
        # Names its node (the directory of the node's hive, which the
        # program inherits) in a mark when it starts and in its answer.
        with open(slow, "w") as f:
            f.write("#!/bin/sh\nnode=$(basename \"$(dirname \"$KORVANE_REGISTRY\")\")\n"
                    ": >'%s/'\"$node.$$\"\nsleep 2\n"
                    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\necho \"$node\"\n" % marks)
        os.chmod(slow, 0o755)
        # No POST here: one that arrives in the instant the node closes its
        # listening socket, before the node accepted it, is reset, and HAProxy
        # does not send a POST again.
        load = Load(self.front, ["static", "extension", "image"], self.expected)
        slow_ones = []

        def slow_request():
            outcome = request(self.front, "slow")
            with load.lock:
                slow_ones.append(outcome)

        senders = []
        deadline = time.monotonic() + 30
        while not any(name.startswith(victim + ".") for name in os.listdir(marks)):
            self.assertLess(time.monotonic(), deadline, "no slow request reached " + victim)
            senders.append(threading.Thread(target=slow_request))
            senders[-1].start()
            time.sleep(0.1)
        pid = self.pid(victim)
        terminated = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        times = first_times({"exited": lambda: running(pid) is None,
                             "out": lambda: self.node_state(victim).startswith("DOWN")}, 60)
        exited, taken_out = times["exited"], times["out"]
        time.sleep(0.5)
        for sender in senders:
            sender.join(60)
        outcomes = load.stop()
        row = self.stats()[victim]
        finished = [o for o in slow_ones + outcomes if o.node == victim and o.start < terminated < o.end]
        print("SIGTERM of %s under %d clients: %d requests and %d slow ones, %d failed; it finished %d "
              "requests in progress and exited after %.2f s, out after %.2f s; HAProxy retried %s and "
              "redispatched %s" % (victim, CONCURRENCY, len(outcomes), len(slow_ones), len(load.failures()),
                                   len(finished), exited - terminated, taken_out - terminated, row["wretr"],
                                   row["wredis"]))
        self.assertEqual(load.failures(), [])
        self.assertEqual([vars(o) for o in slow_ones if not o.ok(self.expected)], [])
        # The slow request it held when the signal came was answered by it.
        held = [o for o in slow_ones if o.body.strip() == victim.encode()]
        self.assertTrue(held and all(o.node == victim and o.end > terminated for o in held),
                        [vars(o) for o in slow_ones])
        self.assertEqual(self.event_log(victim)[-2:], ["Korvane exiting.", "-----   Log file stopping ---"])


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
