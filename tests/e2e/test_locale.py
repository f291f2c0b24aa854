"""Text through the locale's character set, end to end: under LANG=C (ASCII)
what the set cannot hold arrives as "?"; under a UTF-8 locale nothing is
lost. Settings files get what the page saw."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, Reports  # noqa: E402


class Locale(LauncherTest):
    def run_page(self, lang):
        env = {"LANG": lang, "LC_ALL": lang}
        self.reports.close()
        self.reports = Reports()
        launcher = self.start("locale", "--name", "J\u00fcrgen", env=env)
        r = self.reports.wait("results")
        with open(os.path.join(launcher.dir, "data", "ZUMRA", "config.ini"), encoding="utf-8", newline="") as f:
            stored = f.read()
        launcher.close()
        return r, stored

    def test_texts_under_an_ascii_and_a_utf8_locale(self):
        cases = [
            ("C", "J?rgen ?", "caf? ?t?", ["caf?"]),
            ("C.UTF-8", "J\u00fcrgen \u4e2d", "caf\u00e9 \u00e9t\u00e9", ["caf\u00e9"]),
        ]
        for lang, read, called, heard in cases:
            with self.subTest(lang=lang):
                r, stored = self.run_page(lang)
                self.assertEqual(r["read"], read)
                self.assertEqual(r["called"], called)
                self.assertEqual(r["heard"], heard)
                self.assertIn("--name J\u00fcrgen", r["arg"])  # the command line is not page text
                self.assertEqual(stored, "[Game]\r\nPlayer=%s\r\n" % read)


if __name__ == "__main__":
    unittest.main()
