"""The layer's window, loop and service calls in a program built on them
(fixtures/host_app.cpp, the server's process entry in small), driven from
Linux under Wine: a background program that ticks and stops on WM_CLOSE
from taskkill; a service that installs itself when started by hand, is
started by Wine's service manager after the dispatcher said 1063, stops on
the manager's stop and removes itself with -u."""
import os
import shutil
import unittest

import wine_harness as wh


def by_process(lines):
    """The lines of the fixture's log as [(pid, [text, ...]), ...], each
    process in the order it first wrote."""
    processes = {}
    for line in lines:
        pid, _, text = line.partition(" ")
        processes.setdefault(int(pid), []).append(text)
    return list(processes.items())


class HostAppTest(wh.TempDirTest):
    def copy(self, name):
        """The fixture as NAME.exe in a directory whose name has a blank."""
        directory = os.path.join(self.tmp, "host dir")
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, name + ".exe")
        shutil.copy(wh.fixture("host_app.exe"), path)
        return path, os.path.join(directory, name + ".log")

    def test_background_program_ticks_and_stops_on_wm_close(self):
        program, log = self.copy("korvane_bg")
        with wh.WindowsProgram(program) as running:
            wh.wait_for(lambda: "%d tick" % running.pid in self.read_lines(log), 30, "the timer's first tick")
            closed = running.close()
            self.assertEqual(closed.returncode, 0, closed.stdout + closed.stderr)
            self.assertEqual(running.wait(), 0)
        self.assertEqual(by_process(self.read_lines(log)),
                         [(running.pid, ["ready", "tick", "close", "stopped", "exit 0"])])

    def test_a_service_installs_itself_runs_under_the_manager_and_removes_itself(self):
        name = "svc_korvane_%d" % os.getpid()
        program, log = self.copy(name)
        self.addCleanup(wh.sc, "delete", name)
        self.addCleanup(wh.sc, "stop", name)

        # By hand: installed, the dispatcher fails with 1063 (after about
        # 10 s in Wine, at once on Windows), the manager is asked to start it.
        with wh.WindowsProgram(program) as by_hand:
            self.assertEqual(by_hand.wait(timeout=60), 0)
        wh.wait_for_service_state(name, "RUNNING")
        wh.wait_for(lambda: len(by_process(self.read_lines(log))) == 2 and
                    "state 4" in by_process(self.read_lines(log))[1][1], 30, "the service to report RUNNING")
        (hand_pid, hand), (service_pid, service) = by_process(self.read_lines(log))
        self.assertEqual(hand_pid, by_hand.pid)
        self.assertEqual(hand, ["exists failed 1060", "dispatcher failed 1063", "start requested", "exit 0"])
        self.assertEqual(service, ["main argc=1", "state 2", "state 4"])
        # The command is the path alone, quoted for its blank.
        _, image = wh.reg_query("HKLM\\System\\CurrentControlSet\\Services\\" + name, "ImagePath")
        self.assertEqual(image, '"%s"' % wh.windows_path(program))

        stopped = wh.sc("stop", name)
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        wh.wait_for_service_state(name, "STOPPED")
        wh.wait_for(lambda: "%d exit 0" % service_pid in self.read_lines(log), 30, "the service's process to end")
        self.assertEqual(dict(by_process(self.read_lines(log)))[service_pid][3:],
                         ["control 1", "state 3", "close", "stopped", "state 1", "dispatcher done", "exit 0"])

        # Started by hand again: it exists, so it is only started.
        with wh.WindowsProgram(program) as again:
            self.assertEqual(again.wait(timeout=60), 0)
        wh.wait_for_service_state(name, "RUNNING")
        self.assertEqual(wh.sc("stop", name).returncode, 0)
        wh.wait_for_service_state(name, "STOPPED")

        with wh.WindowsProgram(program, "-u") as remover:
            self.assertEqual(remover.wait(), 0)
        self.assertEqual(dict(by_process(self.read_lines(log)))[remover.pid], ["delete ok", "exit 0"])
        self.assertIsNone(wh.service_state(name))


if __name__ == "__main__":
    wh.require_build()
    unittest.main(verbosity=2)
