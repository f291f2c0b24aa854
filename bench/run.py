"""Page-host benchmarks, side by side in one run: page -> host calls and a
host -> page delivery against the floor (a bare ping-pong between two
processes over a UNIX socket), with the two processes on different cores and
on one core. Run: python3 bench/run.py [build dir]"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
os.environ["ZL_LAUNCHER_DIR"] = os.path.join(build, "launcher")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

harness.PAGES = os.path.join(HERE, "pages")
shutil.copy(os.path.join(HERE, "..", "tests", "e2e", "pages", "report.js"), os.path.join(HERE, "pages", "report.js"))


def floor(cpus):
    cmd = [os.path.join(build, "bench", "bench_pingpong"), "10000", "48"]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    return float(subprocess.check_output(cmd).decode())


def page(cpus):
    display = harness.Display()
    reports = harness.Reports()
    try:
        # Pinned from exec, so the web process inherits the placement.
        l = harness.Launcher(display, "calls", (), reports, wrapper=["taskset", "-c", cpus] if cpus else None)
        r = reports.wait("bench", 300)
        l.close()
        return r
    finally:
        reports.close()
        display.close()


rows = []
for label, cpus in (("any cores", None), ("one core", "0")):
    f = floor(cpus)
    p = page(cpus)
    rows.append((label, f, p))
print("%-10s %10s %14s %14s %16s" % ("placement", "floor us", "call(text) us", "call(arg) us", "call+invoke us"))
for label, f, p in rows:
    print("%-10s %10.1f %14.1f %14.1f %16.1f" % (label, f, p["call_text_result_us"], p["call_text_arg_us"],
                                                 p["call_and_invoke_100b_us"]))
print("ratios to the floor (call, call+invoke as two round trips):")
for label, f, p in rows:
    print("  %-10s %.2fx  %.2fx" % (label, p["call_text_result_us"] / f, p["call_and_invoke_100b_us"] / (2 * f)))
