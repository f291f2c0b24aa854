"""Failures say something: the page's console, uncaught errors and failed
loads reach the log file in the client data folder (and stderr with
ZUMRA_TRACE); a missing or unreadable index.html is a stop box and a
non-zero exit, never a window that cannot be closed."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402


class Log(LauncherTest):
    LINES = [
        "console\\.log: h\u00e9llo 42 \\{\"a\":1\\} \\(index\\.html:5\\)",
        r"console\.warning: careful \(index\.html:6\)",
        r"network error: Failed to load resource: .*no-such-picture\.png",
        r"javascript error: ReferenceError: Can't find variable: undefinedFunction \(index\.html:8\)",
        r"warning: the page could not be loaded: file://\S*/html/no-such-page\.html: ",
    ]

    def wait_lines(self, read, what):
        def all_there():
            text = read()
            return text if all(re.search(p, text) for p in self.LINES) else None
        try:
            return wait_for(all_there, what="every line in " + what)
        except AssertionError:
            raise AssertionError("not every line in %s:\n%s" % (what, read())) from None

    def test_console_errors_and_failed_loads_go_to_the_log_and_with_the_trace_to_stderr(self):
        for env, to_stderr in (({}, False), ({"ZUMRA_TRACE": "0"}, False), ({"ZUMRA_TRACE": "1"}, True)):
            with self.subTest(env=env):
                self.new_reports()
                launcher = self.start("console", env=env)
                self.reports.wait("ready")
                text = self.wait_lines(launcher.log, "the log")
                first = text.splitlines()[0]
                self.assertRegex(first, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[%d\] zumra-launcher started$"
                                 % launcher.proc.pid)
                if to_stderr:
                    err = self.wait_lines(launcher.output, "stderr")
                    self.assertIn("zumra-launcher: call GetAppStartArg()", err)
                else:
                    self.assertNotIn("zumra-launcher:", launcher.output())
                self.assertIsNone(launcher.proc.poll())
                launcher.close()


class MissingPage(LauncherTest):
    def test_a_missing_or_unreadable_page_is_a_stop_box_and_a_failed_exit(self):
        cases = [
            ("missing", {}, "the page is missing: "),
            ("a folder", {"index.html/inside.html": "<p>no</p>"}, "the page is not a file: "),
        ]
        for what, files, message in cases:
            with self.subTest(what):
                self.new_reports()
                launcher = self.start("noindex", html_files=files)
                box = launcher.message_box()
                # The box is all there is: no main window behind it.
                shown = launcher.xdotool("search", "--onlyvisible", "--pid", str(launcher.proc.pid)).stdout.split()
                self.assertEqual(shown, [box])
                launcher.answer_box()
                self.assertEqual(launcher.wait_exit(), 2)
                page = os.path.join(launcher.folder, "html", "index.html")
                self.assertIn("zumra-launcher: " + message + page, launcher.output())
                self.assertRegex(launcher.log(), r"\] error: " + re.escape(message + page))
                launcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
