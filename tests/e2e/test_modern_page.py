"""A page of the modern kind: ES modules, web storage that stays across
starts, drops, links to the player's browser, sound, keys it asks for, the
locale, script dialogs."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for, web_processes  # noqa: E402

BUILD = os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
DRAG_SOURCE = os.path.join(BUILD, "tests", "e2e", "zl-drag-source")
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


class PageServer:
    """The page's own web server: a picture it may cache and a cookie."""

    def __init__(self):
        self.hits = {}
        self.lock = threading.Lock()
        self.may_close = threading.Event()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.hits[self.path] = owner.hits.get(self.path, 0) + 1
                if self.path == "/cached.png":
                    self.send_response(200)
                    self.send_header("Content-Type", "image/png")
                    self.send_header("Cache-Control", "max-age=3600")
                    self.send_header("Content-Length", str(len(PNG)))
                    self.end_headers()
                    self.wfile.write(PNG)
                    return
                if self.path == "/close":
                    owner.may_close.wait(60)
                    self.send_response(204)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.end_headers()
                    return
                kept = "zl=kept" in (self.headers.get("Cookie") or "")
                body = b"kept" if kept else b"new"
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "null")
                self.send_header("Access-Control-Allow-Credentials", "true")
                if not kept:
                    self.send_header("Set-Cookie", "zl=kept; Max-Age=3600; Path=/")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server, self.port = serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % self.port

    def close(self):
        self.may_close.set()
        self.server.shutdown()


def cache_records(data):
    for root, _, files in os.walk(os.path.join(data, "ZUMRA", "web", "cache", "WebKitCache")):
        if "Records" in root.split(os.sep) and files:
            return True
    return False


class ModernPage(LauncherTest):
    def server(self):
        s = PageServer()
        self.addCleanup(s.close)
        return s

    def data_dir(self):
        d = tempfile.mkdtemp(prefix="zl-data-")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def test_storage_stays_across_starts_in_the_data_folder(self):
        data, server = self.data_dir(), self.server()
        seen = []
        for _ in range(2):
            server.may_close.clear()
            self.new_reports()
            launcher = self.start("modern", "--do", "storage", "--server", server.url, data_dir=data)
            wait_for(lambda: self.reports.get("storage") or self.reports.get("error"), what="storage")
            self.assertIsNone(self.reports.get("error"))
            seen.append(self.reports.wait("storage"))
            # The engine writes its disk cache a moment after the answer.
            wait_for(lambda: cache_records(data), what="the picture in the disk cache")
            server.may_close.set()
            self.assertEqual(launcher.wait_exit(), 0, launcher.output())
            self.assertTrue(self.reports.wait("ready")["module"])
        self.assertEqual(seen[0]["before"], {"local": None, "idb": None, "caches": []})
        self.assertEqual(seen[1]["before"], {"local": "1", "idb": 1, "caches": ["run"]})
        self.assertEqual([s["cookie"] for s in seen], ["new", "kept"])
        self.assertEqual(server.hits["/cached.png"], 1, "the second start takes the picture from the disk cache")
        # Nothing of it outside the brand's data folder.
        self.assertEqual(os.listdir(data), ["ZUMRA"])


    def drag(self, launcher, files):
        """Drags `files` from a real XDND source (a GTK window, as a file
        manager is) onto the middle of the launcher's window."""
        win = launcher.window()
        geo = dict(line.strip().split(": ", 1) for line in
                   launcher.xdotool("getwindowgeometry", win).stdout.splitlines()[1:])
        x, y = map(int, geo["Position"].split(" ")[0].split(","))
        w, h = map(int, geo["Geometry"].split("x"))
        source = subprocess.Popen([DRAG_SOURCE, "0", "0"] + files, env=self.display.env(), stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(source.kill)
        lines = []
        threading.Thread(target=lambda: lines.extend(source.stdout), daemon=True).start()
        wait_for(lambda: "ready\n" in lines, what="the drag source")
        launcher.xdotool("mousemove", "--sync", "100", "100", "mousedown", "1")
        step = 0
        def begun():
            nonlocal step
            step += 1
            launcher.xdotool("mousemove", "--sync", str(100 + 5 * step), str(100 + 5 * step))
            return "begin\n" in lines
        wait_for(begun, what="the drag to begin")
        def over():
            launcher.xdotool("mousemove", str(x + w // 2 + step % 7), str(y + h // 2))
            step_up()
            return self.reports.get("dragover")
        def step_up():
            nonlocal step
            step += 1
        wait_for(over, what="the drag over the page")
        launcher.xdotool("mouseup", "1")
        wait_for(lambda: "end\n" in lines, what="the drag to end")

    def test_a_drop_gives_the_page_the_addresses_and_never_navigates(self):
        if not os.path.exists(DRAG_SOURCE):
            self.skipTest("no drag source at " + DRAG_SOURCE)
        folder = tempfile.mkdtemp(prefix="zl-drop-")
        self.addCleanup(shutil.rmtree, folder, True)
        # A page that would tell if the view went to it.
        dropped = os.path.join(folder, "dropped file.html")
        with open(dropped, "w") as f:
            f.write("<script>fetch('http://127.0.0.1:%d/', {method: 'POST', mode: 'no-cors', body: "
                    "JSON.stringify({name: 'navigated', value: location.href})})</script>ok\n" % self.reports.port)
        other = os.path.join(folder, "notes.txt")
        with open(other, "w") as f:
            f.write("notes\n")

        beside = os.path.join(folder, "not dropped.txt")
        with open(beside, "w") as f:
            f.write("private\n")
        launcher = self.start("modern", "--do", "drop", "--beside", "file://" + beside.replace(" ", "%20"))
        self.reports.wait("ready")
        self.drag(launcher, [dropped, other])
        got = self.reports.wait("drop")
        self.assertEqual(got["uris"].split("\r\n"), ["file://" + dropped.replace(" ", "%20"), "file://" + other])
        self.assertIn("text/uri-list", got["types"])
        self.assertEqual(got["page"], "index.html")
        # The engine gives no File objects; the page reads what was dropped
        # by its address, and nothing else outside its folder.
        self.assertEqual(got["names"], [])
        with open(dropped) as f:
            self.assertEqual(got["read"][0], {"status": 200, "type": "text/html", "text": f.read()})
        self.assertEqual(got["read"][1], {"status": 200, "type": "text/plain", "text": "notes\n"})
        self.assertIsInstance(got["read"][2], str, "a file not dropped stays closed")

        # A drag the page starts itself names the file, and opens nothing.
        self.new_reports()
        launcher = self.start("modern", "--do", "selfdrop", "--beside", "file://" + beside.replace(" ", "%20"))
        self.reports.wait("selfdrop")
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "100", "100", "mousedown", "1")
        step = 0
        def dragged():
            nonlocal step
            step += 1
            launcher.xdotool("mousemove", "--window", win, str(100 + 20 * min(step, 30)), str(100 + 10 * min(step, 30)))
            return self.reports.get("dragstart") and step > 32
        wait_for(dragged, what="the page's own drag")
        launcher.xdotool("mouseup", "1")
        got = self.reports.wait("drop")
        self.assertEqual(got["uris"].split("\r\n")[0], "file://" + beside.replace(" ", "%20"))
        self.assertNotEqual(got["read"], "private\n")

        # Without a handler on the page, a drop does nothing at all.
        self.new_reports()
        launcher = self.start("modern", "--do", "nodrop")
        self.reports.wait("ready")
        self.drag(launcher, [dropped])
        seen = len(self.reports.all("alive"))
        wait_for(lambda: len(self.reports.all("alive")) > seen + 5, what="the page to live on")
        self.assertIsNone(self.reports.get("navigated"))


    def page(self, keys_meta):
        """The modern page's index.html, with the launcher-keys meta or not."""
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "modern", "index.html")) as f:
            text = f.read()
        meta = '<meta name="launcher-keys" content="Enter Escape">' if keys_meta else ""
        return {"index.html": text.replace("<!--KEYS-->", meta)}

    def click(self, launcher, x, y):
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, str(x), str(y), "click", "1")

    def test_new_windows_open_web_addresses_in_the_browser_and_nothing_else(self):
        root = tempfile.mkdtemp(prefix="zl-browser-")
        self.addCleanup(shutil.rmtree, root, True)
        data = self.data_dir()
        for d in (os.path.join(data, "applications"), os.path.join(root, "config")):
            os.makedirs(d)
        opened = os.path.join(root, "opened")
        stub = os.path.join(root, "browser")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\n' % opened)
        os.chmod(stub, 0o755)
        # The player's browser: a desktop entry, the default for web addresses.
        with open(os.path.join(data, "applications", "zl-stub-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stub browser\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % stub)
        with open(os.path.join(root, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=zl-stub-browser.desktop\n"
                    "x-scheme-handler/https=zl-stub-browser.desktop\n")
        launcher = self.start("modern", "--do", "links", "--server", "http://example.invalid", data_dir=data,
                              env={"XDG_CONFIG_HOME": os.path.join(root, "config")})
        self.reports.wait("links")

        def lines():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        self.click(launcher, 150, 150)
        wait_for(lambda: len(lines()) == 1, what="the link in the browser")
        self.click(launcher, 450, 150)
        wait_for(lambda: len(lines()) == 2, what="window.open in the browser")
        self.assertEqual(lines(), ["http://example.invalid/from-link", "https://example.invalid/from-open"])
        self.assertTrue(self.reports.wait("opened"), "window.open gives the page no window")
        self.click(launcher, 750, 150)
        self.assertEqual(self.reports.wait("bad"), "index.html")
        wait_for(lambda: "file:///etc/hostname" in launcher.log(), what="the refusal in the log")
        self.assertIn("refused", launcher.log())
        self.assertEqual(len(lines()), 2)

    def press(self, launcher, *keys):
        win = launcher.window()
        launcher.xdotool("windowfocus", "--sync", win)
        for key in keys:
            launcher.xdotool("key", key)

    def test_enter_and_escape_reach_a_page_that_asks_for_them(self):
        for meta in (True, False):
            with self.subTest(meta=meta):
                self.new_reports()
                launcher = self.start("modern", "--do", "keys", html_files=self.page(meta))
                self.reports.wait("keys")
                self.click(launcher, 600, 400)  # the page has the focus
                # x passes always: once it is heard, every key before it was.
                self.press(launcher, "Escape", "Return", "ctrl+n", "ctrl+f", "F5", "x")
                wait_for(lambda: "x" in self.reports.all("key"), what="x")
                heard = [k for k in self.reports.all("key") if k in ("Escape", "Enter", "ctrl+n", "ctrl+f", "F5")]
                if meta:
                    self.assertEqual(heard, ["Escape", "Enter"])
                    self.assertTrue(self.reports.wait("dialog-closed"))
                    self.assertTrue(self.reports.wait("submitted"))
                else:
                    self.assertEqual(heard, [])
                    self.assertIsNone(self.reports.get("dialog-closed"))
                    self.assertIsNone(self.reports.get("submitted"))
                launcher.close()

    def test_script_dialogs_carry_the_display_name_and_answer_return_and_escape(self):
        launcher = self.start("modern", "--do", "dialogs")
        launcher.answer_box()  # the box titled zumra-launcher, Return
        self.assertIs(self.reports.wait("confirm"), True)
        box = launcher.message_box()
        launcher.xdotool("windowfocus", "--sync", box)
        launcher.xdotool("key", "Escape")
        self.assertIsNone(wait_for(lambda: self.reports.get("prompt"), what="the prompt's answer")["value"])

    def test_the_page_speaks_the_language_of_the_locale(self):
        cases = [("C", "en-US", "1,234.5"), ("C.UTF-8", "en-US", "1,234.5"), ("POSIX", "en-US", "1,234.5"),
                 ("de_DE.UTF-8", "de-DE", "1.234,5")]
        for lang, tag, number in cases:
            with self.subTest(lang=lang):
                self.new_reports()
                launcher = self.start("modern", env={"LANG": lang, "LC_ALL": ""})
                ready = self.reports.wait("ready")
                self.assertEqual((ready["language"], ready["number"]), (tag, number))
                launcher.close()


    def test_the_pages_files_come_with_their_types_and_stream_into_webassembly(self):
        # A module exporting answer() = 42: header, type, function, export, code.
        module = (b"\0asm\x01\0\0\0" b"\x01\x05\x01\x60\x00\x01\x7f" b"\x03\x02\x01\x00"
                  b"\x07\x0a\x01\x06answer\x00\x00" b"\x0a\x06\x01\x04\x00\x41\x2a\x0b")
        self.start("modern", "--do", "wasm", html_files=dict(self.page(False), **{
            "answer.wasm": module, "data.json": '{"a": 1}'}))
        self.assertEqual(self.reports.wait("wasm"), {
            "file": {"status": 200, "ok": True, "type": "application/wasm", "name": "answer.wasm"},
            "streamed": 42, "compiled": 42, "json": {"a": 1}, "blob": "application/json", "missing": "TypeError"})

    def test_without_a_gpu_the_page_is_painted_without_compositing(self):
        if os.path.isdir("/dev/dri") and any(n.startswith("renderD") for n in os.listdir("/dev/dri")):
            self.skipTest("this machine has a GPU")

        def compositor_threads(launcher):
            names = []
            for pid in web_processes(launcher.proc.pid):
                try:
                    for tid in os.listdir("/proc/%d/task" % pid):
                        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                            names.append(f.read().strip())
                except OSError:
                    pass
            return [n for n in names if n.endswith("Compositor")]
        # The DMA-BUF renderer, as on a player's desktop (the harness turns it off).
        dmabuf = {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}
        forced = self.start("modern", env=dict(dmabuf, WEBKIT_FORCE_COMPOSITING_MODE="1"))
        self.reports.wait("ready")
        wait_for(lambda: compositor_threads(forced), what="the engine's compositor, when forced")
        forced.close()
        self.new_reports()
        shipped = self.start("modern", env=dmabuf)
        self.reports.wait("ready")
        self.assertTrue(web_processes(shipped.proc.pid))
        self.assertEqual(compositor_threads(shipped), [])

    def test_sound_starts_without_a_click_in_the_launchers_own_document(self):
        self.start("modern", "--do", "media")
        self.assertEqual(self.reports.wait("media"), {"sound": "played"})


    def test_a_loopback_dev_server_serves_the_page_only_under_the_switch(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "report.js")) as f:
            report_js = f.read()
        page = ("<!DOCTYPE html><script>%s</script><script>report('dev', {href: location.href, "
                "arg: window.external.GetAppStartArg()})</script>" % report_js).encode()
        hits = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *a):
                pass
        server, port = serve_http(Handler)
        self.addCleanup(server.shutdown)
        url = "http://127.0.0.1:%d/" % port
        launcher = self.start("modern", "--dev", env={"ZUMRA_DEV": "1", "ZUMRA_DEV_URL": url})
        dev = self.reports.wait("dev")
        self.assertEqual(dev["href"], url)
        self.assertIn("--dev", dev["arg"], "the dev server's page has the launcher's methods")
        launcher.close()
        # Not a loopback address as written, or without the switch: html/.
        for env in ({"ZUMRA_DEV": "1", "ZUMRA_DEV_URL": "http://localhost:%d/" % port}, {"ZUMRA_DEV_URL": url}):
            with self.subTest(env=env):
                self.new_reports()
                hits.clear()
                launcher = self.start("modern", env=env)
                self.assertTrue(self.reports.wait("ready")["module"])
                self.assertEqual(hits, [])
                if "ZUMRA_DEV" in env:
                    wait_for(lambda: "not plain http on a loopback address" in launcher.log(), what="the warning")
                launcher.close()


if __name__ == "__main__":
    unittest.main()
