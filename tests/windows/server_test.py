"""korvane.exe under Wine, driven from Linux over loopback with curl and raw
sockets: static files and conditional GET, error pages, URL resolution,
Basic authentication and the loopback rule, CGI programs (.exe built with
mingw, .bat through cmd) with POST bodies, extensions (the example DLLs)
including faulting ones, the settings the server provisions in the
registry, the event log and the access log, and the stop through WM_CLOSE."""
import base64
import os
import re
import socket
import unittest

import korvane_site as ks
import wine_harness as wh


def basic(credentials):
    return "Authorization: Basic " + base64.b64encode(credentials.encode()).decode()


def status_of(answer):
    match = re.match(rb"HTTP/1\.0 (\d{3}) ", answer)
    return int(match.group(1)) if match else None


def split_answer(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


class StaticFilesTest(wh.TempDirTest):
    def setUp(self):
        super().setUp()
        self.site = ks.KorvaneSite(self)
        self.site.write_html("index.html", "root index")
        self.site.write_html("docs/index.html", "docs index")
        self.site.write_html("docs/page.txt", "a page\r\nwith CR LF\n")
        self.site.write_html("data.bin", bytes(range(256)) * 64)
        self.site.write_html("sub/test.exe", "not run below the top")
        self.server = self.site.start()

    def test_files_are_sent_whole_with_their_type_and_length(self):
        for path, body, content_type in (
                ("/", b"root index", "text/html"),
                ("/docs/page.txt", b"a page\r\nwith CR LF\n", "text/plain"),
                ("/data.bin", bytes(range(256)) * 64, None)):
            with self.subTest(path=path):
                response = self.site.get(path)
                self.assertEqual(response.status, 200, response.headers)
                self.assertEqual(response.body, body)
                self.assertIn("Content-Length: %d\r\n" % len(body), response.headers)
                if content_type:
                    self.assertEqual(response.content_type, content_type)
                self.assertRegex(response.headers, r"Last-Modified: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT")

    def test_conditional_get_answers_304_only_for_an_unchanged_file(self):
        first = self.site.get("/docs/page.txt")
        modified = re.search(r"Last-Modified: ([^\r\n]+)", first.headers).group(1)
        unchanged = self.site.get("/docs/page.txt", "-H", "If-Modified-Since: " + modified)
        self.assertEqual(unchanged.status, 304, unchanged.headers)
        self.assertEqual(unchanged.body, b"")
        older = self.site.get("/docs/page.txt", "-H", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT")
        self.assertEqual(older.status, 200)
        self.assertEqual(older.body, b"a page\r\nwith CR LF\n")
        self.site.wait_for_access('"GET /docs/page.txt HTTP/1.1" 304 0')

    def test_url_resolution_maps_paths_onto_the_html_directory(self):
        # (request path as sent, status, body when 200)
        for path, status, body in (
                ("/", 200, b"root index"),
                ("/docs", 403, None),
                ("/docs/", 200, b"docs index"),
                ("/docs\\index.html", 200, b"docs index"),
                ("/docs%5Cindex.html", 200, b"docs index"),
                ("/../index.html", 403, None),
                ("/..\\index.html", 403, None),
                ("/docs/../index.html", 403, None),
                ("/docs//index.html", 403, None),
                ("/%2e%2e/index.html", 403, None),
                ("/missing.html", 404, None),
                ("/docs/missing/x.html", 404, None),
                ("/sub/test.exe", 200, b"not run below the top"),
                ("/sub/test.exe/x", 403, None),
                ("/index.html/x", 403, None)):
            with self.subTest(path=path):
                answer = self.site.raw(b"GET " + path.encode() + b" HTTP/1.0\r\n\r\n")
                self.assertEqual(status_of(answer), status, answer[:200])
                if body is not None:
                    self.assertEqual(split_answer(answer)[1], body)
        self.site.wait_for_event("File not found: ")

    def test_error_pages_have_their_status_and_a_page(self):
        for request, status in (
                (b"GET /missing.html HTTP/1.0\r\n\r\n", 404),
                (b"GARBAGE\r\n\r\n", 400),
                (b"GET index.html HTTP/1.0\r\n\r\n", 400),
                (b"PUT /index.html HTTP/1.0\r\n\r\n", 501),
                (b"DELETE /index.html HTTP/1.0\r\n\r\n", 501)):
            with self.subTest(request=request):
                answer = self.site.raw(request)
                self.assertEqual(status_of(answer), status, answer[:300])
                head, body = split_answer(answer)
                self.assertIn("Content-Type: text/html", head)
                self.assertIn(b"<TITLE>%d " % status, body)

    def test_the_logs_record_the_start_the_requests_and_the_stop(self):
        self.site.get("/docs/page.txt")
        self.site.get("/missing.html")
        line = self.site.wait_for_access('"GET /missing.html HTTP/1.1" 404')
        self.assertRegex(line, r'^127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] '
                               r'"GET /missing\.html HTTP/1\.1" 404 \d+$')
        self.site.wait_for_access('"GET /docs/page.txt HTTP/1.1" 200 19')
        self.assertEqual(ks.stop(self.server), 0)
        events = self.site.event_log()
        for text in ("Listening on 127.0.0.1, port %d" % self.site.port, "awaiting connections",
                     "File not found: "):
            self.assertIn(text, events)
        # The physical paths are Windows paths below the site's directory.
        self.assertRegex(events, r"File not found: Z:.*HTML.*missing\.html")
        self.assertEqual(self.site.access_log()[-1].split('"')[1], "GET /missing.html HTTP/1.1")


class ProvisioningTest(wh.TempDirTest):
    def test_missing_settings_are_written_with_their_defaults(self):
        site = ks.KorvaneSite(self)
        site.write_html("index.html", "x")
        server = site.start()
        self.assertEqual(site.get("/").status, 200)
        self.assertEqual(ks.stop(server), 0)
        for subkey, name, expected in (
                ("WebServer", "DefHtmlFile", ("REG_SZ", "index.html")),
                ("WebServer", "LocalAuth", ("REG_DWORD", 0)),
                ("WebServer", "LogLevel", ("REG_DWORD", 2)),
                ("General", "LogRotation", ("REG_SZ", "None")),
                ("General", "MaxLogFileSize", ("REG_DWORD", 10000)),
                # Given by the test, left as they were.
                ("WebServer", "Bindings", ("REG_SZ", "127.0.0.1:%d" % site.port)),
                ("Directories", "HtmlDir", ("REG_SZ", wh.windows_path(site.html_dir)))):
            with self.subTest(name=name):
                self.assertEqual(site.value(subkey, name), expected)


class AuthenticationTest(wh.TempDirTest):
    def setUp(self):
        super().setUp()
        # Every client but the loopback address is a remote one.
        self.site = ks.KorvaneSite(self, {"WebServer": {"Auth": "-alice:pa:ss"}}, binding_host="*")
        self.site.write_html("index.html", "protected index")
        self.server = self.site.start()

    def request(self, headers="", source="127.0.0.2"):
        with socket.socket() as s:
            s.settimeout(20)
            s.bind((source, 0))
            s.connect(("127.0.0.1", self.site.port))
            s.sendall(("GET / HTTP/1.0\r\n%s\r\n" % (headers + "\r\n" if headers else "")).encode())
            return ks.kh.read_to_end(s)

    def test_remote_clients_need_the_credentials(self):
        for headers, status in (
                ("", 401),
                (basic("alice:pa:ss"), 200),
                (basic("alice:PA:SS"), 401),
                (basic("alice:pa"), 401),
                (basic("bob:pa:ss"), 401),
                ("Authorization: Bearer abc", 401)):
            with self.subTest(headers=headers):
                answer = self.request(headers)
                self.assertEqual(status_of(answer), status, answer[:300])
                if status == 401:
                    self.assertIn('WWW-Authenticate: BASIC realm=""\r\n', split_answer(answer)[0] + "\r\n")
                else:
                    self.assertEqual(split_answer(answer)[1], b"protected index")
        # The entered password is replaced by its hash in the hive's final form.
        kind, stored = self.site.value("WebServer", "Auth")
        self.assertEqual(kind, "REG_SZ")
        self.assertTrue(stored.startswith("{pbkdf2-sha256}"), stored)
        self.assertNotIn("pa:ss", stored)

    def test_the_loopback_client_is_exempt_until_local_auth_is_set(self):
        self.assertEqual(status_of(self.request(source="127.0.0.1")), 200)
        self.assertEqual(status_of(self.request("X-Forwarded-For: 203.0.113.9", source="127.0.0.1")), 401)
        wh.reg_add(ks.instance_key(self.site.instance, "WebServer"), "LocalAuth", "REG_DWORD", 1)
        self.assertEqual(status_of(self.request(source="127.0.0.1")), 401)
        self.assertEqual(status_of(self.request(basic("alice:pa:ss"), source="127.0.0.1")), 200)
        self.site.wait_for_access(" - alice [")


class ProgramsTest(wh.TempDirTest):
    def setUp(self):
        super().setUp()
        self.site = ks.KorvaneSite(self)
        for name in ("chello.exe", "env.exe", "echo.exe"):
            self.site.example(name)
        self.site.copy_into_html(os.path.join(wh.SOURCE_DIR, "tests", "windows", "fixtures", "hello.bat"))
        self.site.write_html("more/path.txt", "x")
        self.server = self.site.start()

    def test_a_mingw_program_runs_with_the_cgi_environment(self):
        self.assertEqual(self.site.get("/chello.exe").body, b"<html><body><h1>Hello from C</h1></body></html>\n")
        response = self.site.get("/env.exe/more/path.txt?a=1&b=%20")
        self.assertEqual(response.status, 200, response.headers)
        variables = dict(line.split("=", 1) for line in response.text().splitlines() if "=" in line)
        self.assertEqual(variables["REQUEST_METHOD"], "GET")
        self.assertEqual(variables["QUERY_STRING"], "a=1&b=%20")
        self.assertEqual(variables["SCRIPT_NAME"], "/env.exe")
        self.assertEqual(variables["PATH_INFO"], "/more/path.txt")
        self.assertEqual(variables["PATH_TRANSLATED"].lower(),
                         wh.windows_path(os.path.join(self.site.html_dir, "more", "path.txt")).lower())
        self.assertEqual(variables["SERVER_PORT"], str(self.site.port))
        self.assertEqual(variables["REMOTE_ADDR"], "127.0.0.1")

    def test_post_bodies_reach_the_program_byte_for_byte(self):
        for body in (b"a=1&b=2", bytes(range(256)) * 300, b"line\r\nend\r\n\x00\x1a\r"):
            with self.subTest(size=len(body)):
                response = self.site.get("/echo.exe", "-H", "Content-Type: application/octet-stream",
                                         *self._body(body))
                self.assertEqual(response.status, 200, response.headers)
                self.assertIn("X-Input-Bytes: %d\r\n" % len(body), response.headers)
                self.assertEqual(response.body, body)

    def _body(self, body):
        path = os.path.join(self.tmp, "body-%d" % len(body))
        with open(path, "wb") as f:
            f.write(body)
        return ("--data-binary", "@" + path)

    def test_a_batch_file_runs_through_the_command_interpreter(self):
        response = self.site.get("/hello.bat?x1")
        self.assertEqual(response.status, 200, response.headers + response.text())
        self.assertEqual(response.content_type, "text/plain")
        line = response.text().strip()
        self.assertTrue(line.startswith("batch GET [x1] in "), line)
        # The program runs in the directory of its file.
        self.assertEqual(line.split(" in ", 1)[1].lower(), wh.windows_path(self.site.html_dir).lower())


class ExtensionsTest(wh.TempDirTest):
    def setUp(self):
        super().setUp()
        self.site = ks.KorvaneSite(self)
        for name in ("hello.dll", "fault.dll", "throw.dll", "echo.dll"):
            self.site.example(name)
        self.site.write_html("garbage.dll", "MZ no module at all")
        self.server = self.site.start()

    def test_extension_dlls_serve_requests(self):
        response = self.site.get("/hello.dll")
        self.assertEqual(response.status, 200, response.headers)
        self.assertIn(b"Hello", response.body)
        path = os.path.join(self.tmp, "body")
        with open(path, "wb") as f:
            f.write(b"x=1\r\n\x00y")
        echoed = self.site.get("/echo.dll", "--data-binary", "@" + path)
        self.assertEqual(echoed.status, 200, echoed.headers)
        self.assertIn(b"x=1\r\n\x00y", echoed.body)

    def test_a_fault_or_exception_in_an_extension_gives_500_and_the_server_goes_on(self):
        for path in ("/fault.dll?before", "/fault.dll?trap", "/throw.dll?before", "/throw.dll?int"):
            with self.subTest(path=path):
                self.assertEqual(self.site.get(path).status, 500)
        answer = self.site.raw(b"GET /fault.dll?after HTTP/1.0\r\n\r\n")
        self.assertEqual(answer, b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\npartial response")
        self.site.wait_for_access('"GET /fault.dll?after HTTP/1.0" 500 16')
        self.assertEqual(self.site.get("/fault.dll?none").body, b"no fault\n")
        self.assertEqual(self.site.get("/throw.dll?none").body, b"no exception\n")
        self.assertEqual(self.site.get("/hello.dll").status, 200)
        events = self.site.event_log()
        self.assertEqual(events.count("ISAPI HttpExtensionProc() caused an exception."), 5, events)
        self.assertEqual(self.site.get("/garbage.dll").status, 500)
        self.site.wait_for_event("Could not load ISAPI DLL ")
        self.assertEqual(ks.stop(self.server), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
