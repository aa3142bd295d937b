"""The README's first command, without its install and build steps:
scripts/run-example lays the example site out with its own hive and serves
it with the built server on a free port; curl fetches every page, posts the
CGI form and calls the extension; SIGINT (Ctrl-C) stops it cleanly."""
import html.parser
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import korvane_harness as kh  # noqa: E402


class PageLinks(html.parser.HTMLParser):
    """The links, images, stylesheets and forms of one page."""

    def __init__(self):
        super().__init__()
        self.links, self.images, self.styles, self.forms, self.fields = [], [], [], [], []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a":
            self.links.append(a.get("href"))
        elif tag == "img":
            self.images.append(a.get("src"))
        elif tag == "link" and a.get("rel") == "stylesheet":
            self.styles.append(a.get("href"))
        elif tag == "form":
            self.forms.append((a.get("method", "").upper(), a.get("action")))
        elif tag in ("input", "select", "textarea"):
            self.fields.append(a.get("name"))


def parse(response):
    page = PageLinks()
    page.feed(response.text())
    return page


CONTENT_TYPES = {".svg": "image/svg+xml", ".png": "image/png", ".css": "text/css", ".html": "text/html"}


class ExampleSiteTest(kh.TempDirTest):
    def serve(self, port):
        return self.start(kh.serve_example_site(self.root, port))

    def fetch_assets(self, page):
        """Every image and stylesheet of a page: 200 with its content type."""
        for path in page.images + page.styles:
            response = kh.curl(self.server.url(path))
            self.assertEqual(response.status, 200, path)
            self.assertEqual(response.content_type, CONTENT_TYPES[os.path.splitext(path)[1]], path)
            if path.endswith(".png"):
                size = kh.png_size(response.body)
                self.assertIsNotNone(size, path + " is no PNG")
                self.assertGreater(size[0] * size[1], 0, path)
            if path.endswith(".svg"):
                self.assertIn(b"<svg", response.body, path)

    def test_serves_every_page_the_home_page_links_and_stops_on_ctrl_c(self):
        port = kh.free_port()
        self.server = self.serve(port)
        site = os.path.join(self.root, "site")
        self.assertIn("http://127.0.0.1:%d/" % port, self.server.text())

        home = kh.curl(self.server.url("/"))
        self.assertEqual((home.status, home.content_type), (200, "text/html"))
        links = parse(home)
        self.assertEqual(links.links, ["/static.html", "/form.html", "/hello.dll"])
        self.assertIn("/images/logo.svg", links.images)
        self.fetch_assets(links)

        static = kh.curl(self.server.url("/static.html"))
        self.assertEqual(static.status, 200)
        static_links = parse(static)
        self.assertIn("/images/tiles.png", static_links.images)
        self.assertIn("/images/request.svg", static_links.images)
        self.fetch_assets(static_links)

        form = parse(kh.curl(self.server.url("/form.html")))
        self.assertEqual(form.forms, [("POST", "/form.exe")])
        self.assertEqual(form.fields, ["name", "colour", "message"])

        posted = kh.curl(self.server.url("/form.exe"),
                         "--data-urlencode", "name=Ada <b>Lovelace</b>",
                         "--data-urlencode", "colour=amber",
                         "--data-urlencode", "message=line one & two, Grüße")
        self.assertEqual(posted.status, 200)
        self.assertTrue(posted.content_type.startswith("text/html"), posted.content_type)
        text = posted.text()
        self.assertIn("Method: POST", text)
        self.assertIn("<th>name</th><td>Ada &lt;b&gt;Lovelace&lt;/b&gt;</td>", text)
        self.assertIn("<th>colour</th><td>amber</td>", text)
        self.assertIn("<th>message</th><td>line one &amp; two, Grüße</td>", text)
        self.assertNotIn("<b>", text)

        extension = kh.curl(self.server.url("/hello.dll"))
        self.assertEqual((extension.status, extension.content_type), (200, "text/html"))
        self.assertIn(b"<h1>Hello from an extension</h1>", extension.body)

        self.assertEqual(self.server.stop(signal.SIGINT), 0, self.server.text())
        logs = os.path.join(site, "korvane", "Logs")
        event_lines = [line for line in kh.read_text(os.path.join(logs, "Korvane.log")).split("\r\n") if line]
        bodies = [line[26:] for line in event_lines]  # past the time stamp and its blank
        self.assertEqual(bodies[-4:], ["Korvane received shutdown notice.", "Shutting down ISAPI DLL(s)...",
                                       "Korvane exiting.", "-----   Log file stopping ---"])

        requests = []
        for line in kh.access_log_lines(logs):
            match = kh.COMMON_LOG_LINE.match(line)
            self.assertIsNotNone(match, line)
            requests.append((match.group(4).rsplit(" ", 1)[0], int(match.group(5))))
        self.assertIn(("POST /form.exe", 200), requests)
        self.assertIn(("GET /hello.dll", 200), requests)
        self.assertEqual(requests[0], ("GET /", 200))
        self.assertEqual({status for _, status in requests}, {200})
        # The two pages with their assets, the form page, the POST and the extension.
        made = 2 + len(links.images + links.styles) + len(static_links.images + static_links.styles) + 3
        self.assertEqual(len(requests), made, requests)

    def test_running_it_again_keeps_what_the_operator_changed(self):
        port = kh.free_port()
        self.server = self.serve(port)
        self.assertEqual(self.server.stop(), 0)
        hive = os.path.join(self.root, "site", "registry.reg")
        tool = kh.build_path("tools", "korvane-reg")
        kh.reg(tool, hive, "set", kh.INSTANCE_KEY + "\\WebServer", "DefHtmlFile", "static.html")

        self.server = self.serve(port)
        page = kh.curl(self.server.url("/"))
        self.assertEqual(page.status, 200)
        self.assertIn("<h1>A static page</h1>", page.text())
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(kh.reg(tool, hive, "get", kh.INSTANCE_KEY + "\\WebServer", "DefHtmlFile"), "static.html")


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
