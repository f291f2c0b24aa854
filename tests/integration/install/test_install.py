"""The launcher as it is shipped: cmake --install into an empty folder gives
a launcher that starts with the demo page and reaches the web through the
page's window.external; cpack builds a .deb and a .tar.gz of the same tree."""
import configparser
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from harness import Display, wait_for  # noqa: E402

BUILD_DIR = os.environ.get("ZL_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")
CMAKE = os.environ.get("ZL_CMAKE", "cmake")
CPACK = os.environ.get("ZL_CPACK", "cpack")
FOLDER = "lib/zumra-launcher"
TREE = [  # what an install holds, below its prefix
    "bin/zumra-launcher",
    FOLDER + "/zumra-launcher",
    FOLDER + "/libzumra-webext.so",
    FOLDER + "/share/mime/mime.cache",
    FOLDER + "/html/index.html",
    FOLDER + "/html/res/background.png",
    FOLDER + "/html/res/launcher.js",
    FOLDER + "/html/res/launcher.css",
    "share/applications/zumra-launcher.desktop",
    "share/icons/hicolor/48x48/apps/zumra-launcher.png",
]


class NewsServer:
    """Records what the launcher asks for; answers the news."""

    def __init__(self):
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, self.headers.get("User-Agent", "")))
                body = b'{"items":[{"date":"today","title":"Installed"}]}'
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d/" % self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def close(self):
        self.http.shutdown()
        self.http.server_close()


class Installed(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zl-install-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_installed_launcher_starts_the_demo_page(self):
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], check=True, capture_output=True)
        for path in TREE:
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
        self.assertTrue(os.access(os.path.join(prefix, FOLDER, "zumra-launcher"), os.X_OK))
        self.assertEqual(os.readlink(os.path.join(prefix, "bin/zumra-launcher")),
                         "../" + FOLDER + "/zumra-launcher")
        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(os.path.join(prefix, "share/applications/zumra-launcher.desktop"))
        entry = desktop["Desktop Entry"]
        self.assertEqual((entry["Type"], entry["Exec"], entry["Icon"]),
                         ("Application", "zumra-launcher", "zumra-launcher"))
        with open(os.path.join(prefix, "share/icons/hicolor/48x48/apps/zumra-launcher.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # Moved elsewhere, started through bin/, it still finds its page and
        # its extension: the page's news request comes through the launcher.
        moved = os.path.join(self.tmp, "elsewhere")
        os.rename(prefix, moved)
        display = Display()
        self.addCleanup(display.close)
        news = NewsServer()
        self.addCleanup(news.close)
        env = display.env()
        env["XDG_DATA_HOME"] = os.path.join(self.tmp, "data")
        proc = subprocess.Popen([os.path.join(moved, "bin/zumra-launcher"), "--web=" + news.base], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stderr.close()))

        def window():
            ids = display.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).stdout.split()
            return ids[0] if ids else None
        win = wait_for(window, what="the installed launcher's window")
        geometry = display.run("xdotool", "getwindowgeometry", "--shell", win).stdout
        self.assertIn("WIDTH=992", geometry.split())
        self.assertIn("HEIGHT=536", geometry.split())
        wait_for(lambda: ("/news.json", "zumra-launcher") in news.requests, what="the page's news request")
        self.assertIsNone(proc.poll())


class Packages(unittest.TestCase):
    def test_cpack_builds_deb_and_tarball(self):
        out = tempfile.mkdtemp(prefix="zl-cpack-")
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out],
                       check=True, capture_output=True, cwd=out)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        tars = [f for f in os.listdir(out) if f.endswith(".tar.gz")]
        self.assertEqual((len(debs), len(tars)), (1, 1), os.listdir(out))

        deb = os.path.join(out, debs[0])
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Depends"], check=True,
                                capture_output=True, text=True).stdout
        self.assertIn("Package: zumra-launcher", fields)
        recommends = subprocess.run(["dpkg-deb", "-f", deb, "Recommends"], check=True, capture_output=True,
                                    text=True).stdout
        self.assertEqual({r.strip() for r in recommends.split(",")}, {"ca-certificates", "fonts-noto-cjk", "gstreamer1.0-plugins-good",
                                                                    "gstreamer1.0-plugins-bad", "gstreamer1.0-libav"})
        depends = {d.strip().split()[0] for d in fields.split("Depends:", 1)[1].split(",")}
        for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "zlib1g", "libc6"):
            self.assertIn(lib, depends)
        listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
        names = {line.split()[5].lstrip(".") for line in listing.splitlines()}
        # The page in place is the operator's: the .deb carries it elsewhere
        # and its maintainer scripts copy it in.
        page = FOLDER + "/html/"
        for path in TREE:
            if path.startswith(page):
                self.assertIn("/usr/share/zumra-launcher/html/" + path[len(page):], names)
                self.assertNotIn("/usr/" + path, names)
            else:
                self.assertIn("/usr/" + path, names)
        control = subprocess.run(["dpkg-deb", "-I", deb, "postinst"], check=True, capture_output=True,
                                 text=True).stdout
        self.assertIn("/usr/share/zumra-launcher/html", control)
        self.assertIn("/usr/" + FOLDER + "/html", control)

        with tarfile.open(os.path.join(out, tars[0])) as tar:
            members = {m.name.split("/", 1)[1] for m in tar.getmembers() if "/" in m.name}
        for path in TREE:
            self.assertIn(path, members)


if __name__ == "__main__":
    unittest.main()
