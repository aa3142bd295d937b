"""Korvane from the release build, with its own hive at the default log level."""
import os
import shutil
import subprocess

from bench_site import PASSWORD, USER
from servers.server import Server

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Korvane(Server):
    name = "korvane"

    def __init__(self, work, html, cpus, build, protected=False):
        self.build = build
        self.protected = protected
        if protected:
            self.name = "korvane-auth"
        super().__init__(work, html, cpus)
        self.hive = os.path.join(work, f"{self.name}.reg")
        self.base = os.path.join(work, self.name)
        os.makedirs(os.path.join(self.base, "Logs"), exist_ok=True)
        shutil.copy(os.path.join(ROOT, "resources", "mimetypes.cfg"), self.base)
        self.set("Directories", "BaseDir", self.base)
        self.set("Directories", "HtmlDir", html)
        self.set("Directories", "LogDir", os.path.join(self.base, "Logs"))
        self.set("Directories", "TempDir", os.path.join(self.base, "Temp"))
        self.set("WebServer", "Bindings", f"127.0.0.1:{self.port}")
        self.set_dword("WebServer", "LogLevel", 2)
        if protected:
            # Clients on 127.0.0.1 would pass without credentials otherwise.
            self.set_dword("WebServer", "LocalAuth", 1)
            self.set("WebServer", "Auth", f"-{USER}:{PASSWORD}")

    def reg(self, *args):
        subprocess.run([os.path.join(self.build, "tools", "korvane-reg"), "--hive", self.hive] + list(args),
                       check=True, capture_output=True)

    def set(self, sub, name, value):
        self.reg("set", f"SOFTWARE\\Mirevant\\korvane\\{sub}", name, value)

    def set_dword(self, sub, name, value):
        self.reg("set-dword", f"SOFTWARE\\Mirevant\\korvane\\{sub}", name, str(value))

    def env(self):
        env = dict(os.environ)
        env["KORVANE_REGISTRY"] = self.hive
        return env

    def command(self):
        return [os.path.join(self.build, "korvane")]

    def url(self, path):
        # The protected instance guards its whole site.
        return super().url(path.replace("/auth/", "/") if self.protected else path)

    def unsupported(self, row):
        return None
