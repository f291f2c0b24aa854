"""Runs the bridge end-to-end page once with LeakSanitizer in the launcher and
in every process it starts (WebKit's web process loads our extension), ends
the launcher the way a user does (a click on ButtonCancel) so that every
process exits normally and checks for leaks, and fails when a leak report
has a frame in our code.

Run by scripts/lsan-bridge.sh: python3 scripts/lsan-bridge.py LAUNCHER_DIR LOG_DIR"""
import glob
import os
import re
import shutil
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
E2E = os.path.join(ROOT, "tests", "e2e")
OURS = ("webext", "bridge", "app", "platform", "net", "transfer", "local")
RUNTIME = "/usr/lib/x86_64-linux-gnu/liblsan.so.0"

os.environ["ZL_LAUNCHER_DIR"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, E2E)
import harness  # noqa: E402

# A full-window ButtonCancel over the page, added before the host's handler
# looks for it at load; the page's own script runs unchanged.
CLOSER = """<script>
document.addEventListener('DOMContentLoaded', function () {
  var b = document.createElement('div');
  b.id = 'ButtonCancel';
  b.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:99';
  document.body.appendChild(b);
});
</script>
"""


def alive(pid):
    # A zombie has ended: its exit handlers, the leak check among them, ran.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def reports_in(path):
    """The leak reports of one log: each a list of lines."""
    blocks, cur = [], None
    with open(path, errors="replace") as f:
        for line in f:
            if re.match(r"(Direct|Indirect) leak of ", line):
                cur = [line]
                blocks.append(cur)
            elif cur is not None and line.strip().startswith("#"):
                cur.append(line)
            else:
                cur = None
    return blocks


def has_our_frame(block):
    dirs = tuple(os.path.join(ROOT, d) + "/" for d in OURS)
    return any(any(d in line for d in dirs) for line in block[1:])


def webkit_heap(block):
    """Allocated by WebKit's own allocator (WTF's fastMalloc, in the
    JavaScriptCore library, right after the sanitizer's malloc). WebKit's
    API never hands such memory to its caller, so it is WebKit's whatever
    code of ours ran further down the stack."""
    return len(block) > 2 and "/libjavascriptcoregtk-" in block[2]


def main():
    if not os.path.exists(RUNTIME):
        print("no LeakSanitizer runtime at %s (Debian package liblsan0)" % RUNTIME)
        return 1
    logs = os.path.abspath(sys.argv[2])
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    env = {
        "LD_PRELOAD": RUNTIME,
        "LSAN_OPTIONS": ":".join([
            "log_path=" + os.path.join(logs, "lsan"),
            "suppressions=" + os.path.join(ROOT, "scripts", "lsan-suppressions.txt"),
            "fast_unwind_on_malloc=0",  # the system's libraries keep no frame pointers
            "malloc_context_size=40",
            "exitcode=0",  # the verdict comes from the logs
            "verbosity=2",  # logs the stop of every thread: proof that the check ran
        ]),
        "G_SLICE": "always-malloc",  # GLib's slices, one allocation each
        "G_DEBUG": "gc-friendly",
        "Malloc": "1",  # WebKit's own allocator hands over to malloc
    }
    with open(os.path.join(E2E, "pages", "bridge", "index.html")) as f:
        page = f.read().replace("</head>", CLOSER + "</head>", 1)
    display = harness.Display()
    reports = harness.Reports()
    launcher = None
    try:
        launcher = harness.Launcher(display, "bridge", (), reports, env=env, html_files={"index.html": page})
        deadline = 300  # every allocation is traced back: a slow run
        reports.wait("results", deadline)
        reports.wait("iframe", deadline)
        web = harness.web_processes(launcher.proc.pid)
        if not web:
            raise AssertionError("no web process")
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "20", "20", "click", "1")
        code = launcher.wait_exit(deadline)
        if code != 0:
            raise AssertionError("the launcher ended with %d:\n%s" % (code, launcher.output()))
        harness.wait_for(lambda: not any(alive(p) for p in web), deadline, "the web process to end")
        host = launcher.proc.pid
    finally:
        if launcher:
            launcher.close()
        reports.close()
        display.close()

    checked = {host: "launcher"}
    checked.update({p: "web process" for p in web})
    failed = False
    for pid, what in checked.items():
        path = os.path.join(logs, "lsan.%d" % pid)
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        if "Detached from thread" not in text:
            print("%s (pid %d): no leak check ran; its log ends:\n%s" % (what, pid, text[-2000:]))
            failed = True
    total = webkits = 0
    ours = []
    for path in sorted(glob.glob(os.path.join(logs, "lsan.*"))):
        for block in reports_in(path):
            total += 1
            if has_our_frame(block):
                if webkit_heap(block):
                    webkits += 1
                else:
                    ours.append(block)
    for block in ours:
        print("".join(block))
    print("leak reports (after suppressions): %d; ours: %d; through our code but of WebKit's heap: %d; logs in %s"
          % (total, len(ours), webkits, logs))
    return 1 if failed or ours else 0


if __name__ == "__main__":
    sys.exit(main())
