"""Ctrl+C on the console reaches the message queue as WM_CLOSE once the
queue takes the stop requests, and is ignored before (the server is still
starting then). The gtest needs a console, which a program has when it runs
on a terminal: here a pseudo-terminal, since under ctest it has none."""
import os
import pty
import select
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

import wine_harness as wh


def run_on_terminal(args, timeout=120):
    """Runs a Windows program with a pseudo-terminal as its console: (exit
    status, what it wrote, terminal escapes and all)."""
    wh.ensure_session()
    master, slave = pty.openpty()
    process = subprocess.Popen(["wine", *args], stdin=slave, stdout=slave, stderr=slave, env=wh.environment())
    os.close(slave)
    output = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal closed with the program
                    break
                if not chunk:
                    break
                output += chunk
            elif process.poll() is not None:
                break
        return process.wait(timeout=max(1, deadline - time.monotonic())), output.decode("utf-8", "replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


class ConsoleTest(wh.TempDirTest):
    def test_ctrl_c_becomes_a_close_once_the_queue_takes_it(self):
        program = os.path.join(wh.BUILD_DIR, "test_win32_message_queue.exe")
        # The terminal's output is full of cursor moves: the result is read
        # from gtest's report instead.
        report = os.path.join(self.tmp, "report.xml")
        status, output = run_on_terminal([program, "--gtest_filter=MessageQueue.CtrlC*",
                                          "--gtest_output=xml:" + wh.windows_path(report)])
        self.assertEqual(status, 0, output)
        cases = ElementTree.parse(report).getroot().findall(".//testcase")
        self.assertEqual([case.get("name") for case in cases], ["CtrlCIsHeldUntilTakenThenBecomesAClose"])
        self.assertEqual(cases[0].get("result"), "completed")
        self.assertEqual([child.tag for child in cases[0]], [], "failed or skipped")


if __name__ == "__main__":
    wh.require_build()
    unittest.main(verbosity=2)
