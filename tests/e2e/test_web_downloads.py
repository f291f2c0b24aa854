"""Web content cannot write files: a download that the web engine itself
would start (a frame's <a download>, an attachment, a type it cannot show)
is refused, whatever folder it would have gone to; DownloadFile stays the
only way to write one."""
import os
import shutil
import sys
import tempfile
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for  # noqa: E402

FRAME = b"""<!DOCTYPE html><html><body>
<a id="link" href="/file.txt" download="victim.txt">save</a>
<script>
  document.getElementById('link').click();
  for (var path of ['/attach', '/unknown']) {
    var f = document.createElement('iframe');
    f.src = path;
    document.body.appendChild(f);
  }
</script></body></html>"""


class Offers(BaseHTTPRequestHandler):
    def do_GET(self):
        headers, body = {"Content-Type": "text/html"}, FRAME
        if self.path == "/file.txt":
            headers, body = {"Content-Type": "text/plain"}, b"from the web"
        elif self.path == "/attach":
            headers = {"Content-Type": "text/plain", "Content-Disposition": 'attachment; filename="victim.txt"'}
            body = b"attached"
        elif self.path == "/unknown":
            headers = {"Content-Type": "application/x-zumra-unknown",
                       "Content-Disposition": 'inline; filename="victim.txt"'}
            body = b"unknown"
        self.send_response(200)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


def visible(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


class WebDownloads(LauncherTest):
    def test_downloads_the_engine_would_start_are_refused(self):
        server, port = serve_http(Offers)
        self.addCleanup(server.shutdown)
        home = tempfile.mkdtemp(prefix="zl-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.mkdir(os.path.join(home, "Downloads"))
        for folder in (home, os.path.join(home, "Downloads")):
            with open(os.path.join(folder, "victim.txt"), "w") as f:
                f.write("keep me")
        launcher = self.start("webdownloads", "--web", "http://127.0.0.1:%d" % port,
                              env={"HOME": home, "ZUMRA_TRACE": "1"})
        self.reports.wait("ready")
        refused = lambda path: "download refused: http://127.0.0.1:%d%s" % (port, path) in launcher.output()
        wait_for(lambda: all(refused(p) for p in ("/file.txt", "/attach", "/unknown")), what="the refusals")
        self.assertEqual(visible(home), ["Downloads", "victim.txt"])
        self.assertEqual(visible(os.path.join(home, "Downloads")), ["victim.txt"])
        for folder in (home, os.path.join(home, "Downloads")):
            with open(os.path.join(folder, "victim.txt")) as f:
                self.assertEqual(f.read(), "keep me")


if __name__ == "__main__":
    unittest.main()
