"""The registry calls of the Windows build against the real registry of the
Wine prefix: what korvane-reg (the hive calls) writes is what `reg query`
and `regedit /E` show, and what `reg add` writes is what it reads, with
types kept and long values whole."""
import os
import unittest

import wine_harness as wh

KEY = "SOFTWARE\\Mirevant\\korvane-registry-test\\WebServer"
FULL_KEY = "HKLM\\" + KEY


def korvane_reg(*args):
    return wh.wine(os.path.join(wh.BUILD_DIR, "tools", "korvane-reg.exe"), *args)


class RegistryTest(unittest.TestCase):
    def setUp(self):
        wh.require_build()
        wh.reg_delete(FULL_KEY)
        self.addCleanup(wh.reg_delete, FULL_KEY)

    def test_values_written_through_the_hive_calls_are_the_registrys(self):
        self.assertEqual(korvane_reg("set", KEY, "Bindings", "127.0.0.1:8080").returncode, 0)
        self.assertEqual(korvane_reg("set-dword", KEY, "LogLevel", "0x10").returncode, 0)
        long_text = "C:\\" + "\\".join("directory%02d" % i for i in range(30))
        self.assertGreater(len(long_text), 128)
        self.assertEqual(korvane_reg("set", "HKEY_LOCAL_MACHINE\\" + KEY, "HtmlDir", long_text).returncode, 0)
        self.assertEqual(wh.reg_query(FULL_KEY, "Bindings"), ("REG_SZ", "127.0.0.1:8080"))
        self.assertEqual(wh.reg_query(FULL_KEY, "LogLevel"), ("REG_DWORD", 16))
        self.assertEqual(wh.export_key(FULL_KEY)["HtmlDir"], ("REG_SZ", long_text))

        # A text where the server reads a number: stored as text, and the
        # number it makes is the bytes' ("1" and its NUL: 49).
        result = korvane_reg("set", "SOFTWARE\\Mirevant\\korvane-registry-test\\WebServer", "RunAsService", "1")
        self.assertEqual(result.returncode, 0)
        self.assertIn("the number 49", result.stderr)
        self.assertEqual(wh.reg_query(FULL_KEY, "RunAsService"), ("REG_SZ", "1"))

        self.assertEqual(korvane_reg("delete", KEY, "Bindings").returncode, 0)
        self.assertIsNone(wh.reg_query(FULL_KEY, "Bindings"))
        self.assertEqual(korvane_reg("delete", KEY, "Bindings").returncode, 1)

    def test_values_written_with_reg_are_read_with_their_types(self):
        long_text = "x" * 300
        wh.reg_add(FULL_KEY, "DefHtmlFile", "REG_SZ", "default.htm; index.html")
        wh.reg_add(FULL_KEY, "MaxLogFileSize", "REG_DWORD", "10000")
        wh.reg_add(FULL_KEY, "Long", "REG_SZ", long_text)
        wh.reg_add(FULL_KEY, "Raw", "REG_BINARY", "0102ff")
        get = korvane_reg("get", KEY, "defhtmlfile")
        self.assertEqual((get.returncode, get.stdout), (0, "default.htm; index.html\n"))
        get = korvane_reg("get", KEY, "MaxLogFileSize")
        self.assertEqual((get.returncode, get.stdout), (0, "10000\n"))
        get = korvane_reg("get", KEY, "Long")
        self.assertEqual((get.returncode, get.stdout), (0, long_text + "\n"))
        listed = korvane_reg("list", KEY)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = sorted(line.split("\t")[:2] for line in listed.stdout.splitlines())
        self.assertEqual(rows, [["DefHtmlFile", "REG_SZ"], ["Long", "REG_SZ"], ["MaxLogFileSize", "REG_DWORD"],
                                ["Raw", "REG_BINARY"]])
        missing = korvane_reg("get", KEY, "Missing")
        self.assertEqual(missing.returncode, 1)


if __name__ == "__main__":
    unittest.main()
