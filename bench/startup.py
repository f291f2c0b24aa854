"""Start-up and memory of the launcher beside a bare WebKitWebView program
loading the same page, in one run: time from exec to the page's load event
(the page reports it to a local server), and the resident memory of each
program's processes (the program and its WebKit children) once loaded.
Run: python3 bench/startup.py [build dir] [rounds]"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
os.environ["ZL_LAUNCHER_DIR"] = os.path.join(build, "launcher")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

harness.PAGES = os.path.join(HERE, "pages")
shutil.copy(os.path.join(HERE, "..", "tests", "e2e", "pages", "report.js"), os.path.join(HERE, "pages", "report.js"))


def tree_rss_kib(pid):
    """Resident memory of pid and all its descendants."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return total


def settle_rss(pid):
    time.sleep(1.0)  # let the web process finish its first paint
    return tree_rss_kib(pid)


def launcher_round(display):
    reports = harness.Reports()
    t0 = time.monotonic()
    l = harness.Launcher(display, "startup", (), reports)
    reports.wait("loaded", 120)
    t = time.monotonic() - t0
    rss = settle_rss(l.proc.pid)
    l.close()
    reports.close()
    return t, rss


def bare_round(display):
    reports = harness.Reports()
    page = os.path.join(HERE, "pages", "startup", "index.html")
    shutil.copy(os.path.join(HERE, "pages", "report.js"), os.path.join(HERE, "pages", "startup", "report.js"))
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(build, "bench", "bench_bare_webview"),
                          "file://%s#port=%d" % (page, reports.port)], env=display.env(),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reports.wait("loaded", 120)
    t = time.monotonic() - t0
    rss = settle_rss(p.pid)
    p.kill()
    p.wait()
    reports.close()
    return t, rss


display = harness.Display()
try:
    results = {"launcher": [], "bare webview": []}
    for _ in range(rounds):  # interleaved, so both see the same machine
        results["launcher"].append(launcher_round(display))
        results["bare webview"].append(bare_round(display))
finally:
    display.close()
print("%-14s %16s %16s" % ("program", "load event ms", "resident MiB"))
for name, rs in results.items():
    print("%-14s %16.0f %16.1f" % (name, 1000 * statistics.median(t for t, _ in rs),
                                    statistics.median(r for _, r in rs) / 1024))
lt = statistics.median(t for t, _ in results["launcher"]) / statistics.median(t for t, _ in results["bare webview"])
lm = statistics.median(r for _, r in results["launcher"]) / statistics.median(r for _, r in results["bare webview"])
print("launcher / bare: start-up %.2fx, memory %.2fx (medians of %d rounds)" % (lt, lm, rounds))
