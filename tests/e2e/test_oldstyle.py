"""Launcher pages written in the styles of the Windows launcher's era run
unchanged: against the login server tool and the demo web service (nginx,
no CORS headers) each logs in, downloads and unpacks the update, and starts
the game with the right parameters, using every method and every page
function on the way. oldstyle: a quirks page; era2008: an XHTML 1.0
Transitional template asking for IE=7, with a browser check and local news
through ActiveXObject; era2011: HTML 4.01 Strict in Windows-1251 taking its
document.all branches and IE 7 conditional comments."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")
LOGIN_SERVER = os.path.join(BUILD_DIR, "tools", "login_server", "login_server")
SERVE = os.path.join(HERE, "..", "..", "tools", "demo_web", "serve.sh")
DEMO_DIR = os.path.join(BUILD_DIR, "demo")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class OldStylePage(LauncherTest):
    def setUp(self):
        super().setUp()
        for need in (LOGIN_SERVER, shutil.which("nginx") or "/usr/sbin/nginx", os.path.join(DEMO_DIR, "update.zip")):
            if not os.path.exists(need):
                self.skipTest("missing " + need)
        self.work = tempfile.mkdtemp(prefix="zl-e2e-old-")
        self.addCleanup(shutil.rmtree, self.work, True)
        login = subprocess.Popen([LOGIN_SERVER, "--port", "0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(login.wait)
        self.addCleanup(login.terminate)
        self.login_port = int(login.stdout.readline())
        self.web_port = free_port()
        web = subprocess.Popen(["bash", SERVE, str(self.web_port), os.path.join(self.work, "web"), DEMO_DIR],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(web.wait)
        self.addCleanup(web.terminate)

        def web_up():
            try:
                socket.create_connection(("127.0.0.1", self.web_port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(web_up, what="the demo web service")

    def test_logs_in_installs_and_starts_the_game(self):
        self.play("oldstyle")

    def test_2008_xhtml_template_with_ie7_mode_and_activex_news(self):
        r = self.play("era2008")
        self.assertEqual(r["state"]["localNews"], "Server maintenance on Tuesday")
        with open(os.path.join(DEMO_DIR, "news.json"), encoding="utf-8") as f:
            title = json.load(f)["items"][0]["title"]
        self.assertEqual(r["state"]["webNews"], "200 " + title)  # from a server without CORS headers

    def test_2011_html401_strict_in_windows_1251_with_document_all_branches(self):
        r = self.play("era2011")
        self.assertEqual(r["state"]["title"], "Лаунчер")

    def test_2004_quirks_page_in_gbk_with_a_gbk_login_server(self):
        # The server of that market sends and takes GBK; so does the settings file.
        r, launcher = self.play("era2004", user="张三", env={"ZUMRA_CODE_PAGE": "GBK"}, keep=True)
        self.assertEqual(r["state"]["styled"], "outset")  # the IE-only style sheet applied
        with open(os.path.join(launcher.dir, "data", "ZUMRA", "config.ini"), "rb") as f:
            self.assertEqual(f.read(), "[Game]\r\nPlayer=张三\r\n".encode("gbk"))
        with open(os.path.join(launcher.folder, "config.ini"), "rb") as f:
            self.assertIn("LastPlayer=张三\r\n".encode("gbk"), f.read())

    def play(self, page, user="O'Neil", env=None, keep=False):
        record = os.path.join(self.work, "game-args.txt")
        opened = os.path.join(self.work, "opened.txt")
        browser = os.path.join(self.work, "browser.sh")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" > "%s"\n' % opened)
        os.chmod(browser, 0o755)
        apps = os.path.join(self.work, "share", "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "zl-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=B\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n" % browser)
        config = os.path.join(self.work, "config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=zl-browser.desktop\n")
        env = dict(env or {}, **{"DEMO_GAME_RECORD": record, "ZUMRA_ELEVATION_HELPER": "false", "XDG_CONFIG_HOME": config,
               "XDG_DATA_DIRS": os.path.join(self.work, "share") + ":/usr/local/share:/usr/share"})
        web = "http://127.0.0.1:%d/" % self.web_port
        launcher = self.start(page, "--login-port", str(self.login_port), "--web", web, env=env)
        self.addCleanup(self.stop_game, launcher)
        launcher.answer_box()

        r = self.reports.wait("oldstyle", timeout=120)
        self.maxDiff = None
        self.assertEqual(len(r["names"]), 27)
        self.assertIn("GetLanucherDirPath", r["names"])
        self.assertEqual(r["steps"], [
            "client config " + user,
            "admin boolean",
            "ip true",
            "client dir true",
            "call pong ping",
            "link lnkNews click",
            "connect state 1",
            "connected 2",
            "profile",
            "reply news true",
            "downloaded",
            "play clicked",
            "unzipped true",
            # Nothing failed since the non-blocking connect: GetError still
            # says why it returned false.
            "started true 10035",
            "elevated false 1223",
            "disconnected 0",
            "launcher config " + user,
        ])
        self.assertEqual(r["state"]["heardEvents"], ["1"])
        self.assertTrue(r["state"]["messages"][0].startswith("1,"), r["state"]["messages"])
        self.assertEqual(r["state"]["profile"], '{"name":"%s","level":1}' % user)
        self.assertEqual(r["state"]["finished"], '{"p":100,"arg":"upd"}')
        self.assertEqual(r["state"]["progress"], 100)
        # The game got its parameters as the Windows launcher's game did.
        wait_for(lambda: os.path.exists(record), what="the game's parameters")
        with open(record) as f:
            self.assertEqual(f.read().splitlines(), ["--user", "O'Neil", "--dir", "C:\\\\Games", "a b"])
        self.assertTrue(os.path.exists(os.path.join(launcher.folder, "game", "demo_game")))
        wait_for(lambda: os.path.exists(opened), what="the browser")
        with open(opened) as f:
            self.assertEqual(f.read().strip(), "http://example.invalid/news?id=1")
        self.assertEqual(launcher.wait_exit(), 0)  # Exit()
        return (r, launcher) if keep else r

    def stop_game(self, launcher):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe.startswith(launcher.folder + os.sep):
                os.kill(int(pid), 15)


if __name__ == "__main__":
    unittest.main()
