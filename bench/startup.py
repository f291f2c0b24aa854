"""Start-up and memory of the launcher beside a bare WebKitWebView program
(bench_bare_webview) and beside headless Chromium, each loading the same
page, in one run: the time from exec to the page's load event (the page
reports it to a local server), and the proportional set size (PSS, from
/proc/PID/smaps_rollup) summed over all of the program's processes once the
page has loaded and the sum has settled. PSS splits each shared page among
the processes that map it, so a library the program's processes share counts
once in the sum, not once per process. The X server's own memory (the
window's pixmaps live there) is not counted, for either WebKit program. A
page shared with a program outside the bench (another WebKit program running
on the machine) is split with it too, so the sums drop while one runs: the
rounds are interleaved so all three see the same machine. Prints min /
median / max over the rounds and the ratios of the medians.
Chromium: /usr/bin/chromium (Debian's chromium package; tests/page/run.sh
installs it), or the program $CHROMIUM names; without it its row is left out.
With ZL_STARTUP_HEAVY=1 the page is a heavy one of the older style instead
(no doctype, 10,000 elements and a 6 MB script), made at run time.
Run: python3 bench/startup.py [build dir] [rounds]"""
import atexit
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler

import launcher_bench

HERE = launcher_bench.BENCH
build = launcher_bench.build_dir()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
harness = launcher_bench.harness_for(build)
PAGE = os.path.join(HERE, "pages", "startup", "index.html")
shutil.copy(os.path.join(HERE, "pages", "report.js"), os.path.join(HERE, "pages", "startup", "report.js"))
PAGE_FOLDER = "startup"


def heavy_page():
    """A folder with a quirks page of 10,000 elements and a 6 MB script."""
    folder = tempfile.mkdtemp(prefix="zl-bench-heavy-")
    shutil.copy(os.path.join(HERE, "pages", "report.js"), folder)
    rows = "".join('<div class="row" id="r%d"><span>item %d</span></div>\n' % (i, i) for i in range(5000))
    chunk = "'" + "x" * 98 + "',\n"
    script = "var DATA = [\n" + chunk * (6 * 1024 * 1024 // len(chunk)) + "''];\n"
    with open(os.path.join(folder, "data.js"), "w") as f:
        f.write(script)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write('<html><head><script src="report.js"></script><script src="data.js"></script></head>\n<body>'
                + rows + "<script>window.addEventListener('load', function () { report('loaded', DATA.length); });"
                "</script></body></html>")
    return folder


if os.environ.get("ZL_STARTUP_HEAVY", "") not in ("", "0"):
    PAGE_FOLDER = heavy_page()
    atexit.register(shutil.rmtree, PAGE_FOLDER, True)
    PAGE = os.path.join(PAGE_FOLDER, "index.html")
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium")


class Loaded:
    """The page's report server: notes when the load event's report arrives
    (a poll for it would round the time up to its period)."""

    def __init__(self):
        self.at = None
        self.event = threading.Event()
        loaded = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if loaded.at is None:
                    loaded.at = time.monotonic()
                    loaded.event.set()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *a):
                pass

        self.server, self.port = harness.serve_http(Handler)

    def wait(self, timeout):
        if not self.event.wait(timeout):
            raise AssertionError("the page did not load")
        return self.at

    def close(self):
        self.server.shutdown()


def stat_fields(pid):
    """(state, session id) of pid, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            rest = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return rest[0], int(rest[3])


def processes(pid):
    """pid, all its descendants and, when pid leads a session, every process
    of that session (a process whose parent ended is still counted)."""
    found, todo = set(), [pid]
    while todo:
        p = todo.pop()
        if p in found:
            continue
        found.add(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    me = stat_fields(pid)
    if me and me[1] == pid:
        for name in os.listdir("/proc"):
            if name.isdigit():
                s = stat_fields(int(name))
                if s and s[1] == pid:
                    found.add(int(name))
    return {p for p in found if (stat_fields(p) or ("Z",))[0] != "Z"}


pss_kib = launcher_bench.pss_kib


def settled_pss(pid):
    """(PSS, processes) once two readings 250 ms apart agree within 1%: the
    web process finishes its first paint after the load event."""
    last = pss_kib(processes(pid))
    for _ in range(40):
        time.sleep(0.25)
        pids = processes(pid)
        now = pss_kib(pids)
        if abs(now - last) <= now / 100:
            break
        last = now
    return now, len(pids)


def wait_gone(pids):
    """Until every measured process has ended: one still alive would share
    its pages with the next program and shrink that program's PSS."""
    harness.wait_for(lambda: all((stat_fields(p) or ("Z",))[0] == "Z" for p in pids), 60, "the programs to end")


def launcher_round(display):
    reports = Loaded()
    try:
        # From the exec, as for the other programs: the harness's copy of
        # the launcher folder (its executable, the page) comes before.
        l = harness.Launcher(display, PAGE_FOLDER, (), reports)
        t = reports.wait(120) - l.started
        m = settled_pss(l.proc.pid)
        pids = processes(l.proc.pid)
        l.close()
        wait_gone(pids)
        return (t,) + m
    finally:
        reports.close()


def program_round(cmd, env):
    """A program that loads PAGE given as file://...#port=N (report.js takes
    the port from there); cmd gets the page's address appended."""
    reports = Loaded()
    try:
        url = "file://%s#port=%d" % (PAGE, reports.port)
        t0 = time.monotonic()
        p = subprocess.Popen(cmd + [url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        try:
            t = reports.wait(120) - t0
            m = settled_pss(p.pid)
            pids = processes(p.pid)
        finally:
            os.killpg(p.pid, signal.SIGKILL)  # the session this bench started
            p.wait()
        wait_gone(pids)
        return (t,) + m
    finally:
        reports.close()


def chromium_round(display):
    profile = tempfile.mkdtemp(prefix="zl-bench-chromium-")
    try:
        cmd = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")  # Chromium refuses to start its sandbox as root
        return program_round(cmd, display.env())
    finally:
        shutil.rmtree(profile, ignore_errors=True)


programs = [("launcher", launcher_round),
            ("bare webview", lambda d: program_round([os.path.join(build, "bench", "bench_bare_webview")], d.env()))]
if CHROMIUM:
    programs.append(("chromium", chromium_round))
else:
    print("no chromium: its row is left out (apt-get install chromium)")

display = harness.Display()
try:
    results = {name: [] for name, _ in programs}
    for _ in range(rounds):  # interleaved, so all see the same machine
        for name, run in programs:
            results[name].append(run(display))
finally:
    display.close()


def spread(values):
    return min(values), statistics.median(values), max(values)


print("%d rounds; min / median / max" % rounds)
print("%-13s %22s %26s %10s" % ("program", "load event ms", "PSS, all processes, MiB", "processes"))
medians = {}
for name, rs in results.items():
    t = spread([1000 * r[0] for r in rs])
    m = spread([r[1] / 1024 for r in rs])
    medians[name] = (t[1], m[1])
    print("%-13s %6.0f %7.0f %7.0f %8.1f %8.1f %8.1f %10s" % ((name,) + t + m + (
        "/".join(str(n) for n in sorted({r[2] for r in rs})),)))
for other in [n for n, _ in programs if n != "launcher"]:
    print("launcher / %s: start-up %.2fx, PSS %.2fx (medians)" % (
        other, medians["launcher"][0] / medians[other][0], medians["launcher"][1] / medians[other][1]))
