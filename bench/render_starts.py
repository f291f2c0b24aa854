"""Many starts of the rendering page (bench/pages/render, as bench/render.py
makes it): each start runs until the page has counted its frames, and the
web process is watched all along. A web process that ends on a signal is
counted with the signal, the kernel's trap line (dmesg: instruction, library
and offset) and, with ZL_GDB=1, the backtrace of every thread that gdb takes
when it stops on the signal. Starts run in sets of PARALLEL at once (3 by
default), each set on its own display, so that they also see a loaded
machine. No comparison: it counts.
Run: python3 bench/render_starts.py [build dir] [starts] [mode]
     mode: shipped (the launcher as it runs on a desktop without a GPU) or
     composited (the DMA-BUF renderer with compositing forced, as WebKitGTK
     runs by default)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import launcher_bench

build = launcher_bench.build_dir()
starts = int(sys.argv[2]) if len(sys.argv) > 2 else 30
mode = sys.argv[3] if len(sys.argv) > 3 else "composited"
parallel = int(os.environ.get("PARALLEL", "3"))
harness = launcher_bench.harness_for(build)
sys.argv = sys.argv[:2] + ["1", "none"]  # render.py's page set-up, none of its runs
import render  # noqa: E402

ENV = {"shipped": {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"},
       "composited": {"WEBKIT_DISABLE_DMABUF_RENDERER": "0", "WEBKIT_FORCE_COMPOSITING_MODE": "1"}}[mode]
GDB = os.environ.get("ZL_GDB") == "1" and shutil.which("gdb")


def dmesg_traps():
    r = subprocess.run(["dmesg"], capture_output=True, text=True)
    return [l for l in r.stdout.splitlines() if "traps:" in l and "WebKit" in l or "invalid opcode" in l]


def watch(pid, out):
    """gdb on the web process until it ends; what it saw goes to out."""
    r = subprocess.run([GDB, "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
                        "-ex", "handle all nostop noprint pass", "-ex", "handle SIGILL SIGSEGV SIGABRT SIGBUS SIGTRAP stop print",
                        "-ex", "continue", "-ex", "info threads", "-ex", "thread apply all bt 25"],
                       capture_output=True, text=True, timeout=600)
    out.append(r.stdout + r.stderr)


def one(display, results):
    timed = render.Timed()
    launcher = None
    try:
        launcher = harness.Launcher(display, render.PAGES[True], (), timed, env=ENV)
        timed.pid = launcher.proc.pid
        gdb_out, watchers, watched = [], [], set()
        end = time.monotonic() + 60
        done = None
        while time.monotonic() < end and done is None:
            for p in harness.web_processes(launcher.proc.pid):
                if GDB and p not in watched:
                    watched.add(p)
                    t = threading.Thread(target=watch, args=(p, gdb_out), daemon=True)
                    t.start()
                    watchers.append(t)
            with timed.cond:
                done = timed.got.get("frames")
            time.sleep(0.1)
        log = launcher.log()
        crashed = [l for l in log.splitlines() if "web process" in l]
        # What the engine said on its way down (a failed assertion names itself).
        said = [l for l in launcher.output().splitlines() if crashed and ("ASSERT" in l or "CRASH" in l or "WebKit" in l)]
        results.append({"frames": done and done[1]["fps"], "crash": crashed, "said": said[-5:],
                         "gdb": [g for g in gdb_out if "received signal" in g]})
    finally:
        if launcher:
            launcher.close()
        timed.close()


before = set(dmesg_traps())
results, displays = [], [harness.Display() for _ in range(parallel)]
try:
    left = starts
    while left > 0:
        n = min(parallel, left)
        threads = [threading.Thread(target=one, args=(displays[i], results)) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        left -= n
        print("%d/%d starts, %d with a web process that ended" % (len(results), starts, sum(1 for r in results if r["crash"])),
              flush=True)
finally:
    for d in displays:
        d.close()
traps = [l for l in dmesg_traps() if l not in before]
print("mode %s: %d starts, %d without their frames, %d with the web process ended" % (
    mode, len(results), sum(1 for r in results if not r["frames"]), sum(1 for r in results if r["crash"])))
for r in results:
    for line in r["crash"]:
        print("  log:", line)
    for line in r["said"]:
        print("  stderr:", line)
    for g in r["gdb"]:
        print(g[-6000:])
for l in traps:
    print("  kernel:", l)
