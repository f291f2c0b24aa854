"""What every benchmark that runs the launcher does first: the build folder
from the first argument (build/ of the source tree by default), and the
end-to-end harness set up for it, with the benchmark pages and report.js.
Import it from bench/ (a runner in a subfolder puts bench/ on sys.path)."""
import os
import queue
import shutil
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlparse

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
E2E = os.path.join(ROOT, "tests", "e2e")


def build_dir():
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))


def harness_for(build):
    """The harness module, running the launcher of `build` on bench/pages;
    tests/e2e is then on sys.path for its other modules too."""
    os.environ["ZL_LAUNCHER_DIR"] = os.path.join(build, "launcher")
    sys.path.insert(0, E2E)
    import harness
    harness.PAGES = os.path.join(BENCH, "pages")
    shutil.copy(os.path.join(E2E, "pages", "report.js"), os.path.join(BENCH, "pages", "report.js"))
    return harness


def smaps_kib(pid, fields=("Pss",)):
    """The named fields of /proc/PID/smaps_rollup, in KiB, as a tuple (raises
    OSError once the process has ended)."""
    got = dict.fromkeys(fields, 0)
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in got:
                got[key] = int(rest.split()[0])
    return tuple(got[k] for k in fields)


def pss_kib(pids):
    """PSS summed over `pids`; a process that ended meanwhile counts nothing."""
    total = 0
    for p in pids:
        try:
            total += smaps_kib(p)[0]
        except OSError:
            pass
    return total


def settled(read, index, tolerance_kib, rounds=20):
    """read() again every 250 ms until two readings agree within
    `tolerance_kib` on field `index`; the last reading."""
    last = read()
    for _ in range(rounds):
        time.sleep(0.25)
        now = read()
        if abs(now[index] - last[index]) < tolerance_kib:
            return now
        last = now
    return last


class CheckpointPage:
    """A bench page's server: what the page reports (POSTs), and checkpoints
    (POST /checkpoint?KEY=N) that the page waits on until the bench has read
    the memory and set the event it got with N. `files(path)` gives the
    body of a GET, or None for 404."""

    def __init__(self, harness, key, files=None):
        self.checkpoints = queue.Queue()
        self.reports = queue.Queue()
        page = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                body = files(self.path) if files else None
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                url = urlparse(self.path)
                if url.path == "/checkpoint":
                    measured = threading.Event()
                    page.checkpoints.put((int(parse_qs(url.query)[key][0]), measured))
                    measured.wait(600)
                else:
                    page.reports.put(body)
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *a):
                pass

        self.server, self.port = harness.serve_http(Handler)

    def close(self):
        self.server.shutdown()
