"""Names that Windows reads as another file or as a device, asked of
korvane.exe under Wine: a different case, a trailing dot or blank, a stream
suffix, a short (8.3) name, a device name, a wildcard. None may send a
program's bytes, reach a file the request does not name, or open a device;
each is refused with 404 or maps to the file it names on disk, whose own
name then decides whether it runs."""
import os
import re
import unittest

import korvane_site as ks
import wine_harness as wh

HELLO = b"<html><body><h1>Hello from C</h1></body></html>\n"


def short_names(directory):
    """Long name -> the short name Windows (here Wine) gives it, from `dir /x`."""
    listing = wh.wine("cmd", "/c", "dir", "/x", wh.windows_path(directory)).stdout
    names = {}
    for line in listing.splitlines():
        match = re.match(r"^\S+\s+\S+\s+\S+\s+[\d,]+\s+(\S+)\s+(\S.*)$", line)
        if match:
            names[match.group(2).strip()] = match.group(1)
    return names


class WindowsNamesTest(wh.TempDirTest):
    def setUp(self):
        super().setUp()
        self.site = ks.KorvaneSite(self)
        self.site.write_html("index.html", "root index")
        self.site.write_html("docs/index.html", "docs index")
        self.site.copy_into_html(os.path.join(wh.BUILD_DIR, "examples", "chello.exe"), "prog.exe")
        self.site.copy_into_html(os.path.join(wh.BUILD_DIR, "examples", "chello.exe"), "longprogram.exe")
        # Not a program, though its short name ends in .EXE.
        self.site.write_html("report.exec", "report text")
        self.short = short_names(self.site.html_dir)
        self.server = self.site.start()

    def check(self, cases):
        for path, status, body in cases:
            with self.subTest(path=path):
                answer = self.site.raw(b"GET " + path.encode() + b" HTTP/1.0\r\n\r\n")
                match = re.match(rb"HTTP/1\.0 (\d{3}) ", answer)
                self.assertIsNotNone(match, answer[:200])
                _, _, received = answer.partition(b"\r\n\r\n")
                self.assertFalse(b"This program cannot be run in DOS mode" in received, "a program's bytes were sent")
                self.assertEqual(int(match.group(1)), status, answer[:300])
                if body is not None:
                    self.assertEqual(received, body)

    def test_other_spellings_of_a_program_never_send_its_bytes(self):
        self.check([
            ("/prog.exe", 200, HELLO),
            ("/PROG.EXE", 200, HELLO),
            ("/prog.exe.", 404, None),
            ("/prog.exe..", 404, None),
            ("/prog.exe%20", 404, None),
            ("/prog.exe.%20.", 404, None),
            ("/prog.exe::$DATA", 404, None),
            ("/prog.EXE::$DATA", 404, None),
            ("/prog.exe:$DATA", 404, None),
            ("/prog.exe:other", 404, None),
            ("/prog.exe%3A%3A$DATA", 404, None),
            ("/prog.exe./x", 404, None),
        ])

    def test_short_names_map_to_the_file_they_name(self):
        self.assertIn("longprogram.exe", self.short, self.short)
        self.assertIn("report.exec", self.short, self.short)
        long_program = self.short["longprogram.exe"]
        report = self.short["report.exec"]
        self.assertTrue(report.upper().endswith(".EXE"), report)
        self.check([
            ("/longprogram.exe", 200, HELLO),
            ("/" + long_program, 200, HELLO),
            ("/" + long_program.lower(), 200, HELLO),
            # The file's own name decides: a text file whose short name ends
            # in .EXE is sent as the file, never started as a program.
            ("/report.exec", 200, b"report text"),
            ("/" + report, 200, b"report text"),
        ])

    def test_other_spellings_of_files_and_directories(self):
        self.check([
            ("/INDEX.HTML", 200, b"root index"),
            ("/Docs/Index.Html", 200, b"docs index"),
            ("/index.html.", 404, None),
            ("/index.html%20", 404, None),
            ("/index.html::$DATA", 404, None),
            ("/docs./index.html", 404, None),
            ("/docs%20/index.html", 404, None),
            ("/docs::$INDEX_ALLOCATION/index.html", 404, None),
            ("/ind*.html", 404, None),
            ("/index.htm%3F", 404, None),
            ("/index.htm%3C", 404, None),
            ("/index%3E.html", 404, None),
            ("/index.html%22", 404, None),
            ("/C:/windows/win.ini", 404, None),
        ])

    def test_device_names_are_never_opened(self):
        devices = ["CON", "con", "NUL", "nul.html", "PRN", "AUX", "COM1", "com9.txt", "LPT1", "lpt3.exe",
                   "CON.txt", "NUL.tar.gz", "CONIN$", "CONOUT$", "con%20.txt", "NUL%20", "COM%C2%B9",
                   "LPT%C2%B2.dll", "docs/NUL", "docs/aux.html"]
        self.check([("/" + name, 404, None) for name in devices])
        # The server is still there and whole.
        self.check([("/", 200, b"root index")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
