"""The end of the Windows session reaches the layer's hidden window in a
program built on it (fixtures/host_app.cpp): WM_ENDSESSION goes to the
handler inside the message loop's wait, and the program does its stopping
work there, since the system may end it as soon as the message returns
(Wine does). `wineboot --end-session` ends every program of the prefix, so
this file runs alone; the session is warmed again after."""
import os
import shutil
import unittest

import wine_harness as wh


class HostEndSessionTest(wh.TempDirTest):
    def test_the_program_stops_inside_wm_endsession(self):
        program = os.path.join(self.tmp, "korvane_session.exe")
        shutil.copy(wh.fixture("host_app.exe"), program)
        log = os.path.join(self.tmp, "korvane_session.log")
        self.addCleanup(wh.prefix().warm, wh.BUILD_DIR)
        with wh.WindowsProgram(program) as running:
            wh.wait_for(lambda: "%d tick" % running.pid in self.read_lines(log), 30, "the window")
            ended = wh.wine("wineboot", "--end-session")
            self.assertEqual(ended.returncode, 0, ended.stdout + ended.stderr)
            running.wait(timeout=30)
        # A shutdown, not a log-off (Wine never sends ENDSESSION_LOGOFF).
        # The system may end the process as soon as the message returns, so
        # the loop's own end ("exit 0") may or may not be written.
        prefix = "%d " % running.pid
        lines = [line[len(prefix):] for line in self.read_lines(log) if line.startswith(prefix)]
        self.assertEqual(len(lines), len(self.read_lines(log)))
        self.assertEqual(lines[:4], ["ready", "tick", "end session wParam=1 lParam=0x0", "stopped"])
        self.assertIn(lines[4:], ([], ["exit 0"]))


if __name__ == "__main__":
    wh.require_build()
    unittest.main(verbosity=2)
