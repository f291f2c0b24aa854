"""Local services end to end: paths, both settings files, IsAdmin, Alert, Exit."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402


class LocalServices(LauncherTest):
    def test_paths_settings_alert_and_exit(self):
        started = int(time.time())
        launcher = self.start("local")
        r = self.reports.wait("results")
        data = os.path.join(launcher.dir, "data")
        self.assertEqual(r["launcherDir"], launcher.folder)
        self.assertEqual(r["clientDir"], data + "/ZUMRA/")
        self.assertEqual(r["before"], "")
        self.assertEqual(r["client"], "alice")
        self.assertEqual(r["launcher"], "eu-1")
        self.assertEqual(r["missing"], "dflt")
        self.assertIs(r["isAdmin"], True)
        self.assertGreaterEqual(int(r["time"]), started)
        self.assertRegex(r["ip"], r"^\d{1,3}(\.\d{1,3}){3}$")
        self.assertEqual(r["error"], "number")
        with open(os.path.join(data, "ZUMRA", "config.ini"), newline="") as f:
            self.assertEqual(f.read(), "[Game]\r\nUser=alice\r\n")
        with open(os.path.join(launcher.folder, "config.ini"), newline="") as f:
            self.assertEqual(f.read(), "[Game]\r\nServer=eu-1\r\nTime=%s\r\n" % r["time"])

        # The alert blocks the page until a key answers it.
        self.reports.wait("alerting")
        main = launcher.window()

        def dialog():
            ids = launcher.xdotool("search", "--onlyvisible", "--pid", str(launcher.proc.pid)).stdout.split()
            others = [i for i in ids if i != main]
            return others[0] if others else None

        box = wait_for(dialog, what="the alert box")
        self.assertIsNone(self.reports.get("alerted"))
        launcher.xdotool("windowfocus", "--sync", box)
        launcher.xdotool("key", "Return")
        self.assertIs(self.reports.wait("alerted"), True)
        self.assertEqual(launcher.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
