"""A page function the launcher calls that the page does not define is one
line of the log for each name and document, naming the function the page
has that is a letter or two from it."""
import os
import sys
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for  # noqa: E402


class Answer(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *a):
        pass


class MissingPageFunction(LauncherTest):
    def test_the_log_names_the_missing_function_and_what_the_page_has_once(self):
        web, port = serve_http(Answer)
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
