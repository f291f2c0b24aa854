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


if __name__ == "__main__":
    unittest.main(verbosity=2)
