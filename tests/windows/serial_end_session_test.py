"""The end of the Windows session reaches a hidden top-level window: first
WM_QUERYENDSESSION, then WM_ENDSESSION with wParam TRUE, after which the
program is ended (Windows may end it any time after WM_ENDSESSION returns,
so a program does its last work inside that message).

`wineboot --end-session` ends the session for every program in the
prefix, so CTest runs this file alone; the session is warmed again after."""
import os
import unittest

import wine_harness as wh


class EndSessionTest(wh.TempDirTest):
    def test_a_hidden_window_hears_of_the_end_of_the_session(self):
        log = os.path.join(self.tmp, "window.log")
        self.addCleanup(wh.prefix().warm, wh.BUILD_DIR)
        with wh.WindowsProgram(wh.fixture("window_app.exe"), wh.windows_path(log)) as program:
            wh.wait_for(lambda: self.read_lines(log), 30, "the window")
            ended = wh.wine("wineboot", "--end-session")
            self.assertEqual(ended.returncode, 0, ended.stdout + ended.stderr)
            program.wait(timeout=30)
        self.assertEqual(self.read_lines(log), ["ready pid=%d" % program.pid, "WM_QUERYENDSESSION lParam=0x0",
                                                "WM_ENDSESSION wParam=1 lParam=0x0"])


if __name__ == "__main__":
    wh.require_build()
    unittest.main(verbosity=2)
