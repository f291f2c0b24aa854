"""Launcher pages of other years and studios, brought unchanged: the launcher
folder's .htm/.html documents are HTML whatever their template, the older
engine's document modes with what they change, the names old pages called,
and the operator's legacy code page."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PAGES, LauncherTest, wait_for  # noqa: E402


class HtmlDocuments(LauncherTest):
    def test_xhtml_template_is_parsed_as_html_also_after_a_reload(self):
        launcher = self.start("xhtml")
        for run in ("run1", "run2"):  # the second after the page's own location.reload()
            r = self.reports.wait(run)
            self.assertEqual(r, {"type": "text/html", "uri": "index.html" + ("?#again" if run == "run2" else ""),
                                 "written": True, "inner": "<b>inner</b>", "external": "function",
                                 "unclosed": 1}, run)
        self.assertNotIn("could not be loaded", launcher.log())


HTML401 = '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">'
XHTML10 = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
           '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">')


def meta(mode):
    return '<meta http-equiv="X-UA-Compatible" content="%s">' % mode


class DocumentModes(LauncherTest):
    def test_the_older_engine_unless_the_document_asks_for_a_newer_one(self):
        with open(os.path.join(PAGES, "modes", "index.html")) as f:
            body = f.read()
        cases = [  # label, what comes before the page, an older-engine document
            ("no doctype", "", True),
            ("HTML 4.01", HTML401, True),
            ("XHTML 1.0, IE=7", XHTML10 + meta("IE=7"), True),
            ("HTML5", "<!DOCTYPE html>", False),
            ("HTML5, IE=EmulateIE8", "<!DOCTYPE html>" + meta("IE=EmulateIE8"), True),
            ("XHTML 1.0, IE=edge", XHTML10 + meta("IE=edge"), False),
            ("HTML 4.01, IE=10", HTML401 + meta("IE=10"), False),
        ]
        for label, head, older in cases:
            with self.subTest(label):
                self.reports.items.clear()
                launcher = self.start("modes", html_files={"index.html": head + body})
                r = self.reports.wait("mode")
                # Names of every document.
                self.assertEqual((r["fired"], r["clicks"]), (True, ["attribute", "parsed"]))
                self.assertEqual(r["sheetColor"], "rgb(4, 5, 6)")
                self.assertIn("#cc", r["sheetText"])
                self.assertEqual((r["runtime"], r["parentWindow"]), (True, True))
                if older:
                    self.assertIn("MSIE 7.0", r["ua"])
                    self.assertIn("Trident/", r["ua"])
                    self.assertEqual(r["appName"], "Microsoft Internet Explorer")
                    self.assertEqual((r["allTruthy"], r["allById"], r["allItem"], r["allTags"], r["allLength"]),
                                     (True, "cc", "cc", 1, True))  # the downlevel <p> hidden
                    self.assertEqual(r["ran"], ["if IE", "lt IE 8", "gte IE 7", "range", "after"])
                    self.assertEqual(r["ccColor"], "rgb(1, 2, 3)")
                    self.assertFalse(r["downlevel"])
                    self.assertEqual((r["year"], r["year1999"]), (2011, 99))
                    self.assertEqual(r["opacity"], ["0.4", "0.25", "0.7"])
                    self.assertEqual(r["filterText"], "alpha(opacity=70)")
                    self.assertEqual(r["sync"], [4, 0, "news of the day\n"])
                    self.assertEqual(r["async"], [0, 0, "news of the day\n", True])
                    self.assertIn("Automation server can't create object", r["wrongName"])
                else:
                    self.assertNotIn("MSIE", r["ua"])
                    self.assertEqual((r["allTruthy"], r["allItem"]), (False, "cc"))
                    self.assertEqual(r["ran"], ["not IE", "after"])
                    self.assertTrue(r["downlevel"])
                    self.assertEqual(r["activeX"], "undefined")
                    self.assertEqual(r["year"], 111)
                    self.assertEqual(r["opacity"], ["1", "1", "1"])
                launcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
