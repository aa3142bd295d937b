"""The Windows harness itself, against small Windows programs of our own:
a program started under Wine with a given environment and arguments, its
Windows pid, WM_CLOSE through taskkill, its exit code; registry values
written and read back; a service created, started, stopped and deleted
through Wine's service manager."""
import os
import unittest

import wine_harness as wh


class ProgramTest(wh.TempDirTest):
    def test_passes_environment_and_arguments_and_reports_the_whole_exit_code(self):
        env = {"KORVANE_HARNESS_VALUE": "a value with blanks, 100% and \"quotes\""}
        with wh.WindowsProgram("cmd.exe", "/c", "set KORVANE_HARNESS_", env=env) as program:
            self.assertEqual(program.wait(), 0)
            self.assertIn("KORVANE_HARNESS_VALUE=a value with blanks, 100% and \"quotes\"",
                          program.output().splitlines())

        arguments = ["two words", 'a "quoted" word', "back\\slash", "trailing\\", 'both\\"', "",
                     "C:\\dir with blanks\\"]
        with wh.WindowsProgram(wh.fixture("print_args.exe"), *arguments) as program:
            # The exit code is the number of arguments the program saw.
            self.assertEqual(program.wait(), len(arguments))
            self.assertEqual(program.output().splitlines(), ["[%s]" % a for a in arguments])

        # More than a Linux exit status holds.
        with wh.WindowsProgram("cmd.exe", "/c", "exit 1063") as program:
            self.assertEqual(program.wait(), 1063)

    def test_the_pid_is_the_windows_pid_and_wm_close_ends_the_program(self):
        log_dir = os.path.join(self.tmp, "log dir")
        os.mkdir(log_dir)
        log = os.path.join(log_dir, "window.log")
        with wh.WindowsProgram(wh.fixture("window_app.exe"), wh.windows_path(log), "9") as program:
            ready = wh.wait_for(lambda: [l for l in self.read_lines(log) if l.startswith("ready")], 30,
                                "the window")
            self.assertEqual(ready, ["ready pid=%d" % program.pid])
            self.assertTrue(program.running())
            closed = program.close()
            self.assertEqual(closed.returncode, 0, closed.stdout + closed.stderr)
            self.assertEqual(program.wait(), 9)
        self.assertEqual(self.read_lines(log), ["ready pid=%d" % program.pid, "WM_CLOSE", "exit 9"])

    def test_terminate_ends_a_program_without_asking_it(self):
        log = os.path.join(self.tmp, "window.log")
        with wh.WindowsProgram(wh.fixture("window_app.exe"), wh.windows_path(log)) as program:
            wh.wait_for(lambda: self.read_lines(log), 30, "the window")
            terminated = program.terminate()
            self.assertEqual(terminated.returncode, 0, terminated.stdout + terminated.stderr)
            program.wait()
        self.assertEqual(self.read_lines(log), ["ready pid=%d" % program.pid])

    def test_a_program_that_cannot_start_is_reported(self):
        with self.assertRaisesRegex(AssertionError, "before the program ran"):
            wh.WindowsProgram(os.path.join(self.tmp, "missing.exe"))


class RegistryTest(wh.TempDirTest):
    KEY = "HKLM\\SOFTWARE\\Mirevant\\korvane_harness_%d" % os.getpid()

    def setUp(self):
        super().setUp()
        self.addCleanup(wh.reg_delete, self.KEY)

    def test_values_written_with_reg_add_read_back(self):
        texts = {
            "Bindings": "127.0.0.1:8080 *:81",
            "Path": "C:\\Program Files\\Korvane\\",
            "Quoted": 'say "hello", 100%',
            "Empty": "",
        }
        for name, text in texts.items():
            wh.reg_add(self.KEY + "\\WebServer", name, "REG_SZ", text)
        wh.reg_add(self.KEY + "\\WebServer", "LogLevel", "REG_DWORD", 10)
        for name, text in texts.items():
            self.assertEqual(wh.reg_query(self.KEY + "\\WebServer", name), ("REG_SZ", text), name)
        self.assertEqual(wh.reg_query(self.KEY + "\\WebServer", "LogLevel"), ("REG_DWORD", 10))
        # Names are found whatever their letter case.
        self.assertEqual(wh.reg_query(self.KEY + "\\webserver", "loglevel"), ("REG_DWORD", 10))
        self.assertIsNone(wh.reg_query(self.KEY + "\\WebServer", "Missing"))
        self.assertIsNone(wh.reg_query(self.KEY + "\\Missing", "LogLevel"))

        exported = wh.export_key(self.KEY + "\\WebServer")
        self.assertEqual(exported, dict({n: ("REG_SZ", t) for n, t in texts.items()},
                                        LogLevel=("REG_DWORD", 10)))

    def test_non_ascii_text_is_stored_exactly(self):
        text = "正在初始化 – é"
        wh.reg_add(self.KEY, "Message", "REG_SZ", text)
        self.assertEqual(wh.export_key(self.KEY), {"Message": ("REG_SZ", text)})

    def test_deleted_values_are_gone(self):
        wh.reg_add(self.KEY, "Auth", "REG_SZ", "-alice:secret")
        self.assertTrue(wh.reg_delete(self.KEY, "Auth"))
        self.assertIsNone(wh.reg_query(self.KEY, "Auth"))
        self.assertFalse(wh.reg_delete(self.KEY, "Auth"))


class ServiceTest(wh.TempDirTest):
    def test_a_service_is_created_started_stopped_and_deleted(self):
        name = "korvane_harness_%d" % os.getpid()
        log = os.path.join(self.tmp, "service.log")
        command_line = '"%s" "%s" %s' % (wh.windows_path(wh.fixture("service_app.exe")), wh.windows_path(log),
                                         name)
        wh.create_service(name, command_line)
        self.addCleanup(wh.sc, "delete", name)
        self.addCleanup(wh.sc, "stop", name)
        self.assertEqual(wh.service_state(name), "STOPPED")

        started = wh.sc("start", name)
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        wh.wait_for_service_state(name, "RUNNING")
        self.assertEqual(self.read_lines(log), ["dispatcher", "main %s argc=1" % name, "state 2", "state 4"])

        stopped = wh.sc("stop", name)
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        wh.wait_for_service_state(name, "STOPPED")
        # The process itself ends after its last report.
        wh.wait_for(lambda: "exit 0" in self.read_lines(log), 30, "the service's process to end")
        self.assertEqual(self.read_lines(log)[4:], ["control 1", "state 3", "state 1", "exit 0"])

        deleted = wh.sc("delete", name)
        self.assertEqual(deleted.returncode, 0, deleted.stdout + deleted.stderr)
        self.assertIsNone(wh.service_state(name))

    def test_started_by_hand_the_dispatcher_fails_with_1063(self):
        # Wine answers only after about 10 s (Windows at once).
        log = os.path.join(self.tmp, "service.log")
        with wh.WindowsProgram(wh.fixture("service_app.exe"), wh.windows_path(log)) as program:
            self.assertEqual(program.wait(timeout=60), 3)
        self.assertEqual(self.read_lines(log), ["dispatcher", "dispatcher failed 1063", "exit 3"])


if __name__ == "__main__":
    wh.require_build()
    unittest.main(verbosity=2)
