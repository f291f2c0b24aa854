"""Memory over hours of use: the demo's cycle (log in, refresh the news,
download the update, log out, each shown in the page as the demo page shows
it) run again and again in one launcher, against
the demo login server and a loopback web server serving the news and a
64 KiB update. After a warm-up of W cycles it reads, at R evenly spaced
checkpoints up to N cycles, the anonymous PSS (where anything a process
keeps lands) and the RSS of the host and of its web process, and the size
of the web process's script heap after its last collection (JavaScriptCore's
own log of its collections). Each one's growth per cycle is the slope of the
line through its readings: the web process rises and falls by up to 8 MiB,
with the optimising compilers' work in the first thousands of cycles and
with the page's old elements, which only the engine's full collections
(every 4,000 cycles or so) free, so two readings alone measure where in
such a swing they fell.
Run: python3 bench/cycles.py [build dir] [cycles, default 12000] [warm-up, default 1000] [readings, default 12]"""
import json
import re
import os
import subprocess
import sys

import launcher_bench

build = launcher_bench.build_dir()
total = int(sys.argv[2]) if len(sys.argv) > 2 else 12000
warm = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
readings = max(2, int(sys.argv[4]) if len(sys.argv) > 4 else 12)
checkpoints = sorted({warm + (total - warm) * i // (readings - 1) for i in range(readings)})
harness = launcher_bench.harness_for(build)
LOGIN_SERVER = os.path.join(build, "tools", "login_server", "login_server")
NEWS = json.dumps({"news": [{"title": "Patch %d" % i, "url": "http://example.invalid/%d" % i} for i in range(20)]})
UPDATE = os.urandom(64 << 10)


def settled(pid):
    """Anonymous PSS and RSS, in KiB, once two readings agree within 64 KiB."""
    return launcher_bench.settled(lambda: launcher_bench.smaps_kib(pid, ("Pss_Anon", "Rss")), 0, 64)


def script_heap_kib(output):
    """The web process's script heap after its last collection, in KiB, from
    JavaScriptCore's log of them (JSC_logGC); None before the first."""
    sizes = re.findall(r"=> (\d+)kb, p=", output)
    return int(sizes[-1]) if sizes else None


def slope(points):
    """Least-squares growth per cycle of (cycles, KiB) points."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    return sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)


login = subprocess.Popen([LOGIN_SERVER, "--port", "0", "--mode", "demo"], stdout=subprocess.PIPE, text=True)
login_port = int(login.stdout.readline())
page = launcher_bench.CheckpointPage(harness, "cycles", lambda path: NEWS.encode() if path.startswith("/news") else UPDATE)
display = harness.Display()
rows = []
try:
    launcher = harness.Launcher(display, "cycles", (
        "--checkpoints", ",".join(map(str, checkpoints)), "--login", str(login_port),
        "--web", "http://127.0.0.1:%d/" % page.port), page, env={"JSC_logGC": "1"})
    for _ in checkpoints:
        cycles, measured = page.checkpoints.get(timeout=3600)
        web = harness.web_processes(launcher.proc.pid)
        if len(web) != 1:
            raise SystemExit("expected one web process, found %d" % len(web))
        rows.append((cycles, settled(launcher.proc.pid), settled(web[0]), script_heap_kib(launcher.output())))
        measured.set()
    print("end:", page.reports.get(timeout=600).decode()[:200])
    launcher.close()
finally:
    page.close()
    display.close()
    login.kill()

print("%-8s %14s %10s %14s %10s %16s" % ("cycles", "host anon KiB", "host RSS", "web anon KiB", "web RSS",
                                          "script heap KiB"))
for cycles, host, web, heap in rows:
    print("%-8d %14d %10d %14d %10d %16s" % (cycles, host[0], host[1], web[0], web[1], heap if heap else "-"))
n = rows[-1][0] - rows[0][0]
print("growth per cycle from %d to %d cycles (anonymous PSS), line through %d readings: host %+.2f KiB, "
      "web process %+.2f KiB; first to last reading alone: host %+.2f KiB, web process %+.2f KiB"
      % (rows[0][0], rows[-1][0], len(rows), slope([(r[0], r[1][0]) for r in rows]),
         slope([(r[0], r[2][0]) for r in rows]), (rows[-1][1][0] - rows[0][1][0]) / n,
         (rows[-1][2][0] - rows[0][2][0]) / n))
