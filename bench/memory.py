"""Web-process memory under page -> host calls that return a string: the PSS
(with its anonymous part) and RSS of WebKit's web process, which runs the
page and our extension, after the first 10,000 calls and after 1,000,000,
and the difference. The anonymous PSS, where anything the process keeps
lands, may grow by at most 10 MiB between the two; the run ends with status
1 when it grows more. (The whole PSS also moves when other processes that
share the system's libraries start or end, so it is shown, not judged.)
Run: python3 bench/memory.py [build dir] [calls]"""
import sys

import launcher_bench

build = launcher_bench.build_dir()
total = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
first = 10000
bound_kib = 10 * 1024
harness = launcher_bench.harness_for(build)


def settled_memory_kib(pid):
    """PSS, anonymous PSS and RSS, in KiB. The page waits while we read; the
    web process is given a moment to finish what the last batch started
    (collections, freed pages), until two readings agree within 256 KiB."""
    return launcher_bench.settled(lambda: launcher_bench.smaps_kib(pid, ("Pss", "Pss_Anon", "Rss")), 1, 256)


page = launcher_bench.CheckpointPage(harness, "calls")
display = harness.Display()
rows = []
try:
    launcher = harness.Launcher(display, "memory", ("--checkpoints", "%d,%d" % (first, total)), page)
    for _ in range(2):
        calls, measured = page.checkpoints.get(timeout=600)
        web = harness.web_processes(launcher.proc.pid)
        if len(web) != 1:
            raise SystemExit("expected one web process, found %d" % len(web))
        rows.append((calls, settled_memory_kib(web[0])))
        measured.set()
    page.reports.get(timeout=600)
    launcher.close()
finally:
    page.close()
    display.close()

print("%-12s %10s %14s %10s" % ("calls", "PSS MiB", "anon PSS MiB", "RSS MiB"))
for calls, m in rows:
    print("%-12d %10.1f %14.1f %10.1f" % ((calls,) + tuple(v / 1024 for v in m)))
grow = tuple((b - a) / 1024 for a, b in zip(rows[0][1], rows[1][1]))
print("%-12s %+10.1f %+14.1f %+10.1f" % (("difference",) + grow))
ok = grow[1] <= bound_kib / 1024
print("anonymous PSS growth %s the %d MiB bound" % ("within" if ok else "OVER", bound_kib // 1024))
sys.exit(0 if ok else 1)
