"""korvane.exe's start-up cleanup of its temporary directory under Wine, on
a tree made from Linux: everything below goes, a read-only file stays with
its parents, and a symbolic link to a directory outside is never entered.
(No Windows program can make a link under Wine 8, so the tree is made here.)"""
import os
import stat
import unittest

import korvane_site as ks
import wine_harness as wh


class CleanupTest(wh.TempDirTest):
    def clean(self, site):
        """The server cleans before it listens; stopped again at once."""
        self.assertEqual(ks.stop(site.start()), 0)

    def test_everything_below_goes_but_a_read_only_file_and_what_a_link_names(self):
        site = ks.KorvaneSite(self)
        temp = site.temp_dir
        outside = os.path.join(self.tmp, "outside")
        for directory in ("one/two/three", "keep/deeper", "empty"):
            os.makedirs(os.path.join(temp, directory))
        os.makedirs(os.path.join(outside, "inner"))
        for name in ("a.txt", "kv1A2B.tmp", "one/b.txt", "one/two/c.txt", "one/two/three/d.txt", "keep/e.txt",
                     "keep/deeper/kept.txt"):
            with open(os.path.join(temp, name), "w") as f:
                f.write("x")
        # Wine shows a file without write permission as read-only.
        kept = os.path.join(temp, "keep/deeper/kept.txt")
        os.chmod(kept, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        with open(os.path.join(outside, "inner", "precious.txt"), "w") as f:
            f.write("precious")
        os.symlink(outside, os.path.join(temp, "link"))
        os.symlink(outside, os.path.join(temp, "one", "two", "deep link"))

        self.clean(site)

        left = sorted(os.path.relpath(os.path.join(top, name), temp)
                      for top, dirs, files in os.walk(temp) for name in dirs + files)
        # Windows removes a link itself (it is a reparse point, opened as
        # one); Wine 8 differs: it lists a link to a directory as a reparse
        # point but opens its target even with FILE_OPEN_REPARSE_POINT, so
        # the removal is refused and the link stays, unentered. Either way
        # nothing outside is touched.
        links = [name for name in left if os.path.islink(os.path.join(temp, name))]
        for link in links:
            self.assertIn(link, ("link", "one/two/deep link"))
            self.assertEqual(os.readlink(os.path.join(temp, link)), outside)
        expected = {"keep", "keep/deeper", "keep/deeper/kept.txt"}
        for link in links:
            parts = link.split("/")
            expected |= {"/".join(parts[:i]) for i in range(1, len(parts) + 1)}
        self.assertEqual(set(left), expected)
        self.assertTrue(os.path.isdir(temp))
        with open(os.path.join(outside, "inner", "precious.txt")) as f:
            self.assertEqual(f.read(), "precious")
        # Wine 8 also differs for a link to a file: it shows it as the file
        # itself (no reparse attribute, the target's file id), so no Windows
        # program can tell it apart, and removing it removes the target. The
        # tree above holds none; on Windows such a link is a reparse point.

    def test_a_value_of_blanks_cleans_nothing(self):
        site = ks.KorvaneSite(self, {"Directories": {"TempDir": "   "}})
        with open(os.path.join(site.temp_dir, "a.txt"), "w") as f:
            f.write("x")
        self.clean(site)
        self.assertTrue(os.path.exists(os.path.join(site.temp_dir, "a.txt")))


if __name__ == "__main__":
    unittest.main()
