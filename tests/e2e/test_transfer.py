"""Downloads and HTTP requests from a page, end to end."""
import os
import shutil
import sys
import tempfile
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http  # noqa: E402

FILE = bytes(range(256)) * 8192  # 2 MiB


class Web:
    """The web server of the page: a file with a length, and an API."""

    def __init__(self):
        self.requests = []

        web = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/file.bin":
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(FILE)))
                    self.end_headers()
                    for i in range(0, len(FILE), 65536):
                        self.wfile.write(FILE[i:i + 65536])
                else:
                    self.send_error(404)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                web.requests.append((self.requestline, body))
                data = b'{"ok":1,"got":"' + body + b'"}'
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *a):
                pass

        self.server, port = serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % port

    def close(self):
        self.server.shutdown()


class Transfers(LauncherTest):
    def test_download_progress_and_http_replies_reach_the_page(self):
        web = Web()
        self.addCleanup(web.close)
        out = tempfile.mkdtemp(prefix="zl-e2e-out-")
        self.addCleanup(shutil.rmtree, out, True)
        self.start("transfer", "--web", web.url, "--out", out)

        self.assertEqual(self.reports.wait("results"), {"download": None, "http": None})
        d = self.reports.wait("download")
        self.assertEqual(d["finish"], '{"p":100,"arg":{"id":7}}')
        percents = [int(u[len('{"p":'):u.index(",")]) for u in d["updates"]]
        self.assertTrue(percents, "no progress reports")
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(d["updates"][-1], '{"p":100,"arg":{"id":7}}')
        for u in d["updates"]:
            self.assertTrue(u.endswith(',"arg":{"id":7}}'), u)
        with open(os.path.join(out, "file.bin"), "rb") as f:
            self.assertEqual(f.read(), FILE)

        # 404 sends no reply; the refused port and the API reply, in either order.
        self.assertEqual(sorted(self.reports.wait("http")),
                         ['login,{"ok":1,"got":"user=a"}', "refused,error"])
        self.assertEqual(web.requests, [("POST /api?q=1 HTTP/1.0", b"user=a")])


if __name__ == "__main__":
    unittest.main()
