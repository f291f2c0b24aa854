"""A page author's loop: with ZUMRA_DEV=1, F5 and a changed file under html/
reload the page against a fresh host (a changed style sheet alone is swapped
in place), Ctrl+Shift+I opens the inspector and the console goes to stderr;
without it F5 does nothing. The trace shows how deeply each call is nested."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402

BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
LOGIN_SERVER = os.path.join(BUILD_DIR, "tools", "login_server", "login_server")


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

    def save(self, path, text):
        """As an editor saves: a new file renamed over the old one."""
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def test_f5_and_changed_files_reload_the_page(self):
        launcher = self.start("devloop", env={"ZUMRA_DEV": "1"})
        first = self.wait_load(0, "the first load")
        self.press(launcher, "F5")
        second = self.wait_load(1, "a reload by F5")
        self.assertNotEqual(second, first)
        # A changed style sheet (in a folder below html/) is swapped in place.
        self.save(os.path.join(launcher.folder, "html", "res", "style.css"), "p { color: yellow; }\n")
        wait_for(lambda: {"color": "rgb(255, 255, 0)", "id": second} in self.reports.all("color"),
                 what="the new style in the same document")
        self.assertEqual(len(self.loads()), 2, "a style sheet alone reloads nothing")
        # Anything else reloads the page.
        self.save(os.path.join(launcher.folder, "html", "res", "notes.txt"), "changed\n")
        third = self.wait_load(2, "a reload by the changed file")
        self.assertNotIn(third, (first, second))
        # The console reaches stderr; the trace stays off.
        wait_for(lambda: "zumra-launcher: console.log: document " + third in launcher.output(), what="the console")
        self.assertNotIn("zumra-launcher: call", launcher.output())
        self.assertEqual(self.reports.all("key"), [], "F5 never reaches the page")

    def test_a_reload_meets_a_fresh_host_and_ctrl_shift_i_opens_the_inspector(self):
        if not os.path.exists(LOGIN_SERVER):
            self.skipTest("no login server tool at " + LOGIN_SERVER)
        server = subprocess.Popen([LOGIN_SERVER, "--port", "0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.terminate(), server.wait(), server.stdout.close()))
        port = int(server.stdout.readline())
        launcher = self.start("devloop", "--login-port", str(port), env={"ZUMRA_DEV": "1"})
        first = self.wait_load(0, "the first load")
        wait_for(lambda: {"code": "1", "id": first} in self.reports.all("event"), what="the first page's connection")
        self.press(launcher, "F5")
        second = self.wait_load(1, "a reload by F5")
        # The new page finds no connection and opens its own; the old one
        # heard nothing of the end of its connection.
        self.assertEqual(self.reports.all("state"), [{"state": 0, "id": first}, {"state": 0, "id": second}])
        wait_for(lambda: {"code": "1", "id": second} in self.reports.all("event"), what="the new page's connection")
        self.assertEqual([e for e in self.reports.all("event") if e["id"] == first], [{"code": "1", "id": first}])

        self.press(launcher, "ctrl+shift+i")
        pid = str(launcher.proc.pid)
        wait_for(lambda: len(launcher.xdotool("search", "--onlyvisible", "--pid", pid).stdout.split()) > 1,
                 what="the inspector's window")
        self.assertFalse([k for k in self.reports.all("key") if k["key"] in ("i", "I")], "the key never reaches the page")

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
