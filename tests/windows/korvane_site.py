"""The real korvane.exe under Wine with a site of its own, for the tests that
talk to it from Linux over loopback.

Each site is an instance of its own (`-p<instance>`): its settings under
HKLM\\SOFTWARE\\Mirevant\\<instance> in the build's prefix, written in one
`regedit /S`, and its directories under a fresh Linux directory, which the
server sees through Wine's drive Z:. The key is deleted afterwards, so tests
that run at the same time never see each other's settings.
"""
import itertools
import os
import shutil
import sys
import time

import wine_harness as wh

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "operator"))
import korvane_harness as kh  # noqa: E402  (curl, free ports, the listening table)

_serial = itertools.count(1)


def _reg_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def _reg_data(value):
    if isinstance(value, int):
        return "dword:%08x" % value
    return _reg_text(value)


def instance_key(instance, subkey=""):
    key = "HKLM\\SOFTWARE\\Mirevant\\" + instance
    return key + ("\\" + subkey if subkey else "")


class KorvaneSite:
    """A temporary site and its instance's settings.

    settings: {"WebServer": {"Auth": "-user:pw", ...}, "General": {...}};
    text values as REG_SZ, ints as REG_DWORD. Directories and the binding
    (127.0.0.1 and a free port) are filled in unless given."""

    def __init__(self, test, settings=None, binding_host="127.0.0.1"):
        self.test = test
        self.instance = "kw%d_%d" % (os.getpid(), next(_serial))
        self.root = os.path.join(test.tmp, self.instance)
        self.base_dir = os.path.join(self.root, "base")
        self.html_dir = os.path.join(self.base_dir, "HTML")
        self.log_dir = os.path.join(self.base_dir, "Logs")
        self.temp_dir = os.path.join(self.base_dir, "Temp")
        for directory in (self.html_dir, self.log_dir, self.temp_dir):
            os.makedirs(directory)
        shutil.copy(os.path.join(wh.SOURCE_DIR, "resources", "mimetypes.cfg"), self.base_dir)
        self.port = kh.free_port()
        values = {
            "Directories": {"BaseDir": wh.windows_path(self.base_dir), "HtmlDir": wh.windows_path(self.html_dir),
                            "LogDir": wh.windows_path(self.log_dir), "TempDir": wh.windows_path(self.temp_dir)},
            "WebServer": {"Bindings": "%s:%d" % (binding_host, self.port), "RunAsService": 0},
        }
        for subkey, entries in (settings or {}).items():
            values.setdefault(subkey, {}).update(entries)
        self.write_settings(values)
        test.addCleanup(wh.reg_delete, instance_key(self.instance))

    def write_settings(self, values):
        lines = ["Windows Registry Editor Version 5.00", ""]
        for subkey, entries in values.items():
            lines.append("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirevant\\%s\\%s]" % (self.instance, subkey))
            lines.extend("%s=%s" % (_reg_text(name), _reg_data(value)) for name, value in entries.items())
            lines.append("")
        path = os.path.join(self.root, "settings.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("\r\n".join(lines) + "\r\n")
        result = wh.wine("regedit", "/S", wh.windows_path(path))
        if result.returncode != 0:
            raise AssertionError("regedit /S failed: %s%s" % (result.stdout, result.stderr))

    def write_html(self, relative, content):
        path = os.path.join(self.html_dir, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

    def copy_into_html(self, source, relative=None):
        target = os.path.join(self.html_dir, relative or os.path.basename(source))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(source, target)
        return target

    def example(self, name):
        """A program or extension the build made in examples/."""
        return self.copy_into_html(os.path.join(wh.BUILD_DIR, "examples", name))

    def start(self, *args):
        """korvane.exe for this instance, once it listens; stopped at cleanup."""
        server = wh.WindowsProgram(os.path.join(wh.BUILD_DIR, "korvane.exe"), "-p" + self.instance, *args)
        self.test.addCleanup(server.__exit__)
        wh.wait_for(lambda: self.port in kh.listening_ports() or not server.running(), 60,
                    "korvane.exe to listen on port %d" % self.port)
        if not server.running():
            raise AssertionError("korvane.exe ended with %s before it listened: %s\n%s"
                                 % (server.wait(), server.output(), self.event_log()))
        return server

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def get(self, path, *options):
        return kh.curl(self.url(path), *options)

    def raw(self, request):
        """Sends request bytes as they are; everything the server answers."""
        import socket
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(request)
            return kh.read_to_end(s)

    def event_log(self):
        return kh.read_text(os.path.join(self.log_dir, "Korvane.log"))

    def access_log(self):
        return kh.access_log_lines(self.log_dir)

    def wait_for_access(self, text, timeout=20):
        """The access-log line holding text (a connection writes it after its
        client saw the close)."""
        return wh.wait_for(lambda: next((l for l in self.access_log() if text in l), None), timeout,
                           "an access-log line with %r" % text)

    def wait_for_event(self, text, timeout=20):
        return wh.wait_for(lambda: next((l for l in self.event_log().splitlines() if text in l), None), timeout,
                           "an event-log line with %r" % text)

    def value(self, subkey, name):
        """(type, data) of one of the instance's values as `reg query` shows it."""
        return wh.reg_query(instance_key(self.instance, subkey), name)


def stop(server, timeout=30):
    """WM_CLOSE through taskkill; the exit code."""
    result = server.close()
    if result.returncode != 0:
        raise AssertionError("taskkill failed: %s%s" % (result.stdout, result.stderr))
    deadline = time.monotonic() + timeout
    while server.running() and time.monotonic() < deadline:
        time.sleep(0.05)
    return server.wait(timeout=5)
