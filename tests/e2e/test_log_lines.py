"""What goes wrong is one line of the log each, with what was tried and why:
a refused login connection, an HTTP request the server refuses or nobody
answers, a download that fails, an archive that is none, and a page function
the page lacks (once per name and document, naming the one a letter or two
from it). Secrets the page sends never reach it."""
import os
import socket
import sys
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AnswersOk, LauncherTest, serve_http, wait_for  # noqa: E402


class Refuses(BaseHTTPRequestHandler):
    def answer(self):
        n = int(self.headers.get("Content-Length", "0"))
        if n:
            self.rfile.read(n)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = answer

    def log_message(self, *a):
        pass


def dead_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # closed again: connections are refused


class LogLines(LauncherTest):
    def test_each_failure_is_one_line_that_says_why(self):
        web, port = serve_http(Refuses)
        self.addCleanup(web.shutdown)
        dead = dead_port()
        launcher = self.start("failing", "--web", "http://127.0.0.1:%d" % port, "--dead-port", str(dead),
                              env={"ZUMRA_TRACE": "1"})
        self.reports.wait("asked")
        self.assertEqual(self.reports.all("unzipped"), [False])
        want = [
            "login connection to 127.0.0.1:%d failed: Connection refused (GetError 10061)" % dead,
            "HttpRequest POST http://127.0.0.1:%d/missing failed: HTTP status 404" % port,
            "HttpRequest GET http://127.0.0.1:%d/x failed: " % dead,
            "DownloadFile into ",
            "bytes received)",
            "UnZipFile ",
        ]
        log = wait_for(lambda: (lambda text: text if all(w in text for w in want) else None)(launcher.log()),
                       what="every line in the log")
        for w in want:
            self.assertEqual(log.count(w), 1, w + "\n" + log)
        self.assertNotIn("hunter2-secret", log)
        self.assertNotIn("hunter2-secret", launcher.output())

    def test_a_missing_page_function_is_one_line_naming_what_the_page_has(self):
        web, port = serve_http(AnswersOk)
        self.addCleanup(web.shutdown)
        launcher = self.start("misspelt", "--web", "http://127.0.0.1:%d" % port, env={"ZUMRA_TRACE": "1"})
        self.reports.wait("asked")
        # Both replies came (the trace shows each call) and went unheard ...
        wait_for(lambda: launcher.output().count('page HttpReponse("') == 2, what="both replies")
        self.assertEqual(self.reports.all("heard"), [])
        # ... and the log says so once.
        log = launcher.log()
        self.assertEqual(log.count("the page has no function HttpReponse (it has HttpResponse)"), 1, log)
        self.assertEqual(log.count("no function"), 1, log)


if __name__ == "__main__":
    unittest.main()
