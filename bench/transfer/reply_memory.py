"""Peak memory of the host for one HttpRequest reply of n bytes, beside n:
the launcher asks a loopback server for n bytes (with a Content-Length, and
without one), the page hears the reply,
and the host's peak resident memory (VmHWM, reset just before the request)
is compared with its resident memory before it (after a small request, so
that what any first request costs is not counted). Needs write access to
/proc/PID/clear_refs (the launcher runs as this user).
Run: python3 bench/transfer/reply_memory.py [build dir] [MiB ...]"""
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import launcher_bench  # noqa: E402

build = launcher_bench.build_dir()
sizes = [int(a) for a in sys.argv[2:]] or [8, 32, 64]
harness = launcher_bench.harness_for(build)


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Web:
    def __init__(self, length):
        self.go = threading.Event()
        self.length = length  # announce the reply's length
        web = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/go":
                    web.go.wait(120)
                    body = b"go"
                else:
                    body = b"r" * int(self.path.rsplit("/", 1)[1])
                self.send_response(200)
                if web.length or self.path == "/go":
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                for i in range(0, len(body), 1 << 20):
                    self.wfile.write(body[i:i + (1 << 20)])

            def log_message(self, *a):
                pass

        self.server, port = harness.serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % port


def one(display, mib, length):
    n = mib << 20
    web = Web(length)
    reports = harness.Reports()
    launcher = harness.Launcher(display, "reply", ("--web", web.url, "--size", str(n)), reports)
    try:
        launcher.window()
        reports.wait("warm", 120)  # the page now waits in /go
        pid = launcher.proc.pid
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # resets the peak
        before = status_kib(pid, "VmRSS")
        web.go.set()
        got = reports.wait("reply", 300)
        peak = status_kib(pid, "VmHWM")
        assert got == n + 2, got  # "r," and the body
        return (peak - before) * 1024 / n
    finally:
        launcher.close()
        reports.close()
        web.server.shutdown()


display = harness.Display()
try:
    print("%10s %26s %26s" % ("reply MiB", "peak growth / n, length", "... without length"))
    for mib in sizes:
        print("%10d %26.2f %26.2f" % (mib, one(display, mib, True), one(display, mib, False)))
finally:
    display.close()
