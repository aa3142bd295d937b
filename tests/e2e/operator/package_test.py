"""scripts/package on the machine itself: the Debian package is built from
the tree and checked by lintian (whose whole output is printed), installed
with dpkg -i in the layout of cmake --install, its server started on a
loopback binding with a private hive and its starter page fetched; then it
is upgraded to a rebuilt package with the site and MIME table edited and
kept, removed (programs gone; hive, logs and site kept) and purged (the
package's files gone; the hive under /etc/korvane, which the operator's
korvane-reg wrote, left with a message).

It installs into the real system, so it needs root (CI runs as root), runs
only where no korvane package or /opt/korvane exists, holds a lock against
a second run at the same time, and leaves the machine as it found it: a
hive directory /etc/korvane that existed before is only looked at, one
that did not is made by the test and removed again. A run killed midway
leaves a note in its lock file, and the next run cleans up after it."""
import fcntl
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import korvane_harness as kh  # noqa: E402

BASE = "/opt/korvane"
ETC = "/etc/korvane"
LOCK = "/run/lock/korvane-package-test.lock"
REG = BASE + "/korvane-reg"
WEBSERVER = kh.INSTANCE_KEY + "\\WebServer"


def sanitizer_build():
    cache = kh.read_text(kh.build_path("CMakeCache.txt"))
    return re.search(r"^KORVANE_SANITIZE:BOOL=(ON|TRUE|1)$", cache, re.M) is not None


def package_state():
    """dpkg's status of the package, "" when dpkg does not know it."""
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", "korvane"], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else ""


def dpkg(*args):
    """dpkg with the arguments; waits while another dpkg or apt holds its lock."""
    deadline = time.monotonic() + 300
    while True:
        result = subprocess.run(["dpkg", *args], capture_output=True, text=True, timeout=300,
                                env=dict(os.environ, LC_ALL="C"))
        if result.returncode == 0 or "lock" not in result.stderr or time.monotonic() > deadline:
            return result
        time.sleep(1)


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in names)
    return found


@unittest.skipIf(sanitizer_build(), "the package is built and installed from the plain build's run only")
class PackageTest(kh.TempDirTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root (CI runs as root)")
        # Not followed if it is a link: the directory is writable by everyone.
        self.lock = os.fdopen(os.open(LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600), "r+")
        self.addCleanup(self.lock.close)
        deadline = time.monotonic() + 600
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                self.assertLess(time.monotonic(), deadline, "another run of this test holds " + LOCK)
                time.sleep(1)
        # A run killed before its cleanup left its note in the lock file:
        # undo what it may have left first.
        left = self.lock.read().split()
        if left:
            if "server" in left:
                pid = int(left[left.index("server") + 1])
                try:
                    if os.readlink("/proc/%d/exe" % pid).startswith(BASE + "/korvane"):
                        os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.restore_machine("etc" in left)
        if package_state():
            self.skipTest("a korvane package is on this machine (%s); the test leaves it alone" % package_state())
        if os.path.lexists(BASE):
            self.skipTest(BASE + " exists on this machine; the test leaves it alone")
        self.etc_before = self.snapshot(ETC) if os.path.lexists(ETC) else None
        self.installing = "installing etc" if self.etc_before is None else "installing"
        self.note(self.installing)
        self.addCleanup(self.restore_machine, self.etc_before is None)
        self.hive = os.path.join(self.root, "registry.reg")
        self.package_build = kh.build_path("package")

    def note(self, text):
        self.lock.seek(0)
        self.lock.truncate()
        self.lock.write(text)
        self.lock.flush()
        os.fsync(self.lock.fileno())

    @staticmethod
    def snapshot(directory):
        contents = {}
        for name in sorted(files_below(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                contents[name] = f.read()
        return contents

    def restore_machine(self, etc_is_ours):
        """Purges the package and removes what the run made."""
        if package_state():
            dpkg("--purge", "korvane")
        shutil.rmtree(BASE, ignore_errors=True)
        if etc_is_ours:
            shutil.rmtree(ETC, ignore_errors=True)
        self.note("")

    def build_package(self, output, *options):
        result = subprocess.run([kh.source_path("scripts", "package"), "--build", self.package_build,
                                 "--output", output, *options], capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        deb = result.stdout.strip().splitlines()[-1]
        self.assertTrue(os.path.isfile(deb), result.stdout)
        return deb

    def install(self, deb):
        result = dpkg("-i", deb)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(package_state(), "install ok installed")
        return result.stdout + result.stderr

    def installed_version(self):
        return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "korvane"], capture_output=True,
                              text=True).stdout

    def serve_once(self, path="/"):
        """The installed server on a free loopback port with the private
        hive, whose defaults are those of an installed instance; one GET."""
        port = kh.free_port()
        kh.reg(REG, self.hive, "set", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "/opt")
        kh.reg(REG, self.hive, "set", WEBSERVER, "Bindings", "127.0.0.1:%d" % port)
        server = kh.Server([BASE + "/korvane"], kh.server_environment(self.hive, self.root), port)
        self.note("%s server %d" % (self.installing, server.process.pid))
        self.start(server)
        response = kh.curl(server.url(path))
        self.assertEqual(server.stop(signal.SIGTERM), 0, server.text())
        self.note(self.installing)
        return response

    def check_lintian(self, deb):
        """lintian at every level finds nothing; shown with the overrides,
        only the overridden tags appear."""
        levels = ["--info", "--pedantic", "--display-experimental"]
        fail_on = "--fail-on=error,warning,info,pedantic,experimental"
        for options in ([*levels, fail_on], [*levels, "--show-overrides"]):
            result = subprocess.run(["lintian", *options, deb], capture_output=True, text=True, timeout=300)
            print("\nlintian %s %s (exit %d):\n%s%s" % (" ".join(options), os.path.basename(deb), result.returncode,
                                                     result.stdout, result.stderr))
            tags = re.findall(r"^([A-Z]): korvane: (\S+)", result.stdout, re.M)
            if "--show-overrides" not in options:
                self.assertEqual((result.returncode, tags), (0, []))
        self.assertEqual([tag for tag in tags if tag[0] != "O"], [])
        overrides = kh.read_text(kh.source_path("packaging", "debian", "lintian-overrides"))
        # Each override carries its reason: a comment right above it or above its group.
        explained = set()
        reason = False
        for line in overrides.splitlines():
            if line.startswith("#"):
                reason = True
            elif line.strip():
                self.assertTrue(reason, "an override without a reason: " + line)
                explained.add(line.split()[1])
            else:
                reason = False
        self.assertEqual({name for _, name in tags}, explained)

    def check_installed_layout(self):
        """Every file of cmake --install (manual pages below /usr, compressed)
        is where the install puts it; the text files are the tree's."""
        stage = os.path.join(self.root, "stage")
        result = subprocess.run([os.environ.get("KORVANE_CMAKE", "cmake"), "--install",
                                 os.path.join(self.package_build, "cmake"), "--prefix", "/usr"],
                                env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        staged = files_below(stage)
        for name in ("opt/korvane/korvane", "opt/korvane/korvane-reg", "opt/korvane/include/httpext.h",
                     "opt/korvane/HTML/index.html", "opt/korvane/mimetypes.cfg",
                     "usr/share/man/man1/korvane.1", "usr/share/man/man1/korvane-reg.1"):
            self.assertIn(name, staged)
        for name in staged:
            with open(os.path.join(stage, name), "rb") as f:
                expected = f.read()
            if name.startswith("usr/share/man/"):
                with gzip.open("/" + name + ".gz") as f:
                    self.assertEqual(f.read(), expected, name)
            elif expected.startswith(b"\x7fELF"):
                self.assertTrue(os.access("/" + name, os.X_OK), name)
            else:
                with open("/" + name, "rb") as f:
                    self.assertEqual(f.read(), expected, name)
        return stage

    def test_install_upgrade_remove_purge(self):
        latest = subprocess.run(["dpkg-parsechangelog", "-l", kh.source_path("packaging", "debian", "changelog"),
                                 "-SVersion"], capture_output=True, text=True).stdout.strip()
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        first = self.build_package(os.path.join(self.root, "first"))
        self.assertEqual(os.path.basename(first), "korvane_%s_%s.deb" % (latest, arch))
        self.check_lintian(first)
        depends = subprocess.run(["dpkg-deb", "-f", first, "Depends"], capture_output=True, text=True).stdout
        print("Depends: " + depends)
        for library in ("libc6", "libcrypt1", "libstdc++6"):
            self.assertRegex(depends, r"(^|, )%s \(>= [^)]+\)" % re.escape(library))

        # Installed: the layout of cmake --install, a server that serves the starter page.
        self.install(first)
        self.assertEqual(self.installed_version(), latest)
        stage = self.check_installed_layout()
        page = self.serve_once()
        self.assertEqual((page.status, page.content_type), (200, "text/html"))
        self.assertIn("<h1>Korvane is running</h1>", page.text())
        self.assertIn("Korvane exiting.", kh.read_text(BASE + "/Logs/Korvane.log"))
        self.assertIn('"GET / HTTP/1.1" 200', kh.read_text(BASE + "/Logs/HTTP.LOG"))
        # The operator's hive at its default place, written as the README's
        # Installing section does, by korvane-reg without KORVANE_REGISTRY.
        if self.etc_before is None:
            env = dict(os.environ)
            env.pop("KORVANE_REGISTRY", None)
            subprocess.run([REG, "set", WEBSERVER, "Bindings", "127.0.0.1:8080"], env=env, check=True, timeout=30)
            self.assertTrue(os.path.isfile(ETC + "/registry.reg"))
        etc = self.snapshot(ETC)

        # Upgraded to a rebuilt package: the edited site and MIME table stay.
        with open(BASE + "/HTML/index.html", "w") as f:
            f.write("<h1>The operator's page</h1>\n")
        with open(BASE + "/HTML/read.notes", "w") as f:
            f.write("notes\n")
        table = kh.read_text(BASE + "/mimetypes.cfg")
        with open(BASE + "/mimetypes.cfg", "a") as f:
            f.write("text/x-notes notes\n")
        second = self.build_package(os.path.join(self.root, "second"), "--version", latest + "+rebuild1")
        self.install(second)
        self.assertEqual(self.installed_version(), latest + "+rebuild1")
        with gzip.open("/usr/share/doc/korvane/changelog.Debian.gz", "rt") as f:
            self.assertTrue(f.read().startswith("korvane (%s+rebuild1) " % latest))
        self.assertEqual(kh.read_text(BASE + "/HTML/index.html"), "<h1>The operator's page</h1>\n")
        self.assertEqual(kh.read_text(BASE + "/mimetypes.cfg"), table + "text/x-notes notes\n")
        self.assertIn("The operator's page", self.serve_once().text())
        self.assertEqual(self.serve_once("/read.notes").content_type, "text/x-notes")
        # The table as it was placed again, so the purge shows both cases.
        with open(BASE + "/mimetypes.cfg", "w") as f:
            f.write(table)

        # Removed: the programs go; the hives, logs and site stay.
        result = dpkg("-r", "korvane")
        self.assertEqual(result.returncode, 0, result.stderr)
        print("dpkg -r korvane:\n" + result.stdout + result.stderr)
        self.assertEqual(package_state(), "deinstall ok config-files")
        for name in files_below(stage):
            if not name.startswith("opt/korvane/HTML/") and name != "opt/korvane/mimetypes.cfg":
                self.assertFalse(os.path.exists("/" + name) or os.path.exists("/" + name + ".gz"), name)
        self.assertFalse(os.path.exists("/usr/share/doc/korvane"))
        for kept in (self.hive, BASE + "/Logs/Korvane.log", BASE + "/Logs/HTTP.LOG", BASE + "/HTML/index.html",
                     BASE + "/mimetypes.cfg"):
            self.assertTrue(os.path.isfile(kept), kept)
        self.assertEqual(self.snapshot(ETC), etc)

        # Purged: what the package owns and placed unchanged goes; the
        # server's hive and logs and the operator's page stay, each named.
        result = dpkg("-P", "korvane")
        self.assertEqual(result.returncode, 0, result.stderr)
        print("dpkg -P korvane:\n" + result.stdout + result.stderr)
        self.assertEqual(package_state(), "")
        said = result.stdout + result.stderr
        for made in (ETC, BASE + "/Logs", BASE + "/Temp"):
            self.assertIn("korvane: %s was made by the server or korvane-reg, not by the package; it is left in "
                          "place." % made, said)
        self.assertIn("korvane: %s/HTML/index.html was changed since it was installed; it is left in place."
                      % BASE, said)
        self.assertEqual(self.snapshot(ETC), etc)
        self.assertFalse(os.path.exists(BASE + "/mimetypes.cfg"))
        self.assertTrue(os.path.isfile(BASE + "/Logs/HTTP.LOG"))
        for gone in ("/var/lib/korvane", "/usr/share/korvane", BASE + "/korvane", BASE + "/include"):
            self.assertFalse(os.path.exists(gone), gone)


if __name__ == "__main__":
    kh.require_build()
    unittest.main(verbosity=2)
