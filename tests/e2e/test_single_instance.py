"""One launcher at a time per data folder: a second start of the same user
brings the running launcher's window forward and ends with 0, without a
window of its own."""
import os
import subprocess
import unittest

from harness import LauncherTest, wait_for


class SingleInstance(LauncherTest):
    def test_second_start_raises_the_first_and_ends(self):
        first = self.start("single")
        self.reports.wait("hidden")
        visible = ["xdotool", "search", "--onlyvisible", "--pid", str(first.proc.pid)]
        wait_for(lambda: self.display.run(*visible).returncode != 0, what="the page hiding its window")

        env = dict(self.display.env(), XDG_DATA_HOME=os.path.join(first.dir, "data"))
        second = subprocess.run([os.path.join(first.folder, "zumra-launcher")], env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_for(lambda: self.display.run(*visible).stdout.split(), what="the first launcher's window back")
        self.assertIsNone(first.proc.poll())


if __name__ == "__main__":
    unittest.main()
