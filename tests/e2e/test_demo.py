"""The demo launcher played as a player: the real demo page, the demo login
server, a web service for the news and the update archive, the demo game.

The page is driven with the mouse and keyboard only; what it shows comes
back through screenshots and through demo_state.js, which reports the page's
visible state. Screenshots stay in <build>/e2e-artifacts/demo/."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEADLINE, LauncherTest, wait_for, serve_http  # noqa: E402

BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
LOGIN_SERVER = os.path.join(BUILD_DIR, "tools", "login_server", "login_server")
DEMO_DIR = os.path.join(BUILD_DIR, "demo")
ARTIFACTS = os.path.join(BUILD_DIR, "e2e-artifacts", "demo")
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(zumra-launcher VERSION ([\d.]+)", f.read()).group(1)


def size_text(n):
    """A size as the page tells it (powers of 1000)."""
    for unit, scale in (("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return "%.*f %s" % (2 if n < 10 * scale and unit == "MB" else 1, n / scale, unit)
    return "%d B" % n


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LoginServer:
    """The demo login server tool, in demo mode, on loopback."""

    def __init__(self, port=0):
        self.proc = subprocess.Popen([LOGIN_SERVER, "--port", str(port), "--mode", "demo"],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the login server did not start")
        self.port = int(line)

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class DemoWeb:
    """The news, the server status and the update archive of <build>/demo.
    The archive's second half waits for release(), so a test can look at a
    half-done download."""

    def __init__(self):
        with open(os.path.join(DEMO_DIR, "update.zip"), "rb") as f:
            self.archive = f.read()
        with open(os.path.join(DEMO_DIR, "news.json"), "rb") as f:
            self.news = f.read()
        with open(os.path.join(DEMO_DIR, "status.json"), "rb") as f:
            self.status = f.read()
        self.gate = threading.Event()
        self.half_sent = threading.Event()
        web = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/news.json":
                    self.reply(web.news, "application/json")
                elif self.path == "/status.json":
                    self.reply(web.status, "application/json")
                elif self.path == "/update.zip":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/zip")
                    self.send_header("Content-Length", str(len(web.archive)))
                    self.end_headers()
                    half = len(web.archive) // 2
                    self.wfile.write(web.archive[:half])
                    self.wfile.flush()
                    web.half_sent.set()
                    web.gate.wait(DEADLINE)
                    self.wfile.write(web.archive[half:])
                else:
                    self.send_error(404)

            def reply(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server, port = serve_http(Handler)
        self.base = "http://127.0.0.1:%d/" % port

    def release(self):
        self.gate.set()

    def close(self):
        self.gate.set()
        self.server.shutdown()
        self.server.server_close()


class Screenshot:
    """The whole screen as RGB, for looking at what the window shows."""

    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        fields = data.split(maxsplit=4)  # P6 width height maxval pixels
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4]
        self.path = path

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def region(self, box):
        x, y, w, h = box
        return [self.pixel(i, j) for j in range(y, y + h) for i in range(x, x + w)]


def greenish(p):
    r, g, b = p
    return g > r + 40 and g > b


def goldish(p):
    r, g, b = p
    return r > 170 and 120 < g < 210 and r - b > 80


def reddish(p):
    r, g, b = p
    return r > 180 and r > g + 60 and r > b + 60


def shows(shot, box, colour):
    """Some of the box's pixels have the colour: text in it, at least."""
    pixels = shot.region(box)
    return sum(map(colour, pixels)) > len(pixels) / 500


class DemoLauncher(LauncherTest):
    """Each test starts the launcher with the demo page and what it needs."""

    def launch(self, login_port, web=None, **env):
        self.web = web or DemoWeb()
        if web is None:
            self.addCleanup(self.web.close)
        self.data = tempfile.mkdtemp(prefix="zl-e2e-demo-")
        self.addCleanup(shutil.rmtree, self.data, True)
        self.record = os.path.join(self.data, "game-parameters.txt")
        self.opened = os.path.join(self.data, "opened.txt")
        env = dict(env, DEMO_GAME_RECORD=self.record, **self.browser_stub())
        self.launcher = self.start(None, "--login=127.0.0.1:%d" % login_port, "--web=" + self.web.base,
                                   scripts=("report.js", "demo_state.js"), env=env)
        self.addCleanup(self.stop_games)
        self.win = self.launcher.window()
        return self.launcher

    def browser_stub(self):
        """The desktop's web browser, as far as the launcher can tell: a script
        that writes the address it was given to self.opened."""
        script = os.path.join(self.data, "browser.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" > "%s.tmp" && mv "%s.tmp" "%s"\n'
                    % (self.opened, self.opened, self.opened))
        os.chmod(script, 0o755)
        apps = os.path.join(self.data, "share", "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "zl-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
        config = os.path.join(self.data, "config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=zl-browser.desktop\n"
                    "x-scheme-handler/https=zl-browser.desktop\n")
        dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
        return {"XDG_CONFIG_HOME": config, "XDG_DATA_DIRS": os.path.join(self.data, "share") + ":" + dirs}

    def stop_games(self):
        """Ends every game the launcher started (they outlive it by design)."""
        games = os.path.join(self.launcher.dir, "data")
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe.startswith(games + os.sep):
                os.kill(int(pid), 15)

    def states(self):
        return sorted(self.reports.all("state"), key=lambda s: s["seq"])

    def state(self, cond=lambda s: True, what="the page state"):
        """The page's latest state, once it satisfies cond."""
        def latest():
            s = self.states()
            return s[-1] if s and cond(s[-1]) else None
        try:
            return wait_for(latest, what=what)
        except AssertionError as e:
            last = self.states()[-1:] or [None]
            shot = self.screenshot("timeout-%s-%d" % (self.id().rsplit(".", 1)[-1], os.getpid()))
            raise AssertionError("%s; the page's last state: %r; the screen: %s" % (e, last[0], shot.path)) from None

    def click(self, control):
        x, y, w, h = self.state(lambda s: control in s["rects"], control + " shown")["rects"][control]
        self.launcher.xdotool("mousemove", "--window", self.win, str(int(x + w / 2)), str(int(y + h / 2)),
                              "click", "1")

    def type_into(self, control, text, typed):
        """Types into a field and waits until the page has it all: WebKit
        may take a later click before earlier keys."""
        self.click(control)
        self.launcher.xdotool("windowfocus", "--sync", self.win)
        self.launcher.xdotool("type", "--delay", "20", text)
        self.state(lambda s: typed(s, text), "the text in " + control)

    def geometry(self):
        r = self.launcher.xdotool("getwindowgeometry", "--shell", self.win)
        g = dict(line.split("=", 1) for line in r.stdout.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        self.display.run("import", "-window", "root", path)
        return Screenshot(path)

    def screenshot_when(self, name, cond, what):
        """A screenshot once it shows what cond looks for: the window is
        drawn some time after the page has changed."""
        def take():
            shot = self.screenshot(name)
            return shot if cond(shot) else None
        return wait_for(take, what=what + " on the screen")

    def window_box(self, rect=None):
        """A page rectangle (the whole window by default) in screen pixels."""
        x, y, w, h = self.geometry()
        if rect:
            return (x + int(rect[0]), y + int(rect[1]), int(rect[2]), int(rect[3]))
        return (x, y, w, h)

    def log_in(self, user="alice", password="s3cret pass"):
        self.type_into("UserName", user, lambda s, t: s["userName"] == t)
        self.type_into("Password", password, lambda s, t: s["passwordLength"] == len(t))
        self.click("ButtonLogin")


class PlayThrough(DemoLauncher):
    def test_login_update_and_play(self):
        server = LoginServer()
        self.addCleanup(server.close)
        self.launch(server.port)

        main = self.state(lambda s: s["news"] == "ready" and s["status"] == "ready", "the news and the status")
        self.assertEqual(main["login"], "idle")
        self.assertFalse(main["playEnabled"])
        offer = json.loads(self.web.status)["update"]
        self.assertEqual(main["servers"], ["Emerald Keep", "Amber Coast", "Obsidian Gate"])
        self.assertEqual(main["updateStatus"], "The game is not installed yet. Press Install to download it.")
        self.assertEqual(main["updateDetail"], "Version %s \u00b7 %s" % (offer["version"], size_text(offer["size"])))
        news = self.window_box(main["rects"]["NewsList"])
        main_shot = self.screenshot_when("01-main", lambda shot: shows(shot, news, goldish), "the news")

        self.log_in()
        s = self.state(lambda s: s["login"] in ("loggedin", "failed", "closed"), "the login")
        self.assertEqual(s["login"], "loggedin", s["loginStatus"])
        self.assertEqual(s["profileName"], "alice")
        self.assertEqual(s["loginStatus"], "Logged in as alice.")
        s = self.state(lambda s: len(s["messages"]) >= 2, "the server's messages")
        # Told as text: the second is {"online":1} on the wire.
        self.assertEqual(s["messages"][:2], ["Welcome, alice!", "1 player is online."])
        for state in self.states():
            self.assertNotIn("s3cret", repr(state))
        status = self.window_box(s["rects"]["LoginStatus"])
        logged_in_shot = self.screenshot_when("02-logged-in", lambda shot: shows(shot, status, greenish),
                                              "the logged-in status")

        # The main screen shows a page, and logging in changed what it shows.
        window = self.window_box()
        main_pixels = main_shot.region(window)
        self.assertGreater(len(set(main_pixels)), 500, "the main screen is blank")
        logged_pixels = logged_in_shot.region(window)
        changed = sum(a != b for a, b in zip(main_pixels, logged_pixels))
        self.assertGreater(changed / len(main_pixels), 0.02, "logging in changed nothing on the screen")
        panel = self.window_box(s["rects"]["AccountPanel"])
        self.assertNotEqual(main_shot.region(panel), logged_in_shot.region(panel))

        # Half the archive has come: the bar stands part way.
        self.click("ButtonUpdate")
        self.assertTrue(self.web.half_sent.wait(DEADLINE))
        s = self.state(lambda s: s["update"] == "downloading" and 0 < s["progress"] < 100, "progress")
        # How much of how much has come.
        self.assertRegex(s["updateDetail"], r"^[\d.]+ (B|kB) of %s( \u00b7 |$)" % re.escape(size_text(offer["size"])))
        self.assertEqual(s["updateStatus"], "Downloading version %s\u2026" % offer["version"])
        bar = s["rects"]["UpdateProgress"]
        row = (int(bar[0]) + 2, int(bar[1] + bar[3] / 2), int(bar[2]) - 4, 1)

        def filled():
            pixels = self.screenshot("03-downloading").region(self.window_box(row))
            return sum(map(greenish, pixels)) / len(pixels)
        # The bar follows the reported percentage (it glides there).
        wait_for(lambda: abs(filled() - s["progress"] / 100) < 0.05, what="the bar at %d%%" % s["progress"])

        self.web.release()
        s = self.state(lambda s: s["update"] in ("installed", "failed"), "the update")
        self.assertEqual(s["update"], "installed", s["updateStatus"])
        self.assertEqual(s["updateStatus"], "The game is installed and up to date.")
        self.assertEqual(s["updateDetail"], "Version " + offer["version"])
        self.assertNotIn("ButtonUpdate", s["rects"], "an Update button beside up to date")
        self.assertTrue(s["playEnabled"])
        def full(shot):
            pixels = shot.region(self.window_box(row))
            return sum(map(greenish, pixels)) / len(pixels) > 0.98
        self.screenshot_when("04-installed", full, "the full bar")
        progress = [st["progress"] for st in self.states() if st["update"] == "downloading"]
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(any(0 < p < 100 for p in progress), progress)
        game = os.path.join(self.launcher.dir, "data", "ZUMRA", "game", "demo_game")
        self.assertTrue(os.access(game, os.X_OK), "the game was not unpacked as a program")
        self.assertFalse(os.path.exists(os.path.join(self.launcher.dir, "data", "ZUMRA", "update.zip")))

        self.click("ButtonPlay")
        wait_for(lambda: os.path.exists(self.record), what="the game's record")
        with open(self.record) as f:
            self.assertEqual(f.read().splitlines(), ["--user", "alice", "--server", "127.0.0.1:%d" % server.port])
        self.assertEqual(self.launcher.wait_exit(), 0)
        # A played demo leaves nothing to tell support: no missing file, no error.
        self.assertEqual(self.launcher.log(), "")
        def game_window():
            r = self.display.run("xdotool", "search", "--onlyvisible", "--name", "^Zumra demo game$")
            return r.stdout.split()
        try:
            wait_for(game_window, what="the game window")
        except AssertionError as e:
            raise AssertionError("%s; the launcher and the game said: %s" % (e, self.launcher.output())) from None
        self.screenshot("05-game")


class LoginFailure(DemoLauncher):
    def test_wrong_port_shows_failed_and_retry_connects(self):
        port = free_port()  # nothing listens there yet
        self.launch(port)
        self.log_in("bob", "pw")
        s = self.state(lambda s: s["login"] == "failed", "the failure")
        self.assertIn("failed", s["loginStatus"])
        self.assertIn("127.0.0.1:%d" % port, s["loginStatus"])
        self.assertIn("ButtonRetry", s["rects"])
        status = self.window_box(s["rects"]["LoginStatus"])
        self.screenshot_when("06-login-failed", lambda shot: shows(shot, status, reddish), "the failure")

        server = LoginServer(port)
        self.addCleanup(server.close)
        self.click("ButtonRetry")
        s = self.state(lambda s: s["login"] == "loggedin", "the login after the retry")
        self.assertEqual(s["profileName"], "bob")
        self.assertNotIn("ButtonRetry", s["rects"])


class Window(DemoLauncher):
    def test_drag_news_link_about_and_close(self):
        self.launch(free_port())
        s = self.state(lambda s: "DragArea" in s["rects"] and "ButtonAbout" in s["rects"])
        x0, y0, w, h = self.geometry()
        area = s["rects"]["DragArea"]
        about = s["rects"]["ButtonAbout"]
        # A point of the title bar left of its buttons, in screen pixels.
        px, py = x0 + int(about[0]) - 200, y0 + int(area[1] + area[3] / 2)
        self.launcher.xdotool("mousemove", str(px), str(py), "mousedown", "1")
        for i in range(1, 9):
            self.launcher.xdotool("mousemove", str(px + 10 * i), str(py + 5 * i))
        self.launcher.xdotool("mouseup", "1")
        wait_for(lambda: self.geometry() == (x0 + 80, y0 + 40, w, h), what="the window at its new place")

        # A news title opens its page in the desktop's browser.
        self.state(lambda s: s["news"] == "ready", "the news")
        self.click("NewsLink")
        wait_for(lambda: os.path.exists(self.opened), what="the browser")
        with open(self.opened) as f:
            self.assertEqual(f.read(), json.loads(self.web.news)["items"][0]["url"] + "\n")

        # The about box tells the version and where things are.
        self.click("ButtonAbout")
        s = self.state(lambda s: s["about"], "the about box")
        self.assertEqual(s["aboutVersion"], project_version())
        self.screenshot("07-about")
        self.click("ButtonAboutClose")
        self.state(lambda s: not s["about"], "the about box to close")

        self.click("ButtonCancel")
        self.assertEqual(self.launcher.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
