"""korvane.exe as a service of Wine's service manager: started by hand with
RunAsService 1 it installs its service and asks the manager to start it;
the service serves requests, stops on the manager's stop, and `-u` removes
it. It runs alone: the manager is the whole session's, and next to another
test's service under a heavy load it once failed where alone it passed."""
import os
import shutil
import unittest

import korvane_site as ks
import wine_harness as wh


class ServiceTest(wh.TempDirTest):
    def test_installed_started_serving_stopped_and_removed(self):
        site = ks.KorvaneSite(self, {"WebServer": {"RunAsService": 1}})
        site.write_html("index.html", "served by the service")
        # The manager starts the bare path: the instance is the program's name.
        program = os.path.join(self.tmp, "service dir", site.instance + ".exe")
        os.makedirs(os.path.dirname(program))
        shutil.copy(os.path.join(wh.BUILD_DIR, "korvane.exe"), program)
        self.addCleanup(wh.sc, "delete", site.instance)
        self.addCleanup(wh.sc, "stop", site.instance)

        # By hand the dispatcher fails with 1063 (after about 10 s under
        # Wine, at once on Windows); the service is created and started.
        with wh.WindowsProgram(program) as by_hand:
            self.assertEqual(by_hand.wait(timeout=90), 0, by_hand.output())
        wh.wait_for_service_state(site.instance, "RUNNING")
        _, image = wh.reg_query("HKLM\\System\\CurrentControlSet\\Services\\" + site.instance, "ImagePath")
        self.assertEqual(image, '"%s"' % wh.windows_path(program))
        wh.wait_for(lambda: site.port in ks.kh.listening_ports(), 30, "the service to listen")
        response = site.get("/")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.body, b"served by the service")

        stopped = wh.sc("stop", site.instance)
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        wh.wait_for_service_state(site.instance, "STOPPED")
        wh.wait_for(lambda: site.port not in ks.kh.listening_ports(), 30, "the service to close its listener")
        site.wait_for_access('"GET / HTTP/1.1" 200 21')

        with wh.WindowsProgram(program, "-u") as remover:
            self.assertEqual(remover.wait(), 0, remover.output())
        self.assertIsNone(wh.service_state(site.instance))


if __name__ == "__main__":
    unittest.main(verbosity=2)
