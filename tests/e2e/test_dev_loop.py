"""A page author's loop: with ZUMRA_DEV=1, F5 and a changed file under html/
reload the page and the console goes to stderr; without it F5 does nothing.
The trace shows how deeply each call is nested."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402


class DevLoop(LauncherTest):
    def loads(self):
        return self.reports.all("loaded")

    def wait_load(self, n, what):
        return wait_for(lambda: self.loads()[n:], what=what)[0]

    def press(self, launcher, key):
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "200", "200", "click", "1")  # the page has the focus
        launcher.xdotool("windowfocus", "--sync", win)
        launcher.xdotool("key", key)

    def test_f5_and_changed_files_reload_the_page(self):
        launcher = self.start("devloop", env={"ZUMRA_DEV": "1"})
        first = self.wait_load(0, "the first load")
        self.press(launcher, "F5")
        second = self.wait_load(1, "a reload by F5")
        self.assertNotEqual(second, first)
        # A change in a folder below html/ (an editor's save: write, rename).
        style = os.path.join(launcher.folder, "html", "res", "style.css")
        with open(style + ".new", "w") as f:
            f.write("p { color: yellow; }\n")
        os.replace(style + ".new", style)
        third = self.wait_load(2, "a reload by the changed file")
        self.assertNotIn(third, (first, second))
        # The console reaches stderr; the trace stays off.
        wait_for(lambda: "zumra-launcher: console.log: document " + third in launcher.output(), what="the console")
        self.assertNotIn("zumra-launcher: call", launcher.output())
        self.assertEqual(self.reports.all("key"), [], "F5 never reaches the page")

    def test_without_the_switch_f5_and_changed_files_do_nothing(self):
        for env in ({}, {"ZUMRA_DEV": "0"}):
            with self.subTest(env=env):
                self.new_reports()
                launcher = self.start("devloop", env=env)
                first = self.wait_load(0, "the first load")
                with open(os.path.join(launcher.folder, "html", "res", "style.css"), "a") as f:
                    f.write("p { color: red; }\n")
                self.press(launcher, "F5")
                self.press(launcher, "a")
                # The page hears "a" in its first document: F5 reloaded nothing.
                key = wait_for(lambda: self.reports.all("key"), what="the key a")[0]
                self.assertEqual(key, {"key": "a", "id": first})
                self.assertEqual(self.loads(), [first])
                self.assertNotIn("zumra-launcher:", launcher.output())
                launcher.close()

    def test_the_trace_indents_nested_calls(self):
        launcher = self.start("devloop", env={"ZUMRA_TRACE": "1"})
        self.assertEqual(self.reports.wait("nested"), "x:%d" % len("--report-port %d" % self.reports.port))
        # Written as each call ends: innermost first.
        want = [r"zumra-launcher:     call GetAppStartArg\(\) -> \"--report-port \d+\" \[",
                r"zumra-launcher:   page CallFunction\(\"x\"\) -> ok: x:\d+ \[",
                r"zumra-launcher: call CallFunction\(\"x\"\) -> \"x:\d+\" \["]

        def nested():
            # Only the trace's lines: the console's come in between as they like.
            lines = [l for l in launcher.output().splitlines() if re.match(r"zumra-launcher: *(call|page) ", l)]
            for i in range(len(lines) - 2):
                if all(re.match(p, lines[i + k]) for k, p in enumerate(want)):
                    return True
            return False
        try:
            wait_for(nested, what="the nested calls in the trace")
        except AssertionError:
            raise AssertionError("no nested calls in:\n" + launcher.output()) from None


if __name__ == "__main__":
    unittest.main(verbosity=2)
