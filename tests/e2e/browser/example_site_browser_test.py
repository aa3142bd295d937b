"""The example site in headless Chromium, driven through chromedriver with
Debian's python3-selenium: the home page renders with its logo and styles,
the static page's images load, the CGI form filled in and submitted by the
browser shows the submitted values, and the extension's page renders.
Screenshots of each page go to BUILD/test-artifacts/."""
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "operator"))
import korvane_harness as kh  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:
    raise SystemExit("%s: install python3-selenium (scripts/install-deps) and run this with /usr/bin/python3"
                     % error)

ARTIFACTS = kh.build_path("test-artifacts")


def find_program(variable, *names):
    path = os.environ.get(variable)
    if path:
        return path
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


class ExampleSiteBrowserTest(kh.TempDirTest):
    def setUp(self):
        super().setUp()
        chromium = find_program("CHROMIUM", "chromium", "chromium-browser")
        driver = find_program("CHROMEDRIVER", "chromedriver")
        if not driver and os.path.exists("/usr/bin/chromedriver"):
            driver = "/usr/bin/chromedriver"
        self.assertIsNotNone(chromium, "chromium is missing: run scripts/install-deps")
        self.assertIsNotNone(driver, "chromedriver is missing: run scripts/install-deps")

        self.port = kh.free_port()
        self.server = self.start(kh.serve_example_site(self.root, self.port))

        options = Options()
        options.binary_location = chromium
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1024,768"):
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=self.root))
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
        self.addCleanup(self.browser.quit)
        self.browser.set_page_load_timeout(30)
        os.makedirs(ARTIFACTS, exist_ok=True)

    def open(self, path):
        self.browser.get(self.server.url(path))
        WebDriverWait(self.browser, 20).until(
            lambda b: b.execute_script("return document.readyState") == "complete")

    def follow(self, link_id):
        """Clicks a link of the current page and waits for the next page."""
        before = self.browser.current_url
        self.browser.find_element(By.ID, link_id).click()
        WebDriverWait(self.browser, 20).until(expected_conditions.url_changes(before))
        WebDriverWait(self.browser, 20).until(
            lambda b: b.execute_script("return document.readyState") == "complete")

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name)
        self.assertTrue(self.browser.save_screenshot(path), path)
        with open(path, "rb") as f:
            size = kh.png_size(f.read())
        self.assertIsNotNone(size, path)
        self.assertGreater(size[0] * size[1], 0, path)

    def assert_images_loaded(self):
        images = self.browser.execute_script(
            "return Array.from(document.images, i => [i.getAttribute('src'), i.complete, i.naturalWidth]);")
        self.assertTrue(images)
        for src, complete, width in images:
            self.assertTrue(complete, src)
            self.assertGreater(width, 0, src + " did not load")
        return [src for src, _, _ in images]

    def header_colour(self):
        return self.browser.execute_script(
            "return getComputedStyle(document.querySelector('header')).backgroundColor;")

    def test_pages_render_and_the_form_posts_through_the_browser(self):
        self.open("/")
        self.assertEqual(self.browser.title, "Korvane example site")
        self.assertEqual(self.assert_images_loaded(), ["/images/logo.svg"])
        self.assertEqual(self.header_colour(), "rgb(19, 53, 92)")  # the stylesheet applied
        self.screenshot("example-site.png")

        self.follow("static-link")
        self.assertEqual(self.browser.title, "Static page")
        self.assertEqual(sorted(self.assert_images_loaded()),
                         ["/images/logo.svg", "/images/request.svg", "/images/tiles.png"])
        self.screenshot("static-page.png")

        self.open("/")
        self.follow("form-link")
        self.browser.find_element(By.ID, "name").send_keys("Ada <Lovelace> & co")
        Select(self.browser.find_element(By.ID, "colour")).select_by_visible_text("violet")
        self.browser.find_element(By.ID, "message").send_keys("Grüße, 1 + 1 = 2")
        self.follow("submit")
        self.assertTrue(self.browser.current_url.endswith("/form.exe"), self.browser.current_url)
        self.assertIn("Method: POST", self.browser.find_element(By.TAG_NAME, "body").text)
        rows = {row.find_element(By.TAG_NAME, "th").text: row.find_element(By.TAG_NAME, "td").text
                for row in self.browser.find_elements(By.TAG_NAME, "tr")}
        self.assertEqual(rows, {"name": "Ada <Lovelace> & co", "colour": "violet", "message": "Grüße, 1 + 1 = 2"})
        self.screenshot("form-result.png")

        self.open("/")
        self.follow("extension-link")
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text, "Hello from an extension")
        self.screenshot("extension-page.png")

        self.browser.quit()  # its connections end before the server stops
        self.assertEqual(self.server.stop(signal.SIGINT), 0, self.server.text())
        logged = kh.access_log_lines(os.path.join(self.root, "site", "korvane", "Logs"))
        requests = [kh.COMMON_LOG_LINE.match(line).group(4, 5) for line in logged]
        self.assertIn(("POST /form.exe HTTP/1.1", "200"), requests)
        self.assertIn(("GET /hello.dll HTTP/1.1", "200"), requests)


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
