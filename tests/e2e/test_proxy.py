"""The desktop's proxy setting (GNOME's org.gnome.system.proxy, read through
GSettings from a private keyfile) reaches the page's own loads and the
launcher's transfers alike, with no proxy in the environment: tinyproxy
between them and the server marks what it forwards."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for  # noqa: E402

ENVIRONMENT_PROXIES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                       "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tinyproxy:
    def __init__(self, credentials=False):
        self.dir = tempfile.mkdtemp(prefix="zl-proxy-")
        self.port = free_port()
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Critical\n%s"
                    % (self.port, "BasicAuth zl secret\n" if credentials else ""))
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError("tinyproxy ended with %d" % self.proc.returncode)
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_for(listening, what="tinyproxy")

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Web:
    """Answers every GET with its path, and notes the Via header tinyproxy
    adds (None for a request that came direct)."""

    def __init__(self):
        self.via = {}
        web = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                web.via[self.path] = self.headers.get("Via")
                body = ("got " + self.path).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server, port = serve_http(Handler)
        # By name: the desktop setting sends the reports' 127.0.0.1 direct.
        self.url = "http://localhost:%d" % port

    def close(self):
        self.server.shutdown()


def desktop_settings(proxy_port):
    """A private XDG_CONFIG_HOME whose GSettings keyfile sets GNOME's proxy,
    and the variables that make GIO read it as a GNOME session would."""
    config = tempfile.mkdtemp(prefix="zl-desktop-")
    os.makedirs(os.path.join(config, "glib-2.0", "settings"))
    with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
        f.write("[system/proxy]\nmode='manual'\nignore-hosts=['127.0.0.1']\n\n"
                "[system/proxy/http]\nhost='127.0.0.1'\nport=%d\n" % proxy_port)
    env = {"XDG_CONFIG_HOME": config, "GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}
    return config, env


@unittest.skipUnless(shutil.which("tinyproxy"), "no tinyproxy")
class DesktopProxy(LauncherTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for name in ENVIRONMENT_PROXIES:
            os.environ.pop(name, None)

    def run_page(self, credentials):
        proxy = Tinyproxy(credentials)
        self.addCleanup(proxy.close)
        web = Web()
        self.addCleanup(web.close)
        config, env = desktop_settings(proxy.port)
        self.addCleanup(shutil.rmtree, config, True)
        out = tempfile.mkdtemp(prefix="zl-e2e-out-")
        self.addCleanup(shutil.rmtree, out, True)
        launcher = self.start("proxy", "--web", web.url, "--out", out, env=env)
        results = {name: self.reports.wait(name) for name in ("page", "engine", "request", "download")}
        return launcher, web, out, results

    def test_the_page_and_the_transfers_follow_the_desktop_setting(self):
        launcher, web, out, results = self.run_page(credentials=False)
        self.assertEqual(results, {"page": "got /page", "engine": "opaque", "request": "r,got /request",
                                   "download": '{"p":100,"arg":d}'}, launcher.log())
        for path in ("/page", "/engine", "/request", "/download"):
            self.assertIn("tinyproxy", web.via.get(path) or "", "%s came direct" % path)
        with open(os.path.join(out, "f")) as f:
            self.assertEqual(f.read(), "got /download")

    def test_a_proxy_that_wants_credentials_fails_each_and_the_log_says_so(self):
        launcher, web, out, results = self.run_page(credentials=True)
        # No login box: the engine gives the page the proxy's answer.
        self.assertTrue(results.pop("engine").startswith("failed"))
        self.assertEqual(results, {"page": "status 407", "request": "r,error", "download": '{"p":-1,"arg":d}'})
        self.assertEqual(web.via, {}, "the proxy let something through")
        wait_for(lambda: "407" in launcher.log(), what="the proxy's status in the log")
        self.assertFalse(os.path.exists(os.path.join(out, "f")))


if __name__ == "__main__":
    unittest.main()
