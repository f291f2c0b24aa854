"""The launcher ends cleanly when told to from outside: SIGTERM, SIGINT and
SIGHUP, wherever the launcher is (idle, waiting for a page function that
never returns, inside a box), end it with 128 + the signal's number; losing
the X display ends it with 3 and one line that says so. Either way the
transfers stop and no temporary file stays behind. Temporary files that
settings writes of an earlier run left behind are gone at start."""
import fcntl
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Display, Launcher, LauncherTest, Reports, wait_for  # noqa: E402
from harness import descendants as children  # noqa: E402
from test_crash import Gate  # noqa: E402


def started(pid):
    """When the process `pid` started (clock ticks since boot), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def temporaries(folder, name):
    # The writers' lock file (".NAME.lock") is no temporary: it stays.
    return [n for n in os.listdir(folder) if n.startswith("." + name + ".") and n != "." + name + ".lock"]


class Ending(LauncherTest):
    def setUp(self):
        super().setUp()
        self.gate = Gate()  # never opened: the download stays halfway
        self.addCleanup(self.gate.close)

    def halfway(self, mode, display=None):
        reports = Reports()  # each launcher its own
        self.addCleanup(reports.close)
        launcher = Launcher(display or self.display, "ending", ("--web", self.gate.url, "--mode", mode), reports)
        self.addCleanup(launcher.close)
        reports.wait("halfway")
        if mode != "exit":  # else it may have ended already
            self.assertEqual(len(temporaries(launcher.folder, "dl.bin")), 1)  # the download's, beside it
        return launcher

    def assert_clean(self, launcher):
        self.assertEqual(os.listdir(launcher.folder).count("dl.bin"), 0)
        self.assertEqual(temporaries(launcher.folder, "dl.bin"), [])
        self.assertEqual(temporaries(launcher.folder, "config.ini"), [])

    def test_signals_end_it_with_128_plus_their_number_from_wherever_it_is(self):
        for sig, mode in ((signal.SIGTERM, "idle"), (signal.SIGINT, "spin"), (signal.SIGHUP, "box")):
            with self.subTest(signal=sig.name, mode=mode):
                launcher = self.halfway(mode)
                if mode == "box":
                    main = launcher.window()
                    wait_for(lambda: [i for i in launcher.xdotool("search", "--onlyvisible", "--pid",
                                                                  str(launcher.proc.pid)).stdout.split() if i != main],
                             what="the box")
                webkit = {pid: started(pid) for pid in children(launcher.proc.pid)}
                launcher.proc.send_signal(sig)
                self.assertEqual(launcher.wait_exit(), 128 + sig)
                self.assert_clean(launcher)
                # A web process caught in the page's endless script would
                # load the machine for the tests that follow.
                for pid, start in webkit.items():
                    if start and started(pid) == start:
                        os.kill(pid, signal.SIGKILL)

    def test_exit_from_the_page_leaves_no_temporary_file(self):
        launcher = self.halfway("exit")
        self.assertEqual(launcher.wait_exit(), 0)
        self.assert_clean(launcher)

    def test_a_lost_display_ends_it_with_one_line(self):
        display = Display()
        self.addCleanup(display.close)
        launcher = self.halfway("idle", display)
        display.close()
        self.assertEqual(launcher.wait_exit(), 3)
        self.assert_clean(launcher)
        launcher.close()
        lines = [line for line in launcher.stderr.splitlines() if "display" in line]
        self.assertEqual(lines, ["zumra-launcher: lost the connection to the display %s" % display.name])

    def test_temporaries_of_an_earlier_runs_settings_writes_are_removed_at_start(self):
        # Before the launcher starts: what a run that died in the middle of
        # its writes left, and a temporary file someone is writing (locked,
        # by a descriptor the launcher inherits).
        prepare = (
            "import fcntl, os, sys\n"
            "data = os.path.join(os.environ['XDG_DATA_HOME'], 'ZUMRA')\n"
            "os.makedirs(data)\n"
            "for d in (data, os.path.dirname(sys.argv[1])):\n"
            "    open(os.path.join(d, '.config.ini.Ab12Cd'), 'w').write('half')\n"
            "writer = os.open(os.path.join(data, '.config.ini.Writer'), os.O_RDWR | os.O_CREAT)\n"
            "fcntl.flock(writer, fcntl.LOCK_EX)\n"
            "os.set_inheritable(writer, True)\n"
            "os.execv(sys.argv[1], sys.argv[1:])\n")
        launcher = self.start("ending", "--web", self.gate.url, "--mode", "idle",
                              wrapper=[sys.executable, "-c", prepare])
        self.reports.wait("ready")
        data = os.path.join(launcher.dir, "data", "ZUMRA")
        # The page's own writes went through (once its script run returned).
        for folder in (launcher.folder, data):
            def written():
                try:
                    with open(os.path.join(folder, "config.ini")) as f:
                        return "started=yes" in f.read()
                except FileNotFoundError:
                    return False
            wait_for(written, what="the page's write in " + folder)
        self.assertEqual(temporaries(launcher.folder, "config.ini"), [])
        self.assertEqual(temporaries(data, "config.ini"), [".config.ini.Writer"])

if __name__ == "__main__":
    unittest.main(verbosity=2)
