"""A desktop window that behaves: the menu entry's name as its title, and a
context menu with editing actions in text fields only (Inspect Element too
where the inspector is on, which opens in a window of its own). The items
offered are read from the trace; the menu itself is looked for on the
screen."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402

FIELD, PLAIN = (60, 40), (60, 215)  # page coordinates of the input and of plain text
EDITING = ["Cut", "Copy", "Paste", "Delete", "Select All"]


class Desktop(LauncherTest):
    def menus(self, launcher):
        """Menus of the launcher on the screen now: its windows other than the
        main window that lie on the screen (GTK keeps a 10 x 10 helper window
        off it, at -100, -100)."""
        out = launcher.xdotool("search", "--onlyvisible", "--pid", str(launcher.proc.pid)).stdout.split()
        found = []
        for win in out:
            geometry = launcher.xdotool("getwindowgeometry", win).stdout
            m = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
            if win != self.main and m and int(m.group(1)) >= 0 and int(m.group(2)) >= 0:
                found.append(win)
        return found

    def right_click(self, launcher, at):
        n = launcher.output().count("zumra-launcher: context menu:")
        # Moved there, not just clicked: WebKit hit-tests where the pointer last moved.
        launcher.xdotool("mousemove", "--window", self.main, "1", "1")
        launcher.xdotool("mousemove", "--window", self.main, str(at[0]), str(at[1]), "click", "3")
        line = wait_for(lambda: [l for l in launcher.output().splitlines() if "zumra-launcher: context menu:" in l][n:],
                        what="the context menu's trace")[0]
        return line.split("zumra-launcher: context menu: ", 1)[1].split(", ")

    def test_title_and_context_menu(self):
        cases = [
            ({}, EDITING, ["none"]),
            ({"ZUMRA_INSPECTOR": "0"}, EDITING, ["none"]),
            ({"ZUMRA_INSPECTOR": "1"}, EDITING + ["Inspect Element"], ["Inspect Element"]),
            ({"ZUMRA_DEV": "1"}, EDITING + ["Inspect Element"], ["Inspect Element"]),
        ]
        for env, in_field, outside in cases:
            with self.subTest(env=env):
                self.new_reports()
                launcher = self.start("desktop", env=dict(env, ZUMRA_TRACE="1"))
                self.reports.wait("ready")
                self.main = launcher.window()
                self.assertEqual(launcher.xdotool("getwindowname", self.main).stdout.strip(), "Zumra Launcher")

                items = self.right_click(launcher, FIELD)
                for item in in_field:
                    self.assertIn(item, items)
                for item in items:
                    self.assertTrue(item in in_field or item.startswith("Insert"), items)
                wait_for(lambda: self.menus(launcher), what="the menu on the screen")
                launcher.xdotool("key", "Escape")
                wait_for(lambda: not self.menus(launcher), what="the menu to close")

                items = self.right_click(launcher, PLAIN)
                self.assertEqual(items, outside)
                if outside == ["none"]:
                    # The trace comes as the menu would pop up: none did.
                    self.assertEqual(self.menus(launcher), [])
                else:
                    wait_for(lambda: self.menus(launcher), what="the inspector's menu")
                    launcher.xdotool("key", "Down", "Return")
                    # The inspector opens in a window of its own; the page keeps its own.
                    wait_for(lambda: launcher.xdotool("search", "--onlyvisible", "--name", "Web Inspector").stdout,
                             what="the inspector's window")
                    self.assertEqual(launcher.xdotool("getwindowgeometry", self.main).stdout.split()[-1], "992x536")
                launcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
