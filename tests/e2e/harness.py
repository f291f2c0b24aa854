"""Runs the built launcher folder under Xvfb with a test page.

A test page reports to the harness with report(name, value) from report.js:
the harness passes the port of its report server as the start argument
`--report-port N` (the page reads it with GetAppStartArg) and waits for the
reports it expects. Every wait is for a condition, with a generous deadline.
"""
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
LAUNCHER_DIR = os.environ.get("ZL_LAUNCHER_DIR") or os.path.join(HERE, "..", "..", "build", "launcher")
DEADLINE = float(os.environ.get("ZL_E2E_DEADLINE", "60"))


def wait_for(cond, timeout=DEADLINE, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def login_frame(body):
    """A login frame: the base-128 length field, then the body."""
    n, field = len(body), b""
    while True:
        field += bytes([(n & 0x7F) | (0x80 if n > 0x7F else 0)])
        n >>= 7
        if not n:
            return field + body


def login_text(data):
    """A text field of a login message: its 32-bit little-endian length, then the bytes."""
    return struct.pack("<i", len(data)) + data


class AnswersOk(BaseHTTPRequestHandler):
    """A web server that answers every GET with 200 and "ok"."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *a):
        pass


def serve_http(handler):
    """A threaded HTTP server with `handler` on a free loopback port:
    (server, port). server.shutdown() stops it."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def descendants(pid):
    """Every process below `pid`, from /proc."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(c) for c in f.read().split()]
        except OSError:
            continue
        out += kids
        todo += kids
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def web_processes(pid):
    """The WebKit web processes below `pid`."""
    return [p for p in descendants(pid) if comm(p).startswith("WebKitWebProces")]


class Display:
    """One Xvfb for a test module."""

    def __init__(self, width=1920, height=1080):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-r"],  # no auto-repeat: a key held up by a busy machine is not typed twice
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.name = ":" + number.decode().strip()

    def env(self):
        e = dict(os.environ)
        e["DISPLAY"] = self.name
        e["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
        e["NO_AT_BRIDGE"] = "1"
        return e

    def run(self, *args, **kw):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True, **kw)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Reports:
    """A tiny HTTP server that collects what test pages report."""

    def __init__(self):
        self.items = []
        self.lock = threading.Lock()
        reports = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n).decode("utf-8", "replace")
                with reports.lock:
                    reports.items.append(json.loads(body))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *a):
                pass

        class Server(ThreadingHTTPServer):
            request_queue_size = 128  # pages may send many reports at once

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def get(self, name):
        with self.lock:
            for it in self.items:
                if it["name"] == name:
                    return it
        return None

    def all(self, name):
        with self.lock:
            return [it["value"] for it in self.items if it["name"] == name]

    def wait(self, name, timeout=DEADLINE):
        return wait_for(lambda: self.get(name), timeout, "report " + name)["value"]

    def close(self):
        self.server.shutdown()


class Launcher:
    """A copy of the launcher folder with a test page as html/.

    With page None the folder keeps its own page (the demo page); scripts
    names files of pages/ that are copied beside index.html and loaded at the
    end of its head, after the page's own scripts. env adds variables;
    wrapper is a command the launcher runs under (e.g. taskset). data_dir
    is the XDG_DATA_HOME to use, which outlives the launcher (default: one
    of its own, removed with it). file_types False takes the folder's own
    file types (share/mime) away."""

    def __init__(self, display, page, extra_args=(), reports=None, keep_extension=True, html_files=None,
                 scripts=(), env=None, wrapper=None, data_dir=None, file_types=True):
        self.dir = tempfile.mkdtemp(prefix="zl-e2e-")
        self.data_dir = data_dir or os.path.join(self.dir, "data")
        self.folder = os.path.join(self.dir, "launcher")
        html = os.path.join(self.folder, "html")
        if page is None:
            shutil.copytree(LAUNCHER_DIR, self.folder)
        else:
            shutil.copytree(LAUNCHER_DIR, self.folder, ignore=shutil.ignore_patterns("html"))
            shutil.copytree(os.path.join(PAGES, page), html)
        shutil.copy(os.path.join(PAGES, "report.js"), html)
        for name, text in (html_files or {}).items():
            path = os.path.join(html, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb" if isinstance(text, bytes) else "w") as f:
                f.write(text)
        if scripts:
            index = os.path.join(html, "index.html")
            with open(index) as f:
                text = f.read()
            tags = "".join('<script src="%s"></script>\n' % name for name in scripts)
            for name in scripts:
                shutil.copy(os.path.join(PAGES, name), html)
            with open(index, "w") as f:
                f.write(text.replace("</head>", tags + "</head>", 1))
        if not keep_extension:
            os.remove(os.path.join(self.folder, "libzumra-webext.so"))
        if not file_types:  # the engine's file types are the system's alone
            shutil.rmtree(os.path.join(self.folder, "share"))
        args = list(extra_args)
        if reports:
            args = ["--report-port", str(reports.port)] + args
        env = dict(display.env(), **(env or {}))
        env["XDG_DATA_HOME"] = self.data_dir
        self.display = display
        self.started = time.monotonic()  # of the program itself, after the folder's copy
        self.proc = subprocess.Popen((wrapper or []) + [os.path.join(self.folder, "zumra-launcher")] + args, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Read as it comes: a full pipe would stop the launcher (and the
        # programs it starts, which share its output) in their next write.
        self._output = {"stdout": [], "stderr": []}
        self._readers = [threading.Thread(target=self._drain, args=(getattr(self.proc, name), lines), daemon=True)
                         for name, lines in self._output.items()]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _drain(pipe, lines):
        for line in pipe:
            lines.append(line)

    def log(self):
        """The launcher's log file in its data folder, "" while there is none."""
        try:
            with open(os.path.join(self.data_dir, "ZUMRA", "launcher.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def output(self, name="stderr"):
        """What the launcher has written so far to stdout or stderr."""
        return "".join(self._output[name])

    def window(self):
        """The X id of the launcher's main window, once it is mapped."""
        def find():
            if self.proc.poll() is not None:
                raise AssertionError("the launcher ended with %d before its window showed:\n%s"
                                     % (self.proc.returncode, self.output()))
            r = self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid))
            ids = r.stdout.split()
            return ids[0] if ids else None
        try:
            return wait_for(find, what="the launcher window")
        except AssertionError as e:
            raise AssertionError("%s\nlauncher stderr so far:\n%s" % (e, self.output())) from None

    def message_box(self):
        """The X id of a message box of the launcher, once one shows: a dialog
        titled with the launcher's title (the main window carries it too)."""
        def find():
            r = self.display.run("xdotool", "search", "--onlyvisible", "--name", "^Zumra Launcher$")
            for win in r.stdout.split():
                kind = self.display.run("xprop", "-id", win, "_NET_WM_WINDOW_TYPE").stdout
                if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
                    return win
            return None
        return wait_for(find, what="a message box")

    def answer_box(self):
        """Closes the next message box with its OK button (Enter)."""
        box = self.message_box()
        self.xdotool("windowfocus", "--sync", box)
        self.xdotool("key", "Return")

    def xdotool(self, *args):
        return self.display.run("xdotool", *args)

    def wait_exit(self, timeout=DEADLINE):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the launcher did not end")
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for reader in self._readers:
            reader.join(5)  # a program it started may still hold the pipes
        self.stdout, self.stderr = self.output("stdout"), self.output("stderr")
        shutil.rmtree(self.dir, ignore_errors=True)


class LauncherTest(unittest.TestCase):
    """Gives each test a display (per class) and a report server."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(LAUNCHER_DIR, "zumra-launcher")):
            raise unittest.SkipTest("no built launcher at " + LAUNCHER_DIR)
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.reports = Reports()
        self.addCleanup(self.reports.close)

    def new_reports(self):
        """A report server of its own for the next launcher of one test."""
        self.reports.close()
        self.reports = Reports()

    def start(self, page, *args, **kw):
        launcher = Launcher(self.display, page, args, self.reports, **kw)
        self.addCleanup(launcher.close)
        return launcher
