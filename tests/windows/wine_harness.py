"""Windows programs under Wine, driven from Linux by the Windows tests.

Programs run in the build's own prefix (scripts/wine-prefix): started
through the launcher fixture, which tells their Windows process id; stopped
with `taskkill /pid` (WM_CLOSE to their windows) or `taskkill /f /pid`; the
registry through `reg`, services through `sc`.

CTest passes KORVANE_SOURCE_DIR, KORVANE_BUILD_DIR (the cross build) and
KORVANE_WIN32_FIXTURES. Only the standard library is used, so Debian's
/usr/bin/python3 runs it.
"""
import importlib.machinery
import os
import re
import shutil
import subprocess
import tempfile
import time
import types
import unittest

SOURCE_DIR = os.environ.get("KORVANE_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("KORVANE_BUILD_DIR", "")
FIXTURES_DIR = os.environ.get("KORVANE_WIN32_FIXTURES", "")


def require_build():
    """Fails the test run early when CTest did not say where things are."""
    for name, path in (("KORVANE_SOURCE_DIR", SOURCE_DIR), ("KORVANE_BUILD_DIR", BUILD_DIR),
                       ("KORVANE_WIN32_FIXTURES", FIXTURES_DIR)):
        if not path or not os.path.isdir(path):
            raise SystemExit("%s must name a directory (run these tests through ctest)" % name)


def _load_prefix_script():
    # The script has no .py name, so it is loaded by its path.
    path = os.path.join(SOURCE_DIR, "scripts", "wine-prefix")
    module = types.ModuleType("wine_prefix")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("wine_prefix", path).exec_module(module)
    return module


_prefix = None


def prefix():
    """scripts/wine-prefix as a module."""
    global _prefix
    if _prefix is None:
        require_build()
        _prefix = _load_prefix_script()
    return _prefix


def ensure_session():
    """The prefix exists and a warmed session runs (started here if need be)."""
    prefix().ensure_session(BUILD_DIR, persist=prefix().LINGER_SECONDS)


def environment(extra=None):
    """The environment of a Windows program: the prefix's, plus extra.
    Wine hands the whole of it to the program (and adds variables of its own)."""
    env = prefix().environment(BUILD_DIR)
    env.update(extra or {})
    return env


def fixture(name):
    return os.path.join(FIXTURES_DIR, name)


def windows_path(path):
    """The Windows name of a Linux path: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, env=None, timeout=60):
    """Runs a Windows program to its end: CompletedProcess with text output.
    The session is warmed first, so reading its output to the end never waits
    for Wine's own processes."""
    ensure_session()
    return subprocess.run(["wine", *args], env=environment(env), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace", timeout=timeout)


def wait_for(condition, timeout, what, interval=0.02):
    """Polls condition() until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def _read_number(path):
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return int(text) if text.strip() else None


class WindowsProgram:
    """A Windows program running under Wine, started with the launcher.

    program is a Linux path (given to Windows as Z:\\...) or a name Windows
    finds (cmd.exe). env adds to the prefix's environment. Output (standard
    output and error together) goes to a file, never to a pipe, so nothing
    that the program leaves running can hold up a reader."""

    def __init__(self, program, *args, env=None, cwd=None, start_timeout=30):
        ensure_session()
        self.state_dir = tempfile.mkdtemp(prefix="korvane-win-")
        self.output_path = os.path.join(self.state_dir, "output")
        if os.path.isabs(program):
            program = windows_path(program)
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen(
                ["wine", fixture("launch.exe"), windows_path(self.state_dir), program, *args],
                env=environment(env), cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT)
        self.pid = wait_for(self._pid_or_failure, start_timeout, "the launcher to tell the pid")
        if self.pid < 0:
            output = self.output()
            shutil.rmtree(self.state_dir, ignore_errors=True)
            raise AssertionError("the launcher ended with %s before the program ran: %s"
                                 % (self.process.returncode, output))

    def _pid_or_failure(self):
        pid = _read_number(os.path.join(self.state_dir, "pid"))
        if pid is not None:
            return pid
        return -1 if self.process.poll() is not None else None

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None

    def close(self):
        """WM_CLOSE to the program's top-level windows (`taskkill /pid`)."""
        return wine("taskkill", "/pid", str(self.pid))

    def terminate(self):
        """Ends the program at once (`taskkill /f /pid`, TerminateProcess)."""
        return wine("taskkill", "/f", "/pid", str(self.pid))

    def wait(self, timeout=30):
        """Waits for the program's end; its whole 32-bit exit code."""
        self.process.wait(timeout)
        code = _read_number(os.path.join(self.state_dir, "exit"))
        if code is None:
            raise AssertionError("the launcher ended with %s without the program's exit code: %s"
                                 % (self.process.returncode, self.output()))
        return code

    def stop(self):
        """Makes sure the program is gone: WM_CLOSE, then termination."""
        if self.running():
            self.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.state_dir, ignore_errors=True)


# --- Registry ----------------------------------------------------------------

def reg_add(key, name, kind, data):
    """Sets a value (kind REG_SZ, REG_DWORD, ...); data as `reg add /d` takes it."""
    result = wine("reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f")
    if result.returncode != 0:
        raise AssertionError("reg add %s %s failed: %s%s" % (key, name, result.stdout, result.stderr))


def reg_delete(key, name=None):
    """Deletes a value, or the whole key when name is None; False when it was not there."""
    args = ["reg", "delete", key] + (["/v", name] if name is not None else []) + ["/f"]
    return wine(*args).returncode == 0


def reg_query(key, name):
    """(type, data) of a value as `reg query` shows it, or None when it is missing.
    A REG_DWORD comes back as an int. `reg query` writes in the OEM code page,
    so it shows non-ASCII text as '?': read such values with export_key."""
    result = wine("reg", "query", key, "/v", name)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        # "    Name    REG_SZ    data": four blanks apart, data may be empty.
        fields = line.strip().split("    ", 2)
        if len(fields) >= 2 and fields[0].lower() == name.lower() and fields[1].startswith("REG_"):
            data = fields[2] if len(fields) == 3 else ""
            return fields[1], int(data, 16) if fields[1] == "REG_DWORD" else data
    raise AssertionError("no value %s in the output of reg query: %r" % (name, result.stdout))


_EXPORTED_VALUE = re.compile(r'^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-fA-F]{8})|(.*))$')


def _unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


_ROOT_KEYS = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER", "HKCR": "HKEY_CLASSES_ROOT",
              "HKU": "HKEY_USERS", "HKCC": "HKEY_CURRENT_CONFIG"}


def _full_key(key):
    root, _, rest = key.partition("\\")
    return _ROOT_KEYS.get(root.upper(), root) + ("\\" + rest if rest else "")


def export_key(key):
    """Every value of one key, exactly, from `regedit /E` (UTF-16): a dict
    name -> ("REG_SZ", text) | ("REG_DWORD", int) | ("other", raw text)."""
    with tempfile.TemporaryDirectory(prefix="korvane-reg-") as directory:
        path = os.path.join(directory, "export.reg")
        result = wine("regedit", "/E", windows_path(path), _full_key(key))
        if result.returncode != 0 or not os.path.exists(path):
            raise AssertionError("regedit /E %s failed: %s%s" % (key, result.stdout, result.stderr))
        with open(path, encoding="utf-16") as f:
            lines = f.read().splitlines()
    values = {}
    header = "[%s]" % _full_key(key).lower()
    inside = False
    for line in lines:
        if line.startswith("["):
            inside = line.lower() == header
            continue
        match = _EXPORTED_VALUE.match(line) if inside else None
        if not match:
            continue
        name, text, dword, other = match.groups()
        if text is not None:
            values[_unescape(name)] = ("REG_SZ", _unescape(text))
        elif dword is not None:
            values[_unescape(name)] = ("REG_DWORD", int(dword, 16))
        else:
            values[_unescape(name)] = ("other", other)
    return values


# --- Services ------------------------------------------------------------------

def sc(*args):
    return wine("sc", *args)


def create_service(name, command_line):
    """A demand-start service of its own process running command_line."""
    result = sc("create", name, "binPath=", command_line, "start=", "demand")
    if result.returncode != 0:
        raise AssertionError("sc create %s failed: %s%s" % (name, result.stdout, result.stderr))


def service_state(name):
    """The state `sc query` shows ("RUNNING", "STOPPED", ...), None when there is no such service."""
    result = sc("query", name)
    match = re.search(r"STATE\s*:\s*\d+\s+(\w+)", result.stdout)
    return match.group(1) if result.returncode == 0 and match else None


def wait_for_service_state(name, state, timeout=30):
    wait_for(lambda: service_state(name) == state, timeout, "service %s to be %s" % (name, state))


class TempDirTest(unittest.TestCase):
    """A test with its own temporary directory, removed afterwards."""

    def setUp(self):
        require_build()
        self.tmp = tempfile.mkdtemp(prefix="korvane-windows-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def read_lines(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []
