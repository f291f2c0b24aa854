"""The login-server connection end to end: a page logs in to the login server
tool on loopback and hears the events, the profile and the messages."""
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest  # noqa: E402

BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
LOGIN_SERVER = os.path.join(BUILD_DIR, "tools", "login_server", "login_server")


class LoginServer(LauncherTest):
    def setUp(self):
        super().setUp()
        if not os.path.exists(LOGIN_SERVER):
            self.skipTest("no login server tool at " + LOGIN_SERVER)
        self.server = subprocess.Popen([LOGIN_SERVER, "--port", "0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)
        self.port = int(self.server.stdout.readline())

    def test_page_logs_in_and_hears_profile_and_messages(self):
        self.start("login", "--login-port", str(self.port))
        log = self.reports.wait("login")
        self.maxDiff = None
        self.assertEqual(log, [
            "while idle false",
            "connect false",
            "event 1 state 2",
            "login sent true",
            'profile {"name":"alice","level":1}',
            "message 1,Welcome, alice!",
            'message 2,{"online":1}',
            "message 44,echo me",  # type 300 travels as its low byte
            "disconnected state 0",
            # The blocking connect reports inside the call; the first message
            # after it is the profile again.
            "event 1 state 2",
            "login sent true",
            "blocking connect true",
            'profile {"name":"bob","level":1}',  # the password is not echoed
            "disconnected state 0",
        ])

    def test_a_failed_blocking_connect_leaves_the_next_one_non_blocking(self):
        with socket.socket() as s:  # a port with no listener
            s.bind(("127.0.0.1", 0))
            dead = s.getsockname()[1]
        self.start("reconnect", "--login-port", str(self.port), "--dead-port", str(dead))
        # GetError speaks the original platform's numbers: refused, host not found.
        attempt = lambda error: ["event 4 state 3", "blocking false state 3 error %d" % error,
                                 "non-blocking false", "event 1 state 2"]
        self.assertEqual(self.reports.wait("reconnect"), attempt(10061) + attempt(11001))


if __name__ == "__main__":
    unittest.main(verbosity=2)
