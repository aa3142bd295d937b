"""What every server in the benchmark shares: a free loopback port, a start
pinned to the servers' processors, a stop by process id."""
import os
import signal
import subprocess
import time

from common import cpulist, free_port, wait_port


class Server:
    name = ""

    def __init__(self, work, html, cpus):
        self.work, self.html, self.cpus = work, html, cpus
        self.port = free_port()
        self.proc = None
        self.log = open(os.path.join(work, f"{self.name}.out"), "w")

    def command(self):
        raise NotImplementedError

    def env(self):
        return dict(os.environ)

    def start(self):
        cmd = ["taskset", "-c", cpulist(self.cpus)] + self.command()
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT,
                                     env=self.env(), cwd=self.work, start_new_session=True)
        if not wait_port(self.port, self.proc):
            raise RuntimeError(f"{self.name} did not start; see {self.log.name}")
        time.sleep(0.3)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=40)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def unsupported(self, row):
        """Why this server cannot serve the row, or None when it can."""
        if row.kind == "extension":
            return "extension modules of this interface are Korvane's own"
        return None

    def write_config(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path


def as_root():
    return os.geteuid() == 0
