"""Text through the locale's character set, end to end: a bare C or POSIX
locale and a UTF-8 locale lose nothing; a real single-byte locale (Latin-1,
made at test time) turns what it cannot hold into "?". Settings files get
what the page saw."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, Reports  # noqa: E402

LATIN1 = "en_US.ISO-8859-1"


def make_latin1_locale():
    """A folder for LOCPATH holding LATIN1, or None when it cannot be made."""
    if not shutil.which("localedef"):
        return None
    folder = tempfile.mkdtemp(prefix="zl-locale-")
    r = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", os.path.join(folder, LATIN1)],
                       capture_output=True)
    if r.returncode > 1:  # 1: warnings only
        shutil.rmtree(folder, ignore_errors=True)
        return None
    return folder


class Locale(LauncherTest):
    def run_page(self, lang, name_arg, locpath=None):
        env = {"LANG": lang, "LC_ALL": lang}
        if locpath:
            env["LOCPATH"] = locpath
        self.reports.close()
        self.reports = Reports()
        launcher = self.start("locale", "--name", name_arg, env=env)
        r = self.reports.wait("results")
        with open(os.path.join(launcher.dir, "data", "ZUMRA", "config.ini"), encoding="utf-8", newline="") as f:
            stored = f.read()
        launcher.close()
        return r, stored

    def test_texts_under_bare_utf8_and_single_byte_locales(self):
        intact = ("J\u00fcrgen \u4e2d", "caf\u00e9 \u00e9t\u00e9", ["caf\u00e9"])
        cases = [
            ("C", "J\u00fcrgen", None) + intact,
            ("POSIX", "J\u00fcrgen", None) + intact,
            ("C.UTF-8", "J\u00fcrgen", None) + intact,
            # The command line comes in the locale's own bytes.
            (LATIN1, b"J\xfcrgen", "latin1", "J\u00fcrgen ?", "caf\u00e9 \u00e9t\u00e9", ["caf\u00e9"]),
        ]
        latin1 = None
        for lang, name_arg, needs, read, called, heard in cases:
            with self.subTest(lang=lang):
                if needs and not latin1:
                    latin1 = make_latin1_locale()
                    if not latin1:
                        self.skipTest("localedef cannot make %s (Debian package locales)" % LATIN1)
                    self.addCleanup(shutil.rmtree, latin1, True)
                r, stored = self.run_page(lang, name_arg, latin1 if needs else None)
                self.assertEqual(r["read"], read)
                self.assertEqual(r["called"], called)
                self.assertEqual(r["heard"], heard)
                self.assertIn("--name J\u00fcrgen", r["arg"])  # the command line is not page text
                self.assertEqual(stored, "[Game]\r\nPlayer=%s\r\n" % read)


if __name__ == "__main__":
    unittest.main()
