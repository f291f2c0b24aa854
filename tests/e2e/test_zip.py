"""UnZipFile end to end: the page unpacks archives on disk and one it downloads."""
import http.server
import os
import shutil
import sys
import tempfile
import threading
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest  # noqa: E402


def make_zip(path, items):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in items:
            z.writestr(name, data)


class UnZipFile(LauncherTest):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="zl-zip-")
        self.addCleanup(shutil.rmtree, self.work, True)
        make_zip(os.path.join(self.work, "good.zip"), [("a/b/c.txt", "deep"), ("top.txt", "top")])
        shutil.copy(os.path.join(self.work, "good.zip"), os.path.join(self.work, "good-copy.zip"))
        make_zip(os.path.join(self.work, "corrupt.zip"), [("x.txt", "x" * 5000)])
        with open(os.path.join(self.work, "corrupt.zip"), "r+b") as f:
            f.seek(40)  # inside x.txt's deflate stream
            b = f.read(1)
            f.seek(40)
            f.write(bytes([b[0] ^ 0xFF]))
        served = tempfile.mkdtemp(prefix="zl-zip-served-")
        self.addCleanup(shutil.rmtree, served, True)
        make_zip(os.path.join(served, "fetch.zip"), [("fetched/readme.txt", "from the web")])
        handler = lambda *a, **kw: http.server.SimpleHTTPRequestHandler(*a, directory=served, **kw)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.addCleanup(self.http.shutdown)

    def test_page_unpacks_archives(self):
        url = "http://127.0.0.1:%d/fetch.zip" % self.http.server_address[1]
        self.start("zip", "--zip", self.work, url)
        r = self.reports.wait("local")
        w = lambda *p: os.path.join(self.work, *p)
        self.assertIs(r["good"], True)
        with open(w("out", "good", "a", "b", "c.txt")) as f:
            self.assertEqual(f.read(), "deep")
        self.assertFalse(os.path.exists(w("good.zip")))  # deleted after success
        self.assertIs(r["missing"], False)
        self.assertIs(r["emptyPath"], False)
        self.assertIs(r["emptyDest"], False)
        self.assertTrue(os.path.exists(w("good-copy.zip")))
        self.assertIs(r["corrupt"], False)
        self.assertTrue(os.path.exists(w("corrupt.zip")))  # kept after a failure
        self.assertIn("argument not optional", r["wrongArgs"])

        d = self.reports.wait("downloaded")
        if "refused" in d:
            self.skipTest("DownloadFile is not available in this build: " + d["refused"])
        self.assertEqual(d, {"p": 100, "unzipped": True})
        with open(w("out", "fetched", "fetched", "readme.txt")) as f:
            self.assertEqual(f.read(), "from the web")
        self.assertFalse(os.path.exists(w("fetched.zip")))


if __name__ == "__main__":
    unittest.main()
