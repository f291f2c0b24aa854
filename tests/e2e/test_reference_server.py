"""The reference login server of the SDK against the real launcher: a page logs
in, exchanges messages with non-ASCII text, gets one in many small TCP
segments, and sends and receives the largest messages the launcher takes and
one byte more each way."""
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "sdk", "reference_login_server.py")
UTF8 = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}


class ReferenceServer(LauncherTest):
    def setUp(self):
        super().setUp()
        self.server = subprocess.Popen([sys.executable, SERVER, "--port", "0"], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, encoding="utf-8")
        self.addCleanup(self.server.stdout.close)
        self.server_log = []
        reader = threading.Thread(target=lambda: self.server_log.extend(self.server.stderr), daemon=True)
        reader.start()
        self.addCleanup(self.server.stderr.close)
        self.addCleanup(reader.join, 10)
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)
        self.port = int(self.server.stdout.readline())

    def test_session_with_the_launcher(self):
        self.start("reference", "--login-port", str(self.port), env=UTF8)
        log = self.reports.wait("session")
        self.maxDiff = None
        self.assertEqual(log, [
            "event 1 state 2",
            'profile {"name":"Zo\u00eb \u65e5\u672c","level":1}',
            "message 1,Welcome, Zo\u00eb \u65e5\u672c!",
            'message 2,{"online":1}',
            "message 2,h\u00e9llo \u2713 \U0001d11e, with a comma",
            "pieces intact true",
            "large 524280 intact true",
            "echo 2 length 524278",
            "echo intact true",
            # One byte more than the launcher holds: it ends the connection.
            "event 2 state 3",
            "event 1 state 2",
            # One byte more than it sends: it ends the connection inside the
            # call, which still says the message was queued.
            "event 2 state 3",
            "queued true",
        ])
        wait_for(lambda: any("logged in as" in line for line in self.server_log), what="the server's log")
        self.assertIn('logged in as "Zo\u00eb \u65e5\u672c"', "".join(self.server_log))


if __name__ == "__main__":
    unittest.main(verbosity=2)
