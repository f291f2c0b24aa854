"""A crashed web process loses nothing: from the crash until the new document
is ready the host holds the login socket, its timers and the worker reports,
and hands them to the new document in order. A page that keeps crashing ends
with one box and exit code 2.

The test page records every delivery with a synchronous request before its
page function returns, so a delivery the dead page finished is recorded. The
one delivery running at the moment of the kill may be lost: the host cannot
know whether the page ran it. Deliveries are one at a time, so that is at
most one in all: a login message or a progress report (the downloads' ends
and the HTTP replies all come after the kill), so every download must end
once and every request be answered once, and at most one login message may
be missing."""
import json
import os
import re
import subprocess
import sys
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for  # noqa: E402
from test_bridge import kill_web_process  # noqa: E402

BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
LOGIN_SERVER = os.path.join(BUILD_DIR, "tools", "login_server", "login_server")
DOWNLOAD_SIZE = 1 << 19


class Recorder:
    """Takes the page's records over keep-alive HTTP, in the order they come:
    (document, source, text) tuples."""

    def __init__(self):
        self.items = []
        self.lock = threading.Lock()
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle(self):
                try:
                    super().handle()
                except ConnectionError:  # a page killed mid-request
                    pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with recorder.lock:
                    recorder.items.append(tuple(json.loads(body)))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *a):
                pass

        self.server, self.port = serve_http(Handler)

    def get(self, source=None):
        with self.lock:
            return [it for it in self.items if source is None or it[1] == source]

    def documents(self):
        """Each document's id, in the order they said they were ready."""
        return [doc for doc, _, _ in self.get("ready")]


class Gate:
    """The web service: downloads send half their body and HTTP replies wait
    until the gate opens."""

    def __init__(self):
        self.open = threading.Event()
        gate = self

        class Handler(BaseHTTPRequestHandler):
            def handle(self):
                try:
                    super().handle()
                except ConnectionError:  # a launcher that ended mid-download
                    pass

            def do_GET(self):
                m = re.match(r"/(dl|api)/(\d+)$", self.path)
                if not m:
                    self.send_error(404)
                    return
                if m.group(1) == "api":
                    gate.open.wait()
                    body = ("reply %s" % m.group(2)).encode()
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(DOWNLOAD_SIZE))
                self.end_headers()
                chunk = b"z" * 16384
                for sent in range(0, DOWNLOAD_SIZE, len(chunk)):
                    if sent == DOWNLOAD_SIZE // 2:
                        gate.open.wait()
                    self.wfile.write(chunk)

            def log_message(self, *a):
                pass

        self.server, port = serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % port

    def close(self):
        self.open.set()
        self.server.shutdown()


class CrashTest(LauncherTest):
    def setUp(self):
        super().setUp()
        if not os.path.exists(LOGIN_SERVER):
            self.skipTest("no login server tool at " + LOGIN_SERVER)
        self.recorder = Recorder()
        self.addCleanup(self.recorder.server.shutdown)
        self.gate = Gate()
        self.addCleanup(self.gate.close)

    def flood(self, count):
        """The login server: the profile and `count` messages at once."""
        server = subprocess.Popen([LOGIN_SERVER, "--port", "0", "--mode", "burst", "--count", str(count)],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        return int(server.stdout.readline())

    def launch(self, messages, downloads, requests):
        return self.start("crash", "--record-port", str(self.recorder.port), "--login-port",
                          str(self.flood(messages)), "--web", self.gate.url, "--downloads", str(downloads),
                          "--requests", str(requests))

    def kill_and_wait_for_the_next_document(self, launcher):
        before = len(self.recorder.documents())
        kill_web_process(launcher)
        wait_for(lambda: len(self.recorder.documents()) > before, what="the document after the crash")

    def test_what_comes_during_a_crash_reaches_the_new_document_in_order(self):
        messages, downloads, requests = 1000, 6, 20
        launcher = self.launch(messages, downloads, requests)
        # Killed while the flood runs and every download is halfway.
        wait_for(lambda: len(self.recorder.get("login")) >= 300 and
                 len({t for _, _, t in self.recorder.get("progress")}) >= downloads,
                 what="messages and progress before the kill")
        first = self.recorder.documents()[0]
        kill_web_process(launcher)
        self.gate.open.set()  # the rest comes in while the page is away
        finishes = lambda: {json.loads(t)["arg"] for _, _, t in self.recorder.get("finish")}
        wait_for(lambda: any(t.endswith(",message %d" % messages) for _, _, t in self.recorder.get("login")) and
                 len(finishes()) == downloads and len(self.recorder.get("http")) == requests,
                 what="every source's last delivery")
        self.assertIsNone(launcher.proc.poll())
        docs = self.recorder.documents()
        self.assertEqual(len(docs), 2)
        second = docs[1]
        items = self.recorder.get()

        # Login messages: in order, no duplicate, at most the one in flight missing.
        numbers = [int(t.split(",message ")[1]) for _, source, t in items if source == "login"]
        self.assertEqual(numbers, sorted(set(numbers)))
        lost = messages - len(numbers)
        self.assertTrue(any(d == first for d, s, _ in items if s == "login") and
                        any(d == second for d, s, _ in items if s == "login"), "the kill was not mid-flood")

        # Downloads: each one's reports in order, ending with one end report of 100.
        for i in range(1, downloads + 1):
            reports = [(s, json.loads(t)["p"]) for _, s, t in items
                       if s in ("progress", "finish") and json.loads(t)["arg"] == "d%d" % i]
            self.assertEqual([p for _, p in reports], sorted(p for _, p in reports), "d%d" % i)
            self.assertEqual([r for r in reports if r[0] == "finish"], [("finish", 100)], "d%d" % i)
            self.assertEqual(reports[-1][0], "finish", "d%d" % i)
            with open(os.path.join(launcher.folder, "dl%d.bin" % i), "rb") as f:
                self.assertEqual(len(f.read()), DOWNLOAD_SIZE)
        self.assertTrue(any(d == second for d, s, _ in items if s == "finish"))

        # HTTP replies: each exactly once, all into the new document.
        replies = [(d, t) for d, s, t in items if s == "http"]
        self.assertEqual(sorted(t for _, t in replies), sorted("h%d,reply %d" % (i, i) for i in range(1, requests + 1)))
        self.assertEqual({d for d, _ in replies}, {second})

        # Nothing else reached the page; one delivery in all may have died with it.
        self.assertEqual([s for _, s, _ in items if s in ("event", "profile")], ["event", "profile"])
        self.assertLessEqual(lost, 1, "%d login messages lost" % lost)

    def test_a_crash_loop_ends_with_one_box_and_exit_code_2(self):
        launcher = self.launch(100000, 0, 40)
        main = launcher.window()
        wait_for(lambda: len(self.recorder.get("login")) >= 100, what="the flood")
        for crash in range(3):
            self.kill_and_wait_for_the_next_document(launcher)
            if crash == 0:
                self.gate.open.set()  # replies come in as well
            docs = self.recorder.documents()
            wait_for(lambda: any(d == docs[-1] for d, s, _ in self.recorder.get("login")),
                     what="messages in the new document")
        kill_web_process(launcher)

        def boxes():
            ids = launcher.xdotool("search", "--onlyvisible", "--pid", str(launcher.proc.pid)).stdout.split()
            return [i for i in ids if i != main]
        box = wait_for(lambda: "the page stopped working" in launcher.output() and boxes(), what="the box")
        self.assertEqual(len(box), 1)
        launcher.xdotool("windowfocus", "--sync", box[0])
        launcher.xdotool("key", "Return")
        self.assertEqual(launcher.wait_exit(), 2)
        self.assertEqual(launcher.output().count("the page stopped working"), 1)

    def test_a_new_web_process_without_its_extension_ends_with_a_clear_error(self):
        launcher = self.launch(100000, 0, 0)
        main = launcher.window()
        wait_for(lambda: self.recorder.get("login"), what="the flood")
        os.remove(os.path.join(launcher.folder, "libzumra-webext.so"))
        kill_web_process(launcher)  # the page comes back without its external object
        box = wait_for(lambda: "could not be connected" in launcher.output() and
                       [i for i in launcher.xdotool("search", "--onlyvisible", "--pid",
                                                    str(launcher.proc.pid)).stdout.split() if i != main],
                       what="the box")
        launcher.xdotool("windowfocus", "--sync", box[0])
        launcher.xdotool("key", "Return")
        self.assertEqual(launcher.wait_exit(), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
