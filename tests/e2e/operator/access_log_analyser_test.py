"""The access log as a real log analyser reads it: the server answers a mix
of requests (files, a conditional GET, HEAD, a CGI POST, missing files, a
refused and an authenticated client, a request with a control byte, user
names and request lines forged to look like other fields), then
GoAccess parses HTTP.LOG as the common log format and its JSON report must
count exactly what the clients saw."""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import korvane_harness as kh  # noqa: E402


def unescape(field):
    """The bytes a log field stands for: every backslash begins an escape."""
    return re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), field)


def goaccess_report(test, log):
    """GoAccess's JSON report of the log read as the common log format."""
    goaccess = shutil.which("goaccess")
    test.assertIsNotNone(goaccess, "goaccess is missing: run scripts/install-deps")
    report_path = os.path.join(test.root, "report.json")
    result = subprocess.run([goaccess, log, "--no-global-config", "--log-format=COMMON", "-o", report_path],
                            capture_output=True, text=True, timeout=120, env=dict(os.environ, LC_ALL="C"))
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    with open(report_path) as f:
        return json.load(f)


def raw_request(port, data, source="127.0.0.1"):
    """Sends bytes as they are and returns the status and body length."""
    with socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0)) as s:
        s.sendall(data)
        reply = kh.read_to_end(s)
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), len(body)


class AccessLogAnalyserTest(kh.TempDirTest):
    def serve_example_site(self, auth):
        """The example site served with these credentials; the server, the
        site's root and the port."""
        port = kh.free_port()
        site = kh.assemble_example_site(os.path.join(self.root, "site"), port)
        hive = os.path.join(site, "registry.reg")
        kh.reg(kh.build_path("tools", "korvane-reg"), hive, "set", kh.INSTANCE_KEY + "\\WebServer", "Auth", auth)
        server = self.start(kh.Server([kh.build_path("korvane")], kh.server_environment(hive, self.root), port))
        return server, site, port

    def test_goaccess_counts_what_the_clients_saw(self):
        server, site, port = self.serve_example_site("-alice:open sesame")

        seen = []  # (client, status, body bytes) of every request made

        def get(path, *options, client="127.0.0.1"):
            response = kh.curl(server.url(path), "--interface", client, *options)
            seen.append((client, response.status, 0 if "--head" in options else len(response.body)))
            return response

        for _ in range(3):
            get("/")
        static = get("/static.html")
        get("/images/tiles.png")
        get("/styles/site.css")
        modified = re.search(r"(?im)^Last-Modified: (.+?)\r?$", static.headers).group(1)
        self.assertEqual(get("/static.html", "-H", "If-Modified-Since: " + modified).status, 304)
        self.assertEqual(get("/", "--head").status, 200)
        self.assertEqual(get("/form.exe", "--data", "name=Ada&colour=teal&message=hi").status, 200)
        self.assertEqual(get("/missing.html").status, 404)
        self.assertEqual(get("/", client="127.0.0.2").status, 401)
        self.assertEqual(get("/static.html", "--user", "alice:open sesame", client="127.0.0.2").status, 200)
        status, length = raw_request(port, b"GET /odd\x01name HTTP/1.0\r\n\r\n")
        self.assertEqual(status, 404)
        seen.append(("127.0.0.1", status, length))
        self.assertEqual(server.stop(), 0, server.text())

        log = os.path.join(site, "korvane", "Logs", "HTTP.LOG")
        lines = kh.access_log_lines(os.path.dirname(log))
        self.assertEqual(len(lines), len(seen), lines)
        # Each connection writes its line as it ends, so lines need not
        # stand in the order of the requests.
        self.assertTrue(any('"GET /odd\\x01name HTTP/1.0" 404' in line for line in lines), lines)
        self.assertTrue(any(re.match(r'^127\.0\.0\.2 - alice \[', line) for line in lines), lines)

        report = goaccess_report(self, log)
        self.assert_counts(report, seen)
        not_found = sorted(item["data"] for item in report["not_found"]["data"])
        self.assertEqual(not_found, ["/missing.html", "/odd\\x01name"])

    def test_forged_fields_stay_fields(self):
        """User names and request lines built to read as other fields: each
        line keeps its seven fields, the analyser counts every request right,
        and each field unescapes to exactly what the client sent."""
        # Any user name with this password gets in, so the name is the client's.
        server, site, port = self.serve_example_site("-*:sesame")

        users = ["admin [01/Jan/2000", "a b", 'x"y] z', "-", "back\\slash\\x41", "\x9b[2Jterm"]
        lines = [b'GET /x" 200 999 "-" " HTTP/1.0', b"GET /\x9b[2Jodd HTTP/1.0",
                 b"GET /back\\slash\\x41 HTTP/1.0", b'GET /a] "GET /b HTTP/1.0" 200 5 HTTP/1.0',
                 b"GET /caf\xc3\xa9.html HTTP/1.0"]
        sent = []  # (user, request line, status, body bytes)
        for user in users:
            token = base64.b64encode(user.encode("latin-1") + b":sesame")
            request = b"GET /static.html HTTP/1.0"
            status, length = raw_request(port, request + b"\r\nAuthorization: Basic " + token + b"\r\n\r\n",
                                         source="127.0.0.2")
            self.assertEqual(status, 200, user)
            sent.append((user.encode("latin-1"), request, status, length))
        for request in lines:
            status, length = raw_request(port, request + b"\r\n\r\n")
            sent.append((b"localhost", request, status, length))
        self.assertEqual(server.stop(), 0, server.text())

        log = os.path.join(site, "korvane", "Logs", "HTTP.LOG")
        with open(log, "rb") as f:
            logged = [line for line in f.read().split(b"\r\n") if line]
        self.assertEqual(len(logged), len(sent), logged)
        field = re.compile(rb'^(\S+) - (\S+) \[(\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d [+-]\d{4})\] "([^"]*)" (\d{3}) (\d+)$')
        read = []
        for line in logged:
            self.assertTrue(all(0x20 <= byte < 0x7F for byte in line), line)
            match = field.match(line)
            self.assertIsNotNone(match, line)
            read.append((unescape(match.group(2)), unescape(match.group(4)), int(match.group(5)), int(match.group(6))))
        # Each connection writes its line as it ends: compare without order.
        self.assertEqual(Counter(read), Counter(sent))

        report = goaccess_report(self, log)
        self.assert_counts(report, [("127.0.0.2" if user != b"localhost" else "127.0.0.1", status, length)
                                    for user, _, status, length in sent])

    def assert_counts(self, report, seen):
        """The analyser read every line and counts what the clients saw."""
        general = report["general"]
        self.assertEqual(general["total_requests"], len(seen))
        self.assertEqual(general["valid_requests"], len(seen))
        self.assertEqual(general["failed_requests"], 0)
        self.assertEqual(general["bandwidth"], sum(length for _, _, length in seen))

        statuses = Counter()
        for group in report["status_codes"]["data"]:
            for item in group["items"]:
                statuses[int(item["data"].split(" ")[0])] += item["hits"]["count"]
        self.assertEqual(statuses, Counter(status for _, status, _ in seen))

        hosts = {item["data"]: item["hits"]["count"] for item in report["hosts"]["data"]}
        self.assertEqual(hosts, dict(Counter(client for client, _, _ in seen)))


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
