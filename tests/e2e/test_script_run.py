"""One script run at a time: while a page script run that has called the host
is still running, the login socket, timers and worker reports wait; they
come, in order and once, when the run has returned. A modal box opened
inside a run lets them in, nested inside its call."""
import os
import subprocess
import sys
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for  # noqa: E402

BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
LOGIN_SERVER = os.path.join(BUILD_DIR, "tools", "login_server", "login_server")


class File(BaseHTTPRequestHandler):
    def do_GET(self):
        data = b"x" * 200000
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


class ScriptRun(LauncherTest):
    def test_events_wait_for_the_run_and_a_box_lets_them_in(self):
        web, web_port = serve_http(File)
        self.addCleanup(web.shutdown)
        server = subprocess.Popen([LOGIN_SERVER, "--port", "0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        port = int(server.stdout.readline())
        launcher = self.start("scriptrun", "--login-port", str(port), "--web", "http://127.0.0.1:%d" % web_port)

        r = self.reports.wait("results")
        self.assertEqual(r["stateAtOnce"], 1)  # even on loopback
        self.assertEqual(r["statesInRun"], "1")
        self.assertEqual(r["whileDownloading"], "2")
        self.assertEqual(r["events"], ["1 state 2"])
        reports = r["reports"]
        self.assertEqual([t for t in reports if t.startswith("finish")], ['finish {"p":100,"arg":"x"}'])
        self.assertEqual(reports[-1], 'finish {"p":100,"arg":"x"}')
        self.assertTrue(reports[0].startswith("update"))
        self.assertFalse([t for t in reports if "in run" in t])

        self.reports.wait("alerting")
        heard = self.reports.wait("alert heard")
        self.assertEqual(heard[-1], "1 in run in alert state 2")
        launcher.answer_box()


if __name__ == "__main__":
    unittest.main()
