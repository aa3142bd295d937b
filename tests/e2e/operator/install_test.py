"""`cmake --install` into a staging directory: the layout the README
describes, an installed server that serves the starter page, the README's
settings table against what a first start provisions, and the README's CGI
and extension examples built and run against the installed files."""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import korvane_harness as kh  # noqa: E402

PREFIX = os.environ.get("KORVANE_PREFIX_DIR", "/opt/korvane")
MANDIR = os.environ.get("KORVANE_INSTALL_MANDIR", "/usr/local/share/man")


def readme_section(title):
    text = kh.read_text(kh.source_path("README.md"))
    start = text.index("\n## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def code_blocks(section, language):
    return re.findall(r"```" + language + r"\n(.*?)```", section, re.S)


def readme_settings():
    """(subkey, value, type, default) of every row of the settings table."""
    rows = []
    for line in readme_section("Settings").splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 6 and cells[0].startswith("`") and cells[1].startswith("`"):
            rows.append((cells[0].strip("`"), cells[1].strip("`"), cells[2], cells[3].strip("`")))
    return rows


class InstallTest(kh.TempDirTest):
    def setUp(self):
        super().setUp()
        self.stage = os.path.join(self.root, "stage")
        self.install()
        self.base = self.stage + PREFIX
        self.hive = os.path.join(self.root, "registry.reg")
        self.tool = os.path.join(self.base, "korvane-reg")

    def install(self):
        cmake = os.environ.get("KORVANE_CMAKE", "cmake")
        result = subprocess.run([cmake, "--install", kh.BUILD_DIR], env=dict(os.environ, DESTDIR=self.stage),
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def start_installed(self):
        """The installed server with a hive whose ProgramFilesDir is the
        staged parent of the base directory, on a free port."""
        port = kh.free_port()
        kh.reg(self.tool, self.hive, "set", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
               os.path.dirname(self.base))
        kh.reg(self.tool, self.hive, "set", kh.INSTANCE_KEY + "\\WebServer", "Bindings", "127.0.0.1:%d" % port)
        env = kh.server_environment(self.hive, self.root)
        return self.start(kh.Server([os.path.join(self.base, "korvane")], env, port))

    def test_layout_is_the_one_the_readme_describes(self):
        for name in ("korvane", "korvane-reg"):
            mode = os.stat(os.path.join(self.base, name)).st_mode
            self.assertTrue(stat.S_ISREG(mode) and mode & stat.S_IXUSR, name)
        same = {"mimetypes.cfg": "resources/mimetypes.cfg", "include/httpext.h": "sdk/httpext.h",
                "HTML/index.html": "resources/starter/index.html"}
        for installed, source in same.items():
            with open(os.path.join(self.base, installed), "rb") as a, open(kh.source_path(source), "rb") as b:
                self.assertEqual(a.read(), b.read(), installed)
        layout = readme_section("Installing")
        for installed in ("korvane", "korvane-reg", "mimetypes.cfg", "include/httpext.h", "HTML/index.html"):
            self.assertIn(PREFIX + "/" + installed, layout)
        for page in ("korvane.1", "korvane-reg.1"):
            path = self.stage + os.path.join(MANDIR, "man1", page)
            self.assertTrue(os.path.isfile(path), path)
            if shutil.which("man"):
                # The page renders, and groff finds nothing to warn about.
                result = subprocess.run(["man", "--warnings", "-l", "-P", "cat", path], capture_output=True,
                                        text=True, timeout=60, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "", page)
                self.assertIn("NAME", result.stdout)

    def test_installed_server_serves_the_starter_page_and_provisions_the_readme_defaults(self):
        server = self.start_installed()
        page = kh.curl(server.url("/"))
        self.assertEqual((page.status, page.content_type), (200, "text/html"))
        self.assertIn("<h1>Korvane is running</h1>", page.text())
        self.assertEqual(server.stop(signal.SIGTERM), 0, server.text())
        self.assertIn("Korvane exiting.", kh.read_text(os.path.join(self.base, "Logs", "Korvane.log")))

        rows = readme_settings()
        self.assertEqual(len(rows), 12, rows)
        program_files = os.path.dirname(self.base)
        for subkey, name, kind, default in rows:
            if name == "Bindings":
                continue  # the test sets its own; *:80 would need port 80
            expected = "" if default == "empty" else default
            if expected.startswith("/opt/"):
                expected = program_files + expected[len("/opt"):]
            expected = expected.replace("<instance>", "korvane")
            listed = kh.reg(self.tool, self.hive, "list", kh.INSTANCE_KEY + "\\" + subkey).splitlines()
            entry = [line.split("\t") for line in listed if line.split("\t")[0] == name]
            self.assertEqual(len(entry), 1, (subkey, name, listed))
            self.assertEqual(entry[0][1], "REG_SZ" if kind == "text" else "REG_DWORD", name)
            self.assertEqual(entry[0][2], expected, name)

    def test_readme_cgi_and_extension_examples_work_against_the_installed_header(self):
        html = os.path.join(self.base, "HTML")
        script = code_blocks(readme_section("CGI programs"), "sh")[0]
        with open(os.path.join(html, "hello.exe"), "w") as f:
            f.write(script)
        os.chmod(os.path.join(html, "hello.exe"), 0o755)

        section = readme_section("Extensions")
        source = code_blocks(section, "c")[0]
        build = [b for b in code_blocks(section, "sh") if b.startswith("cc ")][0].split()
        work = os.path.join(self.root, "extension")
        os.makedirs(work)
        with open(os.path.join(work, [arg for arg in build if arg.endswith(".c")][0]), "w") as f:
            f.write(source)
        # The README's command, with the staged base directory and warnings as errors.
        build = ["-I" + self.base + arg[len("-I" + PREFIX):] if arg.startswith("-I" + PREFIX) else arg
                 for arg in build]
        self.assertIn("-I" + self.base + "/include", build)
        build[1:1] = ["-Wall", "-Wextra", "-Werror"]
        result = subprocess.run(build, cwd=work, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, " ".join(build) + "\n" + result.stderr)
        dll = build[build.index("-o") + 1]
        shutil.copy(os.path.join(work, dll), os.path.join(html, dll))

        server = self.start_installed()
        cgi = kh.curl(server.url("/hello.exe?x=1"))
        self.assertEqual((cgi.status, cgi.content_type), (200, "text/plain"))
        self.assertEqual(cgi.text(), "Hello from /hello.exe, query: x=1\n")
        extension = kh.curl(server.url("/" + dll + "?x=1"))
        self.assertEqual((extension.status, extension.content_type), (200, "text/plain"))
        self.assertEqual(extension.text(), "Hello 127.0.0.1, your query was 'x=1'.\n")
        self.assertEqual(server.stop(), 0, server.text())

    def test_installing_again_keeps_the_site_and_the_mime_table(self):
        page = os.path.join(self.base, "HTML", "index.html")
        table = os.path.join(self.base, "mimetypes.cfg")
        with open(page, "w") as f:
            f.write("<p>the operator's site</p>\n")
        with open(table, "a") as f:
            f.write("text/x-notes notes\n")
        os.remove(os.path.join(self.base, "include", "httpext.h"))
        output = self.install()
        self.assertEqual(kh.read_text(page), "<p>the operator's site</p>\n")
        self.assertTrue(kh.read_text(table).endswith("text/x-notes notes\n"))
        self.assertIn("Kept: " + page, output)
        self.assertTrue(os.path.isfile(os.path.join(self.base, "include", "httpext.h")))

    def test_help_and_version_print_and_exit_without_touching_the_hive(self):
        usage = self.check_alone("--help")
        for option in ("-p", "-u", "--help", "--version"):
            self.assertIn(option, usage)
        man = kh.read_text(kh.source_path("man", "korvane.1"))
        for option in ("\\-p", "\\-u", "\\-\\-help", "\\-\\-version"):
            self.assertIn(option, man)
        self.assertRegex(self.check_alone("--version"), r"^korvane \d+\.\d+\.\d+\S*\n$")

    def check_alone(self, option):
        env = kh.server_environment(self.hive, self.root)
        result = subprocess.run([os.path.join(self.base, "korvane"), option], env=env, capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(self.hive), option + " wrote the hive")
        return result.stdout


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
