"""The access log as a real log analyser reads it: the server answers a mix
of requests (files, a conditional GET, HEAD, a CGI POST, missing files, a
refused and an authenticated client, a request with a control byte), then
GoAccess parses HTTP.LOG as the common log format and its JSON report must
count exactly what the clients saw."""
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


def raw_request(port, data, source="127.0.0.1"):
    """Sends bytes as they are and returns the status and body length."""
    with socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0)) as s:
        s.sendall(data)
        reply = kh.read_to_end(s)
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), len(body)


class AccessLogAnalyserTest(kh.TempDirTest):
    def test_goaccess_counts_what_the_clients_saw(self):
        goaccess = shutil.which("goaccess")
        self.assertIsNotNone(goaccess, "goaccess is missing: run scripts/install-deps")
        port = kh.free_port()
        site = kh.assemble_example_site(os.path.join(self.root, "site"), port)
        hive = os.path.join(site, "registry.reg")
        tool = kh.build_path("tools", "korvane-reg")
        kh.reg(tool, hive, "set", kh.INSTANCE_KEY + "\\WebServer", "Auth", "-alice:open sesame")
        server = self.start(kh.Server([kh.build_path("korvane")], kh.server_environment(hive, self.root), port))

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
        self.assertIn('"GET /odd\\x01name HTTP/1.0" 404', lines[-1])
        self.assertRegex(lines[-2], r'^127\.0\.0\.2 - alice \[')

        report_path = os.path.join(self.root, "report.json")
        result = subprocess.run([goaccess, log, "--no-global-config", "--log-format=COMMON", "-o", report_path],
                                capture_output=True, text=True, timeout=120, env=dict(os.environ, LC_ALL="C"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(report_path) as f:
            report = json.load(f)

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

        not_found = sorted(item["data"] for item in report["not_found"]["data"])
        self.assertEqual(not_found, ["/missing.html", "/odd\\x01name"])


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
