"""A name server that never answers, through the real window (run by
tests/integration/net/in_namespace.sh, which gives the test a network of its
own whose name server reads nothing): the page's ConnectLoginServer and
GetLocalIP return at once, keys typed meanwhile reach the page, and the
connect ends with its event within the connect limit."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402


@unittest.skipUnless(os.environ.get("ZL_IN_NAMESPACE"), "runs under in_namespace.sh")
class HangingNameServer(LauncherTest):
    def test_keys_reach_the_page_while_the_name_server_never_answers(self):
        launcher = self.start("hangingdns")
        self.reports.wait("ready")
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "100", "100", "click", "1")
        launcher.xdotool("windowfocus", "--sync", win)
        launcher.xdotool("key", "l")  # the launcher keeps Return from pages
        calls = self.reports.wait("calls")
        # Far below the 10 s the name server would have held each call.
        self.assertFalse(calls["connected"])
        self.assertLess(calls["connect_ms"], 2000, calls)
        self.assertLess(calls["local_ip_ms"], 2000, calls)
        self.assertIn(calls["ip"], ("", "127.0.0.1"))  # only the loopback is here
        for key in "abc":
            launcher.xdotool("key", key)
        wait_for(lambda: len(self.reports.all("key")) == 3, what="the keys at the page")
        event = self.reports.wait("event", timeout=30)
        self.assertEqual(event["code"], "4")  # the connect failed, as any other failure is told
        self.assertEqual(event["keys"], ["a", "b", "c"], "keys waited for the name server")
        self.assertIn("login connection to login.never.test:7000 failed", launcher.log())


if __name__ == "__main__":
    unittest.main()
