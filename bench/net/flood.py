"""The window under a login-server flood, beside the same page without one:
the server sends small messages at a fixed rate (100,000 a second by
default) and the page shows each (and, in the third row, calls a method in
each); meanwhile the page makes HTTP requests one
after the other to a loopback server that answers each after 200 ms, and
at the end the bench clicks ButtonCancel. Prints how many replies came
within a minute and how long each took to reach the page after the server
sent it, and how long the launcher took to end after the click (inf: not
within a minute).
Run: python3 bench/net/flood.py [build dir] [messages a second]"""
import os
import statistics
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import launcher_bench  # noqa: E402

build = launcher_bench.build_dir()
rate = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
harness = launcher_bench.harness_for(build)
LOGIN_SERVER = os.path.join(build, "tools", "login_server", "login_server")
REQUESTS = 5
LIMIT_S = 60  # beyond this a reply or the end counts as never


class Stamped(list):
    """Reports with the time each arrived."""

    def append(self, item):
        item["at"] = time.monotonic()
        super().append(item)


class Web:
    def __init__(self):
        self.sent = {}
        web = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                time.sleep(0.2)
                body = b"ok"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                web.sent[int(self.path.rsplit("/", 1)[1])] = time.monotonic()

            def log_message(self, *a):
                pass

        self.server, port = harness.serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % port


def run(display, flood, calls=False):
    web = Web()
    reports = harness.Reports()
    reports.items = Stamped()
    server = None
    args = ["--web", web.url, "--requests", str(REQUESTS)]
    if flood:
        server = subprocess.Popen([LOGIN_SERVER, "--port", "0", "--mode", "flood", "--rate", str(rate)],
                                  stdout=subprocess.PIPE, text=True)
        args += ["--login-port", server.stdout.readline().strip()] + (["--calls"] if calls else [])
    launcher = harness.Launcher(display, "flood", args, reports)
    try:
        win = launcher.window()
        try:
            reports.wait("done", LIMIT_S)
        except AssertionError:
            pass  # what came so far is the figure
        with reports.lock:
            replies = [it for it in reports.items if it["name"] == "reply"]
        delays = [(r["at"] - web.sent[r["value"]["n"]]) * 1000 for r in replies]
        seconds = replies[-1]["at"] - replies[0]["at"] if replies else 0
        handled = (replies[-1]["value"]["messages"] - replies[0]["value"]["messages"]) / seconds if seconds else 0
        ended = threading.Event()
        threading.Thread(target=lambda: (launcher.proc.wait(), ended.set()), daemon=True).start()
        start = time.monotonic()
        launcher.xdotool("mousemove", "--window", win, "100", "100", "click", "1")
        ended.wait(LIMIT_S)
        close_ms = (time.monotonic() - start) * 1000 if ended.is_set() else float("inf")
        return delays, close_ms, handled
    finally:
        launcher.close()
        reports.close()
        web.server.shutdown()
        if server:
            server.terminate()
            server.wait()


display = harness.Display()
try:
    print("%-18s %8s %16s %16s %10s %16s" % ("", "replies", "reply median ms", "reply worst ms", "close ms",
                                             "page messages/s"))
    for label, flood, calls in (("no login server", False, False), ("flood %d/s" % rate, True, False),
                                ("... page calls", True, True)):
        delays, close_ms, handled = run(display, flood, calls)
        median = "%.1f" % statistics.median(delays) if delays else "-"
        worst = "%.1f" % max(delays) if delays else "-"
        print("%-18s %5d/%-2d %16s %16s %10.1f %16.0f" % (label, len(delays), REQUESTS, median, worst, close_ms,
                                                           handled))
finally:
    display.close()
