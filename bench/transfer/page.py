"""Downloads through the page beside curl, against nginx on loopback, in one
run (page: bench/pages/downloads):
  large  one file of SIZE MiB: curl -o FILE, the launcher's page with
         DownloadFile and every progress report, and the loopback limit
         (curl -o /dev/null)
  many   COUNT files of 1 MiB at once: curl --parallel (all at once, one
         file each) and the page starting COUNT DownloadFile calls at once
Wall time of each round (the page times its own from the first call to the
last DownloadFinishCallBack), CPU time (curl's, or the launcher's and all its
processes' from /proc between the page's rounds) and, for the launcher, the
peak PSS summed over its processes while the downloads run. Prints min /
median / max over the rounds and the ratios of the medians to curl.
Run: python3 bench/transfer/page.py [build dir] [rounds] [size MiB] [count]"""
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import launcher_bench  # noqa: E402

build = launcher_bench.build_dir()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
size_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 256
count = int(sys.argv[4]) if len(sys.argv) > 4 else 100
harness = launcher_bench.harness_for(build)
SERVE = os.path.join(launcher_bench.ROOT, "tools", "demo_web", "serve.sh")
TICK = os.sysconf("SC_CLK_TCK")
TIMEOUT = 1800


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, root, work):
        self.port = free_port()
        self.proc = subprocess.Popen(["bash", SERVE, str(self.port), work, root],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_for(self.accepts, 30, "nginx")

    def accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def tree_cpu(pid):
    """Seconds of CPU the process and everything below it have used (live processes)."""
    total = 0
    for p in [pid] + harness.descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICK


def tree_pss_kib(pid):
    return launcher_bench.pss_kib([pid] + harness.descendants(pid))


def run_curl(args, out_dir):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.monotonic()
    subprocess.run(["curl", "-sS", "--no-progress-meter", "--fail"] + args, cwd=out_dir, check=True)
    wall = time.monotonic() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


class Go:
    """The page's round gate: its fetch is answered once the bench says go."""

    def __init__(self):
        self.event = threading.Semaphore(0)
        gate = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                gate.event.acquire()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *a):
                pass

        self.server, self.port = harness.serve_http(Handler)


def page_rounds(display, urls):
    """[(wall, cpu, peak pss KiB)] for `rounds` rounds of downloading at once
    `urls`: a list, or (prefix, n) for prefix0.bin ... prefix<n-1>.bin."""
    what = ("--prefix", urls[0], "--count", str(urls[1])) if isinstance(urls, tuple) else ("--urls", ",".join(urls))
    reports, go = harness.Reports(), Go()
    launcher = None
    try:
        launcher = harness.Launcher(display, "downloads",
                                    ("--rounds", str(rounds), "--go", "http://127.0.0.1:%d/go" % go.port,
                                     ) + what, reports)
        reports.wait("ready", TIMEOUT)
        out = []
        for r in range(rounds):
            cpu0 = tree_cpu(launcher.proc.pid)
            peak = 0
            go.event.release()
            while len(reports.all("round")) <= r:
                peak = max(peak, tree_pss_kib(launcher.proc.pid))
                time.sleep(0.02)
            got = reports.all("round")[r]
            if got["failed"]:
                raise AssertionError("%d downloads failed" % got["failed"])
            out.append((got["ms"] / 1000, tree_cpu(launcher.proc.pid) - cpu0, peak))
        return out
    finally:
        if launcher:
            launcher.close()
        reports.close()
        go.server.shutdown()


def spread(values):
    return (min(values), statistics.median(values), max(values))


def row(label, values, fmt="%10.2f"):
    print("  %-44s" % label + "".join(fmt % v for v in values))


work = tempfile.mkdtemp(prefix="zl-transfer-page-")
root, out_dir = os.path.join(work, "root"), os.path.join(work, "out")
os.makedirs(root)
os.makedirs(out_dir)
with open(os.path.join(root, "large.bin"), "wb") as f:
    chunk = os.urandom(1 << 20)
    for _ in range(size_mib):
        f.write(chunk)
for i in range(count):
    with open(os.path.join(root, "small%d.bin" % i), "wb") as f:
        f.write(os.urandom(1 << 20))
nginx = Nginx(root, os.path.join(work, "nginx"))
display = harness.Display()
try:
    large = nginx.url("large.bin")
    smalls = [nginx.url("small%d.bin" % i) for i in range(count)]
    limit = [run_curl(["-o", "/dev/null", large], out_dir) for _ in range(rounds)]
    curl_large = [run_curl(["-o", "large.bin", large], out_dir) for _ in range(rounds)]
    parallel = ["--parallel", "--parallel-max", str(count)]
    for i, u in enumerate(smalls):
        parallel += ["-o", "small%d.bin" % i, u]
    curl_many = [run_curl(parallel, out_dir) for _ in range(rounds)]
    page_large = page_rounds(display, [large])
    page_many = page_rounds(display, (nginx.url("small"), count))

    print("%d rounds; %d MiB file; %d files of 1 MiB at once" % (rounds, size_mib, count))
    print("  %-44s%10s%10s%10s" % ("", "min", "median", "max"))
    for title, curl_runs, page_runs in (("large, seconds", curl_large, page_large),
                                        ("many, seconds", curl_many, page_many)):
        print("  " + title)
        if curl_runs is curl_large:
            row("loopback limit, curl -o /dev/null, wall", spread([w for w, _ in limit]))
        row("curl, wall", spread([w for w, _ in curl_runs]))
        row("curl, cpu", spread([c for _, c in curl_runs]))
        row("page, wall", spread([w for w, _, _ in page_runs]))
        row("page, cpu (every launcher process)", spread([c for _, c, _ in page_runs]))
        row("page, peak PSS MiB", spread([p / 1024 for _, _, p in page_runs]), "%10.1f")
        cw = statistics.median([w for w, _ in curl_runs])
        cc = statistics.median([c for _, c in curl_runs])
        print("  %-44s%9.2fx" % ("ratio page / curl, wall", statistics.median([w for w, _, _ in page_runs]) / cw))
        print("  %-44s%9.2fx" % ("ratio page / curl, cpu", statistics.median([c for _, c, _ in page_runs]) / cc))
    mbps = size_mib / statistics.median([w for w, _ in limit])
    print("  loopback limit: %.0f MiB/s" % mbps)
finally:
    display.close()
    nginx.close()
    shutil.rmtree(work, ignore_errors=True)
