"""The demo page through a screen reader's eyes: the accessibility tree the
launcher exports over at-spi2, read with pyatspi in a private D-Bus session."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LAUNCHER_DIR, LauncherTest  # noqa: E402

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
SYSTEM_PYTHON = "/usr/bin/python3"


def have_pyatspi():
    if not shutil.which("dbus-run-session") or not os.path.exists(SYSTEM_PYTHON):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode == 0


def subtree_text(tree, at):
    """The text of node `at` and the nodes below it."""
    depth, texts = tree[at][0], [tree[at][3]]
    for node in tree[at + 1:]:
        if node[0] <= depth:
            break
        texts.append(node[3])
    return " ".join(t for t in texts if t)


class Accessibility(LauncherTest):
    def test_demo_page_states_and_controls_are_in_the_tree(self):
        if not have_pyatspi():
            self.skipTest("needs dbus-run-session and Debian's python3-pyatspi")
        data = tempfile.mkdtemp(prefix="zl-a11y-")
        self.addCleanup(shutil.rmtree, data, True)
        env = dict(self.display.env(), XDG_DATA_HOME=data)
        env.pop("NO_AT_BRIDGE", None)
        r = subprocess.run(["dbus-run-session", "--", SYSTEM_PYTHON, PROBE, os.path.join(LAUNCHER_DIR, "zumra-launcher")],
                           env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        lines = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("[")]
        tree = [node for node in lines if node[0] not in ("tab", "back")]
        stops = [node[1:] for node in lines if node[0] == "tab"]
        back = [node[1:] for node in lines if node[0] == "back"]
        buttons = {name for _, role, name, _ in tree if role == "push button"}
        self.assertLessEqual({"About", "Minimise", "Close", "Log in", "Refresh"}, buttons)
        self.assertNotIn("", buttons, "every button has a name")
        statuses = [subtree_text(tree, i) for i, node in enumerate(tree) if node[1] == "status bar"]
        self.assertEqual(len(statuses), 3, statuses)  # login, update, play hint
        self.assertIn("Not connected.", statuses)
        self.assertTrue(all(statuses), "each live region says something: %s" % statuses)
        entries = {name for _, role, name, _ in tree if role in ("entry", "password text")}
        self.assertEqual(entries, {"User name", "Password"})
        self.assertIn("Download", {name for _, role, name, _ in tree if role == "progress bar"})
        self.assertNotIn("dialog", {role for _, role, _, _ in tree}, "the hidden About box is not in the tree")
        # Tab, once round: every stop is a control with a name, and none is
        # the silence of nothing focused past the last one.
        self.assertEqual([name for _, name, _ in stops],
                         ["User name", "Password", "Log in", "Install", "About", "Minimise", "Close", "Refresh"])
        for role, name, _ in stops:
            self.assertTrue(name and role not in ("panel", "section", "scroll pane", "document web"), (role, name))
        self.assertEqual([name for _, name, _ in back], ["Refresh", "Close", "Minimise", "About", "Install"],
                         "Shift+Tab goes round the other way")


if __name__ == "__main__":
    unittest.main()
