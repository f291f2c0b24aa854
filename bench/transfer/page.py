"""Downloads through the page beside curl, against nginx on loopback, in one
run (page: bench/pages/downloads):
  large  one file of SIZE MiB: curl -o FILE, the launcher's page with
         DownloadFile and every progress report, and the loopback limit
         (curl -o /dev/null)
  many   COUNT files of 1 MiB at once: curl --parallel (one file each), the
         page starting COUNT DownloadFile calls at once, and the loopback
         limit (curl --parallel -o /dev/null)
Wall time of each round (the page times its own from the first call to the
last DownloadFinishCallBack), CPU time (curl's; the launcher's from every
thread of its processes between the page's rounds) and the peak PSS summed
over the launcher's processes (or curl's) while the downloads run. Prints
min / median / max over the rounds, and each round's ratio to curl's median.
The COUNT files go to one curl per 300 (curl's most at once), all started
together, so that the COUNT transfers run at once there too; the loopback
limit of that part is the same with -o /dev/null. SIZE or COUNT 0 leaves its
part out. nginx gets a configuration of its own with room for every
connection at once (the demo's service takes 64: nginx closes the rest
unanswered, which curl calls an empty reply, error 52).
Run: python3 bench/transfer/page.py [build dir] [rounds] [size MiB] [count]"""
import os
import resource
import shutil
import signal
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
TIMEOUT = 1800


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on loopback with room for every connection at once: the demo's
    service (tools/demo_web) takes 64, past which nginx closes what it
    accepts unanswered (curl: "Empty reply from server")."""

    def __init__(self, root, work):
        os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        conns = max(1024, 2 * count + 64)
        for _ in range(5):  # a port picked here may be taken before nginx binds it
            self.port = free_port()
            conf = os.path.join(work, "nginx.conf")
            with open(conf, "w") as f:
                f.write("daemon off; master_process off; worker_processes 1;\n"
                        "worker_rlimit_nofile %d;\n"
                        'pid "%s/nginx.pid"; error_log "%s/error.log" warn;\n'
                        "events { worker_connections %d; }\n"
                        "http { access_log off; default_type application/octet-stream; sendfile on;\n"
                        ' client_body_temp_path "%s/tmp"; proxy_temp_path "%s/tmp";\n'
                        ' fastcgi_temp_path "%s/tmp"; uwsgi_temp_path "%s/tmp"; scgi_temp_path "%s/tmp";\n'
                        ' server { listen 127.0.0.1:%d backlog=%d; root "%s"; } }\n'
                        % ((2 * conns, ) + (work,) * 2 + (conns,) + (work,) * 5 + (self.port, conns, root)))
            self.proc = subprocess.Popen([binary, "-p", work + "/", "-c", conf, "-e", os.path.join(work, "error.log")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                harness.wait_for(lambda: self.accepts() or self.proc.poll() is not None, 30, "nginx")
            except AssertionError:
                pass
            if self.proc.poll() is None and self.accepts():
                return
            self.close()
        raise SystemExit("nginx did not start (Debian package nginx-light)")

    def accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()


def tree_cpu(pid):
    """Seconds of CPU the process and everything below it have used: the
    nanoseconds on a CPU of every live thread (/proc's utime and stime come
    in 10 ms ticks per process, too coarse for rounds of 0.2 s)."""
    total = 0
    for p in [pid] + harness.descendants(pid):
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (p, t)) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total / 1e9


def tree_pss_kib(pid):
    return launcher_bench.pss_kib([pid] + harness.descendants(pid))


CURL_MAX = 300  # curl --parallel runs at most this many at once


def run_curl(args, out_dir, groups=None):
    """(wall, cpu, peak PSS KiB) of curl with `args`, or of one curl per list
    of `groups`, all at once."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.monotonic()
    procs = [subprocess.Popen(["curl", "-sS", "--no-progress-meter", "--fail"] + a, cwd=out_dir)
             for a in (groups or [args])]
    peak = 0
    while any(p.poll() is None for p in procs):
        peak = max(peak, launcher_bench.pss_kib([p.pid for p in procs if p.poll() is None]))
        time.sleep(0.02)
    wall = time.monotonic() - t
    for p in procs:
        if p.wait():
            raise SystemExit("curl failed with %d" % p.returncode)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), peak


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
    """[(wall, cpu, peak pss KiB, progress reports per download)] for
    `rounds` rounds of downloading at once `urls`: a list, or (prefix, n)
    for prefix0.bin ... prefix<n-1>.bin. With ZL_BENCH_PERF=FILE the rounds
    run under `perf record -g` of every launcher process, into FILE."""
    what = ("--prefix", urls[0], "--count", str(urls[1])) if isinstance(urls, tuple) else ("--urls", ",".join(urls))
    n = urls[1] if isinstance(urls, tuple) else len(urls)
    reports, go = harness.Reports(), Go()
    launcher = perf = None
    try:
        launcher = harness.Launcher(display, "downloads",
                                    ("--rounds", str(rounds), "--go", "http://127.0.0.1:%d/go" % go.port,
                                     ) + what, reports)
        reports.wait("ready", TIMEOUT)
        if os.environ.get("ZL_BENCH_PERF"):
            pids = [launcher.proc.pid] + harness.descendants(launcher.proc.pid)
            perf = subprocess.Popen(["perf", "record", "-g", "-F", "4000", "-o", os.environ["ZL_BENCH_PERF"],
                                     "-p", ",".join(map(str, pids))], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(1)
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
            out.append((got["ms"] / 1000, tree_cpu(launcher.proc.pid) - cpu0, peak, got["progress"] / n))
        return out
    finally:
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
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
    results = []  # (title, loopback limit, curl, page)
    if size_mib:
        limit = [run_curl(["-o", "/dev/null", large], out_dir) for _ in range(rounds)]
        curl_large = [run_curl(["-o", "large.bin", large], out_dir) for _ in range(rounds)]
        results.append(("one file of %d MiB" % size_mib, limit, curl_large, page_rounds(display, [large])))
    if count:
        # COUNT at once: one curl per 300 (its limit), started together
        def many(out):
            groups = []
            for first in range(0, count, CURL_MAX):
                n = min(CURL_MAX, count - first)
                g = ["--parallel", "--parallel-max", str(n)]
                for i in range(first, first + n):
                    g += ["-o", out(i), smalls[i]]
                groups.append(g)
            return [run_curl(None, out_dir, groups) for _ in range(rounds)]
        limit = many(lambda i: "/dev/null")
        curl_many = many(lambda i: "small%d.bin" % i)
        results.append(("%d files of 1 MiB at once" % count, limit, curl_many,
                        page_rounds(display, (nginx.url("small"), count))))

    print("%d rounds" % rounds)
    print("  %-44s%10s%10s%10s" % ("", "min", "median", "max"))
    for title, limit, curl_runs, page_runs in results:
        print("  " + title)
        row("loopback limit, curl -o /dev/null, wall s", spread([w for w, _, _ in limit]))
        row("curl, wall s", spread([w for w, _, _ in curl_runs]))
        row("curl, cpu s", spread([c for _, c, _ in curl_runs]))
        row("curl, peak PSS MiB", spread([p / 1024 for _, _, p in curl_runs]), "%10.1f")
        row("page, wall s", spread([r[0] for r in page_runs]))
        row("page, cpu s (every launcher process)", spread([r[1] for r in page_runs]))
        row("page, peak PSS MiB (every launcher process)", spread([r[2] / 1024 for r in page_runs]), "%10.1f")
        row("page, progress reports a download", spread([r[3] for r in page_runs]), "%10.1f")
        cw = statistics.median([w for w, _, _ in curl_runs])
        cc = statistics.median([c for _, c, _ in curl_runs])
        row("page / curl median, wall", spread([r[0] / cw for r in page_runs]), "%9.2fx")
        row("page / curl median, cpu", spread([r[1] / cc for r in page_runs]), "%9.2fx")
finally:
    display.close()
    nginx.close()
    shutil.rmtree(work, ignore_errors=True)
