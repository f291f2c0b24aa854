"""Rendering of a launcher page of today (bench/pages/render: a looping
1280x720 WebM video behind everything, 300 canvas particles, one panel with
a backdrop-filter blur) in the launcher under Xvfb beside headless Chromium
on the same page: the page's animation frames a second (requestAnimationFrame
callbacks counted for 10 s after 3 s of warm-up) and the CPU it costs, in
cores: utime + stime of every process of the program (/proc/PID/stat of it
and its descendants) over those 10 s. The launcher runs with the engine's
rendering settings as shipped and with each variant of them below; Chromium
with software compositing (--disable-gpu), as the machine has no GPU. Rows
at scale 2 (GDK_SCALE=2, --force-device-scale-factor=2) and without the
blur show what each costs.

Needs gst-launch-1.0 (gstreamer1.0-tools) to make the video and Chromium
(/usr/bin/chromium or $CHROMIUM) for its rows; bench/packages.txt lists them.
Run: python3 bench/render.py [build dir] [rounds] [key,...] (keys: launcher, dmabuf,
vblank, nocomp, skiacpu, skiacpu2, noblur, scale2, chromium, chromium-noblur,
chromium-scale2; all by default)"""
import atexit
import json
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

build = launcher_bench.build_dir()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
only = sys.argv[3].split(",") if len(sys.argv) > 3 else None
harness = launcher_bench.harness_for(build)
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium")
GST = shutil.which("gst-launch-1.0")
TICK = os.sysconf("SC_CLK_TCK")
if not GST:
    sys.exit("needs gst-launch-1.0 to make the video: apt-get install gstreamer1.0-tools")

WORK = tempfile.mkdtemp(prefix="zl-bench-render-")
atexit.register(shutil.rmtree, WORK, True)
VIDEO = os.path.join(WORK, "loop.webm")
subprocess.run([GST, "-q", "videotestsrc", "pattern=smpte", "horizontal-speed=8", "num-buffers=120", "!",
                "video/x-raw,width=1280,height=720,framerate=30/1", "!", "vp8enc", "deadline=1", "!", "webmmux", "!",
                "filesink", "location=" + VIDEO], check=True)


def page_folder(name, blur):
    folder = os.path.join(WORK, name)
    shutil.copytree(os.path.join(launcher_bench.BENCH, "pages", "render"), folder)
    shutil.copy(VIDEO, folder)
    shutil.copy(os.path.join(launcher_bench.BENCH, "pages", "report.js"), folder)
    if not blur:
        index = os.path.join(folder, "index.html")
        with open(index) as f:
            text = f.read()
        with open(index, "w") as f:
            f.write(text.replace("<html>", '<html data-noblur="1">', 1))
    return folder


PAGES = {True: page_folder("blur", True), False: page_folder("noblur", False)}


class Timed:
    """The page's reports, each with the moment it arrived."""

    def __init__(self):
        self.got = {}
        self.cond = threading.Condition()
        timed = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                at = time.monotonic()
                item = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                with timed.cond:
                    timed.got[item["name"]] = (at, item["value"], cpu(timed.pid) if timed.pid else None)
                    timed.cond.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *a):
                pass

        self.pid = None
        self.server, self.port = harness.serve_http(Handler)

    def wait(self, name, timeout=120):
        with self.cond:
            if not self.cond.wait_for(lambda: name in self.got, timeout):
                raise AssertionError("no report " + name)
            return self.got[name]

    def close(self):
        self.server.shutdown()


def cpu(pid):
    """CPU seconds (user + system) of pid and every process below it, by
    command name."""
    by = {}
    for p in [pid] + harness.descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        rest = text.rsplit(")", 1)[1].split()
        by[name] = by.get(name, 0) + (int(rest[11]) + int(rest[12])) / TICK
    return by


def measure(timed):
    warm_at, warm, cpu0 = timed.wait("warm")
    end_at, frames, cpu1 = timed.wait("frames")
    seconds = end_at - warm_at
    used = {k: (cpu1.get(k, 0) - cpu0.get(k, 0)) / seconds for k in cpu1}
    if os.environ.get("ZL_BENCH_VERBOSE"): print(warm, frames)
    return {"fps": frames["fps"], "cores": sum(used.values()), "by": used, "video": frames["videoFrames"] / frames["seconds"],
            "size": "%dx%d@%g%s" % (warm["width"], warm["height"], warm["scale"], "" if warm["webgl"] else " no WebGL"), "playing": frames["playing"]}


def launcher_round(display, env, blur=True):
    timed = Timed()
    launcher = None
    try:
        launcher = harness.Launcher(display, PAGES[blur], (), timed, env=env)
        timed.pid = launcher.proc.pid
        return measure(timed)
    finally:
        if launcher:
            launcher.close()
        timed.close()


def chromium_round(display, scale=1, blur=True):
    timed = Timed()
    profile = tempfile.mkdtemp(prefix="zl-bench-chromium-")
    cmd = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=992,679",
           "--autoplay-policy=no-user-gesture-required", "--force-device-scale-factor=%d" % scale,
           "file://%s/index.html#port=%d" % (PAGES[blur], timed.port)]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # Chromium refuses to start its sandbox as root
    p = subprocess.Popen(cmd, env=display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    try:
        timed.pid = p.pid
        return measure(timed)
    finally:
        os.killpg(p.pid, signal.SIGKILL)  # the session this bench started
        p.wait()
        timed.close()
        shutil.rmtree(profile, ignore_errors=True)


# The engine's rendering switches (WebKitGTK 2.50). The harness runs the
# launcher with WEBKIT_DISABLE_DMABUF_RENDERER=1, as every test does; a
# player's desktop has the DMA-BUF renderer. Without a GPU the launcher turns
# compositing off; WEBKIT_FORCE_COMPOSITING_MODE brings it back.
DMABUF = {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}
COMPOSITED = {"WEBKIT_FORCE_COMPOSITING_MODE": "1"}
VARIANTS = [
    ("launcher", "launcher", lambda d: launcher_round(d, {})),
    ("dmabuf", "launcher, DMA-BUF renderer", lambda d: launcher_round(d, DMABUF)),
    ("composited", "launcher, DMA-BUF, composited", lambda d: launcher_round(d, dict(DMABUF, **COMPOSITED))),
    ("composited-skiacpu", "launcher, composited, Skia CPU rendering",
     lambda d: launcher_round(d, dict(DMABUF, WEBKIT_SKIA_ENABLE_CPU_RENDERING="1", **COMPOSITED))),
    ("composited-gpu0", "launcher, composited, no GPU painting threads",
     lambda d: launcher_round(d, dict(DMABUF, WEBKIT_SKIA_GPU_PAINTING_THREADS="0", **COMPOSITED))),
    ("vblank", "launcher, 60 Hz vblank timer", lambda d: launcher_round(d, {"WEBKIT_FORCE_VBLANK_TIMER": "1"})),
    ("nocomp", "launcher, no compositing", lambda d: launcher_round(d, {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})),
    ("skiacpu", "launcher, Skia CPU rendering", lambda d: launcher_round(d, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"})),
    ("skiacpu2", "launcher, Skia CPU, 2 painting threads",
     lambda d: launcher_round(d, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "WEBKIT_SKIA_CPU_PAINTING_THREADS": "2"})),
    ("noblur", "launcher, no blur", lambda d: launcher_round(d, {}, blur=False)),
    ("scale2", "launcher, scale 2", lambda d: launcher_round(d, {"GDK_SCALE": "2"})),
]
if CHROMIUM:
    VARIANTS += [("chromium", "chromium", lambda d: chromium_round(d)),
                 ("chromium-noblur", "chromium, no blur", lambda d: chromium_round(d, blur=False)),
                 ("chromium-scale2", "chromium, scale 2", lambda d: chromium_round(d, scale=2))]
else:
    print("no chromium: its rows are left out (apt-get install chromium)")
if only:
    VARIANTS = [v for v in VARIANTS if v[0] in only]

def main():
    display = harness.Display()
    try:
        results = {name: [] for _, name, _ in VARIANTS}
        for _ in range(rounds):  # interleaved, so all see the same machine
            for _, name, run in VARIANTS:
                try:
                    results[name].append(run(display))
                except AssertionError as e:
                    print("%s: %s" % (name, e))
        # Frames are not paced alike (Xvfb has no refresh for the engine to
        # follow): the cost of 60 frames a second compares them too.
        print("%-40s %18s %18s %8s  %s" % ("", "fps min/med/max", "cores min/med/max", "per 60", "video fps, size, busiest"))
        base = statistics.median(r["cores"] for r in results.get("chromium", [])) if results.get("chromium") else None
        for name, got in results.items():
            if not got:
                continue
            fps = sorted(r["fps"] for r in got)
            cores = sorted(r["cores"] for r in got)
            last = got[-1]
            busiest = ", ".join("%s %.2f" % kv for kv in sorted(last["by"].items(), key=lambda kv: -kv[1])[:3])
            ratio = " (%.1fx chromium)" % (statistics.median(cores) / base) if base else ""
            per60 = statistics.median(r["cores"] * 60 / r["fps"] for r in got)
            print("%-40s %5.1f %5.1f %5.1f  %5.2f %5.2f %5.2f %8.2f  %.0f, %s, %s%s" % (
                name, fps[0], statistics.median(fps), fps[-1], cores[0], statistics.median(cores), cores[-1], per60,
                last["video"], last["size"], busiest, ratio))
    finally:
        display.close()


if __name__ == "__main__":
    main()
