"""A launcher for another game, made the way the README tells an operator:
one brand file (-C), a page folder outside the source tree, a second build
of the launcher targets only. The installed launcher carries the new names
(window, message box, data folder, desktop entry, icon); its .deb installs the
page where the operator may replace it, and a replaced page survives
reinstalling the package while an untouched one follows an upgrade."""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from harness import Display, wait_for  # noqa: E402

SOURCE_DIR = os.environ.get("ZL_SOURCE_DIR") or os.path.join(HERE, "..", "..", "..")
CMAKE = os.environ.get("ZL_CMAKE", "cmake")
CPACK = os.environ.get("ZL_CPACK", "cpack")
JOBS = str(os.cpu_count() or 2)

EXE = "stellar-launcher"
TITLE = "Stellar Quest"
DATA = "STELLAR"
PACKAGE = "stellar-quest-launcher"
ICON_SIZE = 64  # the stock icon is 48x48
EXTENSION = "lib%s-webext.so" % EXE
ARGS = "--login=203.0.113.5:7000"
DEFAULTS = "[Game]\r\nServer=203.0.113.5\r\n"
# Every package field an operator sets; none of ours may show.
FIELDS = {
    "ZL_PACKAGE_VERSION": "1.0.0",
    "ZL_PACKAGE_VENDOR": "Stellar Games",
    "ZL_PACKAGE_CONTACT": "Stellar operations <ops@stellar.example>",
    "ZL_PACKAGE_SUMMARY": "Launcher of Stellar Quest",
    "ZL_PACKAGE_DESCRIPTION": "Logs players in to Stellar Quest and keeps the game up to date.",
    "ZL_PACKAGE_HOMEPAGE": "https://stellar.example/",
}

# Writes a settings key into the data folder, learns the folder from the
# launcher, then opens a box: all three carry the brand.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%(mark)s</title></head>
<body style="margin:0;background:#203050"><p>%(mark)s</p>
<script>
window.external.WriteConfig("Page", "%(mark)s");
window.external.WriteConfig("ClientDir", window.external.GetClientDirPath());
window.onload = function () { setTimeout(function () { window.external.Alert("hello from the page"); }, 0); };
</script></body></html>
"""


def png(width, height, rgba):
    """A PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_page(folder, mark, picture=None):
    os.makedirs(os.path.join(folder, "res"), exist_ok=True)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write(PAGE % {"mark": mark})
    if picture:
        with open(os.path.join(folder, "res", "background.png"), "wb") as f:
            f.write(picture)


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"newline": ""})) as f:
        return f.read()


def run(*args, **kw):
    r = subprocess.run(list(args), capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


class Branded(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zl-branded-")
        cls.page = os.path.join(cls.tmp, "page")
        write_page(cls.page, "stellar page one", png(640, 360, (32, 48, 80, 255)))
        cls.icon = png(ICON_SIZE, ICON_SIZE, (250, 200, 20, 255))
        with open(os.path.join(cls.tmp, "icon.png"), "wb") as f:
            f.write(cls.icon)
        with open(os.path.join(cls.tmp, "stellar.cmake"), "w") as f:
            f.write('set(ZL_EXECUTABLE_NAME %s CACHE STRING "")\n' % EXE
                    + 'set(ZL_DISPLAY_NAME "%s" CACHE STRING "")\n' % TITLE
                    + 'set(ZL_DATA_FOLDER %s CACHE STRING "")\n' % DATA
                    + 'set(ZL_ICON %s CACHE FILEPATH "")\n' % os.path.join(cls.tmp, "icon.png")
                    + 'set(ZL_PACKAGE_NAME %s CACHE STRING "")\n' % PACKAGE
                    + 'set(ZL_PACKAGE_EXTRA_DEPENDS "fonts-noto-cjk" CACHE STRING "")\n'
                    + 'set(ZL_PAGE_DIR %s CACHE PATH "")\n' % cls.page
                    + 'set(ZL_LAUNCHER_CONFIG %s CACHE FILEPATH "")\n' % os.path.join(cls.tmp, "config.ini")
                    + 'set(ZL_DESKTOP_ARGS "%s" CACHE STRING "")\n' % ARGS
                    + "".join('set(%s "%s" CACHE STRING "")\n' % kv for kv in FIELDS.items()))
        with open(os.path.join(cls.tmp, "config.ini"), "w", newline="") as f:
            f.write(DEFAULTS)
        cls.build = os.path.join(cls.tmp, "build")
        # The launcher targets only: no tests, tools or benchmarks.
        run(CMAKE, "-S", SOURCE_DIR, "-B", cls.build, "-C", os.path.join(cls.tmp, "stellar.cmake"),
            "-DBUILD_TESTING=OFF", "-DZL_BUILD_TOOLS=OFF", "-DZL_BUILD_BENCHMARKS=OFF")
        run(CMAKE, "--build", cls.build, "-j", JOBS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def test_installed_launcher_carries_the_brand(self):
        folder = os.path.join(self.build, "launcher")
        self.assertEqual(sorted(os.listdir(folder)), ["config.ini", "html", EXTENSION, "share", EXE])
        self.assertEqual(read(os.path.join(folder, "config.ini")), DEFAULTS)
        self.assertEqual(read(os.path.join(folder, "html", "index.html")), read(os.path.join(self.page, "index.html")))

        prefix = os.path.join(self.tmp, "prefix")
        run(CMAKE, "--install", self.build, "--prefix", prefix)
        self.assertEqual(os.readlink(os.path.join(prefix, "bin", EXE)), "../lib/%s/%s" % (EXE, EXE))
        self.assertEqual(read(os.path.join(prefix, "lib", EXE, "html", "index.html")),
                         read(os.path.join(self.page, "index.html")))
        self.assertEqual(read(os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/%s.png"
                                           % (ICON_SIZE, ICON_SIZE, EXE)), "rb"), self.icon)
        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(os.path.join(prefix, "share/applications/%s.desktop" % EXE))
        entry = desktop["Desktop Entry"]
        self.assertEqual((entry["Name"], entry["Exec"], entry["Icon"], entry["StartupWMClass"]),
                         (TITLE, EXE + " " + ARGS, EXE, EXE))
        self.assertEqual(read(os.path.join(prefix, "lib", EXE, "config.ini")), DEFAULTS)
        names = [name for _, dirs, files in os.walk(prefix) for name in dirs + files]
        self.assertFalse([n for n in names if "zumra-launcher" in n], names)

        display = Display()
        self.addCleanup(display.close)
        data = os.path.join(self.tmp, "data")
        env = dict(display.env(), XDG_DATA_HOME=data, ZUMRA_TRACE="1")
        proc = subprocess.Popen([os.path.join(prefix, "bin", EXE)], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stderr.close()))

        def windows():
            if proc.poll() is not None:
                raise AssertionError("the launcher ended: " + proc.stderr.read())
            return display.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).stdout.split()

        main = wait_for(lambda: windows()[:1], what="the launcher's window")[0]
        box = wait_for(lambda: [w for w in windows() if w != main], what="the page's Alert box")[0]
        self.assertEqual(display.run("xdotool", "getwindowname", box).stdout.strip(), TITLE)

        # The page ran before its box: its settings are in the brand's data folder.
        settings = read(os.path.join(data, DATA, "config.ini"))
        self.assertIn("Page=stellar page one\r\n", settings)
        self.assertIn("ClientDir=%s/%s/\r\n" % (data, DATA), settings)
        self.assertNotIn("ZUMRA", os.listdir(data))
        # The embedded icon is the brand's, and the page's picture shaped the window.
        icon = display.run("xprop", "-id", main, "_NET_WM_ICON").stdout
        self.assertIn("Icon (%d x %d)" % (ICON_SIZE, ICON_SIZE), icon)
        geometry = display.run("xdotool", "getwindowgeometry", "--shell", main).stdout.split()
        self.assertIn("WIDTH=640", geometry)
        self.assertIn("HEIGHT=360", geometry)
        self.assertEqual(display.run("xdotool", "getwindowname", main).stdout.strip(), TITLE)
        # Its stderr lines (every call, under the trace switch) carry its own name.
        proc.kill()
        proc.wait()
        lines = proc.stderr.read().splitlines()
        self.assertTrue([l for l in lines if l.startswith(EXE + ": call WriteConfig(")], lines)
        self.assertFalse([l for l in lines if "zumra" in l.split(":", 1)[0].lower()], lines)

    def test_package_page_is_the_operators_to_replace(self):
        out = os.path.join(self.tmp, "packages")
        deb = self.package(out)
        self.assertEqual(run("dpkg-deb", "-f", deb, "Package").strip(), PACKAGE)
        self.assertIn("fonts-noto-cjk", [d.strip() for d in run("dpkg-deb", "-f", deb, "Depends").split(",")])
        listing = {line.split()[5].lstrip(".") for line in run("dpkg-deb", "-c", deb).splitlines()}
        shipped = "/usr/share/%s/html" % EXE
        live = "/usr/lib/%s/html" % EXE
        for path in ("/usr/bin/" + EXE, "/usr/lib/%s/%s" % (EXE, EXE), shipped + "/index.html",
                     "/usr/share/applications/%s.desktop" % EXE,
                     "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (ICON_SIZE, ICON_SIZE, EXE)):
            self.assertIn(path, listing)
        self.assertFalse([p for p in listing if p.startswith(live)], "the .deb must not own the page in place")
        info = run("dpkg-deb", "-I", deb)
        self.assertNotRegex(info, "(?i)zumra")
        self.assertIn("Homepage: " + FIELDS["ZL_PACKAGE_HOMEPAGE"], info)
        self.assertIn(FIELDS["ZL_PACKAGE_DESCRIPTION"], info)
        self.assertNotRegex("\n".join(sorted(listing)), "(?i)zumra")

        if os.geteuid() != 0 or not shutil.which("dpkg"):
            self.skipTest("installing the .deb needs root and dpkg")
        if subprocess.run(["dpkg-query", "-W", PACKAGE], capture_output=True).returncode == 0:
            self.skipTest(PACKAGE + " is installed on this machine already")
        self.addCleanup(subprocess.run, ["dpkg", "--purge", PACKAGE], capture_output=True)

        def install(package):
            run("dpkg", "-i", package)
            self.assertEqual(run("dpkg", "-V", PACKAGE), "")

        def live_page():
            return read(os.path.join(live, "index.html"))

        install(deb)
        self.assertNotRegex(run("dpkg", "-L", PACKAGE), "(?i)zumra")
        self.assertEqual(live_page(), read(os.path.join(self.page, "index.html")))
        config = "/usr/lib/%s/config.ini" % EXE
        self.assertEqual(read(config), DEFAULTS)
        self.assertEqual(read(live + "/res/background.png", "rb"), read(self.page + "/res/background.png", "rb"))

        # An upgrade renews the page while nobody has touched it.
        page_two = os.path.join(self.tmp, "page-two")
        write_page(page_two, "stellar page two")
        run(CMAKE, "-S", SOURCE_DIR, "-B", self.build, "-DZL_PAGE_DIR=" + page_two, "-DZL_PACKAGE_VERSION=0.2.0")
        self.addCleanup(run, CMAKE, "--build", self.build, "--target", "launcher_html")
        self.addCleanup(run, CMAKE, "-S", SOURCE_DIR, "-B", self.build, "-DZL_PAGE_DIR=" + self.page,
                        "-UZL_PACKAGE_VERSION")
        upgrade = self.package(os.path.join(self.tmp, "packages-two"))
        # The operator's own settings defaults stay through upgrades too.
        with open(config, "a", newline="") as f:
            f.write("Channel=beta\r\n")
        install(upgrade)
        self.assertEqual(read(config), DEFAULTS + "Channel=beta\r\n")
        self.assertEqual(live_page(), read(os.path.join(page_two, "index.html")))
        self.assertFalse(os.path.exists(live + "/res/background.png"))

        # Changes that are not a file's content count too: each survives a
        # reinstall, and once undone the page is the package's again.
        def link(): os.symlink("index.html", live + "/alias.html")
        def unlink(): os.unlink(live + "/alias.html")
        def folder(): os.mkdir(live + "/empty")
        def unfolder(): os.rmdir(live + "/empty")
        shipped = os.stat(live + "/index.html")
        def mode(): os.chmod(live + "/index.html", 0o600)
        def unmode(): os.chmod(live + "/index.html", shipped.st_mode & 0o7777)
        def owner(): os.chown(live + "/index.html", 65534, 65534)
        def unowner(): os.chown(live + "/index.html", shipped.st_uid, shipped.st_gid)
        elsewhere = os.path.join(self.tmp, "operators-html")
        def relink():
            shutil.move(live, elsewhere)
            os.symlink(elsewhere, live)
        def unrelink():
            os.unlink(live)
            shutil.move(elsewhere, live)
        for change, undo, seen in ((link, unlink, lambda: os.path.islink(live + "/alias.html")),
                                   (folder, unfolder, lambda: os.path.isdir(live + "/empty")),
                                   (mode, unmode, lambda: os.stat(live + "/index.html").st_mode & 0o777 == 0o600),
                                   (owner, unowner, lambda: os.stat(live + "/index.html").st_uid == 65534),
                                   (relink, unrelink, lambda: os.path.islink(live))):
            with self.subTest(change=change.__name__):
                change()
                install(upgrade)
                self.assertTrue(seen(), change.__name__ + " was undone by the reinstall")
                undo()

        # The operator replaces the page; dpkg -V says nothing, and
        # reinstalling or upgrading keeps it.
        shutil.rmtree(live)
        write_page(live, "the operator's page")
        mine = live_page()
        self.assertEqual(run("dpkg", "-V", PACKAGE), "")
        install(upgrade)
        self.assertEqual(live_page(), mine)
        install(deb)
        self.assertEqual(live_page(), mine)

        # Removal leaves the operator's page, purging takes it.
        run("dpkg", "-r", PACKAGE)
        self.assertEqual(live_page(), mine)
        self.assertFalse(os.path.exists("/usr/bin/" + EXE))
        self.assertTrue(os.path.exists(config))
        run("dpkg", "--purge", PACKAGE)
        self.assertFalse(os.path.exists(config))
        self.assertFalse(os.path.exists(os.path.dirname(live)))
        self.assertFalse(os.path.exists("/var/lib/" + PACKAGE))

    def package(self, out):
        os.makedirs(out, exist_ok=True)
        run(CPACK, "-G", "DEB", "--config", os.path.join(self.build, "CPackConfig.cmake"), "-B", out, cwd=out)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        return os.path.join(out, debs[0])


if __name__ == "__main__":
    unittest.main()
