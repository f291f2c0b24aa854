"""The window on the desktops players have: the stacking window managers of
X11 desktops (openbox, xfwm4, metacity, mutter, KWin), Wayland compositors
through Xwayland (weston, mutter and KWin, each a window on the harness's
Xvfb, so that input goes through the compositor as on a player's screen), a
tiling window manager (i3), compositors that draw shadows (picom, xcompmgr)
and input methods (ibus, through its GTK module and its XIM server). Each is checked on the
screen and in the window's properties; the screenshots are kept in
build/e2e-artifacts/desktops/."""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Display, Launcher, LauncherTest, wait_for  # noqa: E402
from test_shape import BENEATH, PAGE, ROOT, X, Commands, geometry, panel  # noqa: E402

SCREEN = (1920, 1080)
ARTIFACTS = os.path.join(os.environ.get("ZL_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build"),
                         "e2e-artifacts", "desktops")


def need(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        raise unittest.SkipTest("missing %s (scripts/packages/desktop.txt)" % ", ".join(missing))


def screenshot(display, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    display.run("import", "-window", "root", os.path.join(ARTIFACTS, name + ".png"))


def normal_hints(display, win):
    return display.run("xprop", "-id", str(win), "WM_NORMAL_HINTS").stdout


def wm_state(display, win):
    m = re.search(r"window state: (\w+)", display.run("xprop", "-id", str(win), "WM_STATE").stdout)
    return m.group(1) if m else None


class SessionBus:
    """A private D-Bus session bus (the desktops' programs want one; CI has
    none)."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class Weston:
    """weston 10 with Xwayland on the harness's Xvfb: a solid background, no
    panel. Stands in for the harness's Display for the launcher."""

    SOCKET = "zl-e2e-wayland"
    BACKGROUND = 0x00C000
    SIZE = (1200, 900)

    def __init__(self, outer):
        self.outer = outer
        self.private_dir("zl-weston-")
        ini = os.path.join(self.dir, "weston.ini")
        with open(ini, "w") as f:
            f.write("[core]\nidle-time=0\n[shell]\nbackground-color=0xff%06x\npanel-position=none\n" % self.BACKGROUND)
        self.log = os.path.join(self.dir, "weston.log")
        env = dict(outer.env(), XDG_RUNTIME_DIR=self.dir)
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--socket=" + self.SOCKET,
             "--width=%d" % self.SIZE[0], "--height=%d" % self.SIZE[1], "--config=" + ini, "--log=" + self.log],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        m = wait_for(lambda: re.search(r"xserver listening on display (:\d+)", self._log()), what="weston's Xwayland")
        self.name = m.group(1)
        # Its output is a window at the top left of the Xvfb screen.
        tree = outer.run("xwininfo", "-root", "-tree").stdout
        m = wait_for(lambda: re.search(r'"Weston Compositor[^"]*".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)',
                                       outer.run("xwininfo", "-root", "-tree").stdout), what="weston's window")
        assert (int(m.group(3)), int(m.group(4))) == (0, 0), tree

    def private_dir(self, prefix):
        """A folder of the compositor's own, its XDG_RUNTIME_DIR."""
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o700)

    def _log(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def env(self):
        return dict(self.outer.env(), DISPLAY=self.name, XDG_RUNTIME_DIR=self.dir, WAYLAND_DISPLAY=self.SOCKET)

    run = Display.run

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class NestedMutter(Weston):
    """mutter 43 as a Wayland compositor with Xwayland (GNOME's session
    without its shell), its output a window on the harness's Xvfb, in a
    D-Bus session of its own."""

    SOCKET = "zl-e2e-mutter"

    def __init__(self, outer):
        self.outer = outer
        self.private_dir("zl-mutter-")
        self.session_bus()
        self.log = os.path.join(self.dir, "mutter.log")
        env = dict(outer.env(), XDG_RUNTIME_DIR=self.dir, HOME=self.dir, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                   MUTTER_DEBUG_DUMMY_MODE_SPECS="%dx%d" % self.SIZE)
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(["mutter", "--nested", "--wayland", "--wayland-display=" + self.SOCKET],
                                         env=env, stdout=log, stderr=subprocess.STDOUT)
        m = wait_for(lambda: re.search(r"Using public X11 display (:\d+)", self._log()), what="mutter's Xwayland")
        self.name = m.group(1)
        wait_for(lambda: re.search(r'"mutter".*?(\d+)x(\d+)\+0\+0', outer.run("xwininfo", "-root", "-tree").stdout),
                 what="mutter's window")

    def session_bus(self):
        self.bus = SessionBus()
        self.bus_address = self.bus.address

    def env(self):
        # Its Xwayland lets in the holders of its cookie only.
        auth = [f for f in os.listdir(self.dir) if f.startswith(".mutter-Xwaylandauth")]
        return dict(super().env(), DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                    XAUTHORITY=os.path.join(self.dir, auth[0]) if auth else "")

    def close(self):
        super().close()
        self.bus.close()


class NestedKWin(NestedMutter):
    """KWin 5.27 as the Plasma Wayland session runs it, its output a window
    on the harness's Xvfb. Its Xwayland's name comes from a program it
    starts."""

    SOCKET = "zl-e2e-kwin"

    def __init__(self, outer):
        self.outer = outer
        self.private_dir("zl-kwin-")
        self.session_bus()
        # A copy without the file capabilities (a container may refuse to run
        # those), under its own name: it picks its platform plugin by it.
        kwin = os.path.join(self.dir, "bin", "kwin_wayland")
        os.makedirs(os.path.dirname(kwin))
        shutil.copy(shutil.which("kwin_wayland"), kwin)
        said = os.path.join(self.dir, "display")
        env = dict(outer.env(), XDG_RUNTIME_DIR=self.dir, HOME=self.dir, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        self.log = os.path.join(self.dir, "kwin.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(
                [kwin, "--x11-display", outer.name, "--xwayland", "--socket", self.SOCKET,
                 "--width", str(self.SIZE[0]), "--height", str(self.SIZE[1]),
                 "sh -c 'echo \"$DISPLAY $XAUTHORITY\" > %s.new && mv %s.new %s'" % (said, said, said)],
                env=env, stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(said) or self.proc.poll() is not None, what="KWin's Xwayland")
        with open(said) as f:
            parts = f.read().split()
        self.name = parts[0]
        self.auth = parts[1] if len(parts) > 1 else ""

    def env(self):
        return dict(Weston.env(self), DBUS_SESSION_BUS_ADDRESS=self.bus_address, XAUTHORITY=self.auth)


class Desktop(LauncherTest):
    """A launcher with the desktops page and a 600 x 400 picture with round
    corners and a hole."""

    def setUp(self):
        super().setUp()
        self.commands = Commands()
        self.addCleanup(self.commands.close)
        self.picture, self.mask = panel(600, 400, 30, 450, 120, 40)

    def launch(self, display, picture=None):
        launcher = Launcher(display, "desktops", ("--cmd-port", str(self.commands.port)), self.reports,
                            html_files={"res/background.png": picture or self.picture})
        self.addCleanup(launcher.close)
        self.reports.wait("ready")
        self.win = int(launcher.window())
        return launcher

    def run_cmd(self, cmd):
        self.assertIsNone(self.commands.run(self.reports, cmd)["error"], cmd)


class UnderWeston(Desktop):
    @classmethod
    def setUpClass(cls):
        need("weston", "Xwayland")
        super().setUpClass()
        cls.x = X(cls.display.name)
        cls.weston = Weston(cls.display)

    @classmethod
    def tearDownClass(cls):
        cls.weston.close()
        cls.x.close()
        super().tearDownClass()

    def pointer_to(self, x, y):
        """The compositor's pointer to x, y: weston's x11 backend takes moves
        as relative ones after the pointer has entered its window, so it
        leaves the window first."""
        self.display.run("xdotool", "mousemove", str(SCREEN[0] - 5), str(SCREEN[1] - 5))
        self.display.run("xdotool", "mousemove", str(x), str(y))
        wait_for(lambda: "x:%d y:%d " % (x, y) in self.weston.run("xdotool", "getmouselocation").stdout,
                 what="the pointer at %d, %d in Xwayland" % (x, y))

    def click_through_the_hole(self, x, y):
        """A click through the hole does not reach the page; one on it does."""
        self.pointer_to(x + 450, y + 120)
        self.display.run("xdotool", "click", "1")
        self.pointer_to(x + 300, y + 200)
        self.display.run("xdotool", "click", "1")
        self.assertEqual(self.reports.wait("click"), [300, 200])
        self.assertEqual(self.reports.all("click"), [[300, 200]], "the page saw only the second click")

    def drag_by_the_page(self, x, y):
        """A drag by the page moves the window with the pointer, and the page
        hears the button go up."""
        self.pointer_to(x + 100, y + 200)
        self.display.run("xdotool", "mousedown", "1")
        for step in range(1, 11):
            self.display.run("xdotool", "mousemove", str(x + 100 + 15 * step), str(y + 200 + 10 * step))
        self.display.run("xdotool", "mouseup", "1")
        wait_for(lambda: geometry(self.weston, self.win)[:2] == (x + 150, y + 100),
                 what="the window moved by 150, 100, now %s" % (geometry(self.weston, self.win),))
        self.reports.wait("up")
        wait_for(lambda: self.x.pixel(x + 450, y + 300) == PAGE, what="the page drawn at its new place")

    def test_transparent_outside_clicks_through_drag_and_minimise(self):
        launcher = self.launch(self.weston)
        wait_for(lambda: (geometry(self.weston, self.win) or ())[2:4] == (600, 400), what="the window at 600 x 400")
        x, y = geometry(self.weston, self.win)[:2]
        wait_for(lambda: self.x.pixel(x + 300, y + 200) == PAGE, what="the page drawn")
        screenshot(self.display, "weston")
        # Outside the outline the desktop shows: its green, which weston's
        # own shadow darkens near the edges; no black, nothing of the page.
        for at in ((1, 1), (598, 398), (450, 120)):
            p = self.x.pixel(x + at[0], y + at[1])
            self.assertTrue((p >> 8) & 0xFF > 0x40 and p & 0xFF00FF == 0, "desktop at %s: %06x" % (at, p))
        self.assertEqual(self.x.pixel(x + 150, y + 300), PAGE, "alpha 150 in the threshold row")
        self.assertIn("Depth: 32", self.weston.run("xwininfo", "-id", str(self.win)).stdout, "an RGBA visual")

        self.click_through_the_hole(x, y)

        self.drag_by_the_page(x, y)
        screenshot(self.display, "weston-dragged")

        # A move that is no drag returns and leaves the window where the
        # compositor has it (no absolute placement under Wayland).
        at = geometry(self.weston, self.win)
        self.run_cmd("move -40 25")
        # weston 10 has no minimising of X windows (its X window manager
        # knows neither WM_CHANGE_STATE nor _NET_WM_STATE_HIDDEN): the call
        # returns and the window stays.
        self.run_cmd("show 6")
        self.run_cmd("move 0 0")  # the page runs on, and the compositor has had the requests
        self.assertEqual(geometry(self.weston, self.win), at)
        self.assertNotEqual(wm_state(self.weston, self.win), "Iconic")
        self.assertIsNone(launcher.proc.poll())


class UnderMutterWayland(UnderWeston):
    """GNOME's compositor as the Wayland session runs it, nested."""

    name = "mutter-wayland"

    @classmethod
    def setUpClass(cls):
        need("mutter", "Xwayland", "dbus-daemon")
        Desktop.setUpClass.__func__(cls)
        cls.x = X(cls.display.name)
        cls.weston = NestedMutter(cls.display)

    def test_transparent_outside_clicks_through_drag_and_minimise(self):
        launcher = self.launch(self.weston)
        # Shown at the picture's size from the start, centred on its output;
        # mutter would hold back the drawing of a window resized before it
        # was first painted.
        place = ((NestedMutter.SIZE[0] - 600) // 2, (NestedMutter.SIZE[1] - 400) // 2, 600, 400, "IsViewable")
        wait_for(lambda: geometry(self.weston, self.win) == place,
                 what="centred at %s, now %s" % (place, geometry(self.weston, self.win)))
        x, y = place[:2]
        wait_for(lambda: self.x.pixel(x + 300, y + 200) == PAGE, what="the page drawn")
        screenshot(self.display, self.name)
        probes = ((1, 1), (598, 1), (1, 398), (598, 398), (450, 120), (-4, 200), (300, 403), (603, 200))
        shown = [self.x.pixel(x + px, y + py) for px, py in probes]
        self.assertNotIn(PAGE, shown)
        self.assertEqual(self.x.pixel(x + 150, y + 300), PAGE, "alpha 150 in the threshold row")

        self.click_through_the_hole(x, y)

        self.drag_by_the_page(x, y)

        # mutter and KWin let an X window place itself, Wayland session or not.
        self.run_cmd("move -150 -100")
        wait_for(lambda: geometry(self.weston, self.win)[:2] == (x, y), what="moved back")
        wait_for(lambda: self.x.pixel(x + 100, y + 100) == PAGE, what="the page drawn where it was")
        self.run_cmd("show 6")
        wait_for(lambda: wm_state(self.weston, self.win) == "Iconic", what="minimised")
        wait_for(lambda: self.x.pixel(x + 100, y + 100) != PAGE, what="the page gone from the screen")
        self.run_cmd("show 9")
        wait_for(lambda: wm_state(self.weston, self.win) == "Normal", what="restored")
        wait_for(lambda: self.x.pixel(x + 100, y + 100) == PAGE, what="the page back")
        launcher.close()
        desktop = lambda: [self.x.pixel(x + px, y + py) for px, py in probes]  # noqa: E731
        wait_for(lambda: desktop() == shown, what="the desktop in the corners and no shadow: %s"
                 % ", ".join("%s %06x, not %06x" % (p, a, b) for p, a, b in zip(probes, shown, desktop()) if a != b))


class UnderKWinWayland(UnderMutterWayland):
    """Plasma's compositor as its Wayland session runs it, nested."""

    @classmethod
    def setUpClass(cls):
        need("kwin_wayland", "Xwayland", "dbus-daemon")
        Desktop.setUpClass.__func__(cls)
        cls.x = X(cls.display.name)
        cls.weston = NestedKWin(cls.display)

    # The same checks as under mutter.
    name = "kwin-wayland"


class UnderI3(Desktop):
    @classmethod
    def setUpClass(cls):
        need("i3")
        super().setUpClass()
        cls.dir = tempfile.mkdtemp(prefix="zl-i3-")
        config = os.path.join(cls.dir, "config")
        with open(config, "w") as f:
            f.write("# i3 config file (v4)\nfont pango:monospace 8\n")
        cls.wm = subprocess.Popen(["i3", "-c", config], env=cls.display.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "window id" in cls.display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                 what="i3")

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)
        super().tearDownClass()

    def test_floats_at_its_size_centred_and_moves(self):
        launcher = self.launch(self.display)
        place = ((SCREEN[0] - 600) // 2, (SCREEN[1] - 400) // 2, 600, 400, "IsViewable")
        wait_for(lambda: geometry(self.display, self.win) == place,
                 what="floating at %s, now %s" % (place, geometry(self.display, self.win)))
        hints = normal_hints(self.display, self.win)
        self.assertIn("minimum size: 600 by 400", hints)
        self.assertIn("maximum size: 600 by 400", hints)
        screenshot(self.display, "i3")
        # It moves itself (X11: the client places its window) ...
        self.run_cmd("move -40 25")
        wait_for(lambda: geometry(self.display, self.win)[:2] == (place[0] - 40, place[1] + 25), what="moved")
        # ... and a new picture gives it a new fixed size, centred again.
        second, _ = panel(500, 300, 10, 100, 150, 50)
        with open(os.path.join(launcher.folder, "html", "res", "background.png"), "wb") as f:
            f.write(second)
        self.run_cmd("clip")
        wait_for(lambda: geometry(self.display, self.win) == ((SCREEN[0] - 500) // 2, (SCREEN[1] - 300) // 2,
                                                            500, 300, "IsViewable"), what="500 x 300, centred")
        self.assertIn("maximum size: 500 by 300", normal_hints(self.display, self.win))


class UnderCompositors(Desktop):
    """Compositors that draw shadows on the harness's Xvfb: what shows in
    the cut-out corners and just outside the window."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x = X(cls.display.name)
        cls.dir = tempfile.mkdtemp(prefix="zl-compositor-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        cls.x.close()
        super().tearDownClass()

    def compositor(self, name, args):
        # A half-transparent window: its pixels are blended once the
        # compositor paints the screen.
        sentinel = self.x.beneath_window(10, 10, 40, 40, BENEATH)
        self.addCleanup(self.x.x11.XDestroyWindow, self.x.dpy, sentinel)
        self.display.run("xprop", "-id", str(sentinel), "-f", "_NET_WM_WINDOW_OPACITY", "32c",
                         "-set", "_NET_WM_WINDOW_OPACITY", str(0x7FFFFFFF))
        proc = subprocess.Popen(args, env=self.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        wait_for(lambda: self.x.pixel(30, 30) != BENEATH, what=name + " painting")
        return proc

    def check(self, name, args):
        self.x.set_root_colour(ROOT)
        launcher = self.launch(self.display)
        ox, oy = (SCREEN[0] - 600) // 2, (SCREEN[1] - 400) // 2
        wait_for(lambda: geometry(self.display, self.win) == (ox, oy, 600, 400, "IsViewable"), what="placed")
        proc = self.compositor(name, args)
        wait_for(lambda: self.x.pixel(ox + 300, oy + 200) == PAGE, what="the page drawn through " + name)
        far = self.x.pixel(100, 100)  # the desktop as the compositor paints it
        wait_for(lambda: self.x.pixel(ox + 1, oy + 1) == far, what="the desktop in the corner under " + name
                 + ": %06x, not %06x" % (self.x.pixel(ox + 1, oy + 1), far))
        screenshot(self.display, name.replace(" ", "-"))
        for at in ((-4, 200), (300, 403), (603, 200), (598, 398), (450, 120)):
            self.assertEqual(self.x.pixel(ox + at[0], oy + at[1]), far, "no shadow at %s under %s" % (at, name))
        self.assertEqual(self.x.pixel(ox + 150, oy + 300), PAGE)
        self.assertIn("_GTK_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0",
                      self.display.run("xprop", "-id", str(self.win), "_GTK_FRAME_EXTENTS").stdout)
        proc.terminate()
        launcher.close()

    def test_picom(self):
        need("picom")
        # Its shipped configuration (Xvfb has no vsync; its shadow rule where
        # the documentation is left out of the install); shadows for every
        # window, with no configuration; and the window's own property
        # respected.
        config = "/usr/share/doc/picom/examples/picom.sample.conf"
        if not os.path.exists(config):
            config = os.path.join(self.dir, "picom.conf")
            with open(config, "w") as f:
                f.write('shadow = true;\nshadow-exclude = [ "_GTK_FRAME_EXTENTS@:c" ];\nbackend = "xrender";\n')
        for name, args in (("picom", ["picom", "--config", config, "--no-vsync"]),
                           ("picom -c", ["picom", "-c", "--config", "/dev/null"]),
                           ("picom respecting the shadow property",
                            ["picom", "--config", "/dev/null", "--shadow", "--respect-prop-shadow",
                             "--backend", "xrender"])):
            with self.subTest(name):
                self.new_reports()
                self.check(name + self.suffix, args)

    def test_xcompmgr(self):
        need("xcompmgr")
        self.check("xcompmgr" + self.suffix, ["xcompmgr", "-c"])

    suffix = ""


class UnderCompositorsAndOpenbox(UnderCompositors):
    """The same under a window manager that puts the window in a frame of
    its own: the compositor paints the frame."""

    suffix = " openbox"

    @classmethod
    def setUpClass(cls):
        need("openbox")
        super().setUpClass()
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], env=cls.display.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "window id" in cls.display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                 what="openbox")

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait()
        super().tearDownClass()


class UnderX11WindowManagers(Desktop):
    """The stacking window managers of the X11 desktops, each in a private
    D-Bus session (mutter and KWin want one): the window centred at its
    fixed size, the desktop in its corners with no shadow, a click through
    the hole missing the page, a page drag and minimising."""

    # Name, command, whether it composites the screen.
    MANAGERS = (
        ("openbox", ["openbox", "--sm-disable"], False),
        ("xfwm4", ["xfwm4", "--replace", "--compositor=on"], True),
        ("metacity", ["metacity", "--replace"], False),
        ("mutter", ["mutter", "--x11", "--replace"], True),
        ("kwin", ["kwin_x11", "--replace"], True),
    )

    @classmethod
    def setUpClass(cls):
        need("dbus-daemon")
        super().setUpClass()
        cls.x = X(cls.display.name)
        cls.home = tempfile.mkdtemp(prefix="zl-wm-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)
        cls.x.close()
        super().tearDownClass()

    def compositing(self):
        x11 = self.x.x11
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        return x11.XGetSelectionOwner(self.x.dpy, x11.XInternAtom(self.x.dpy, b"_NET_WM_CM_S0", 0)) != 0

    def start(self, args, composites):
        """The window manager in its own D-Bus session; ends with the subtest."""
        bus = SessionBus()
        env = dict(self.display.env(), DBUS_SESSION_BUS_ADDRESS=bus.address, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=self.home,
                   QT_QPA_PLATFORM="xcb")
        wm = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            wm.terminate()
            wm.wait()
            bus.close()
            # Some leave it behind; the next one is known by its own.
            self.display.run("xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK")
        try:
            wait_for(lambda: "window id" in self.display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout
                     or wm.poll() is not None, what=args[0])
            self.assertIsNone(wm.poll(), args[0] + " ended")
            if composites:
                # Painting: a half-transparent window blended.
                wait_for(self.compositing, what=args[0] + " compositing")
                sentinel = self.x.beneath_window(10, 10, 40, 40, BENEATH)
                self.display.run("xprop", "-id", str(sentinel), "-f", "_NET_WM_WINDOW_OPACITY", "32c",
                                 "-set", "_NET_WM_WINDOW_OPACITY", str(0x7FFFFFFF))
                try:
                    wait_for(lambda: self.x.pixel(30, 30) not in (BENEATH, None), what=args[0] + " painting")
                finally:
                    self.x.x11.XDestroyWindow(self.x.dpy, sentinel)
                    self.x.x11.XSync(self.x.dpy, 0)
        except BaseException:
            end()
            raise
        return end

    def check(self, name):
        self.x.set_root_colour(ROOT)
        # Commands of their own: a closed launcher's waiting request would
        # take the next one.
        self.commands = Commands()
        self.addCleanup(self.commands.close)
        launcher = self.launch(self.display)
        try:
            self.check_launcher(name, launcher)
        finally:
            launcher.close()

    PROBES = ((1, 1), (598, 1), (1, 398), (598, 398), (450, 120), (-4, 200), (300, 403), (603, 200), (300, -3))

    def check_launcher(self, name, launcher):
        place = ((SCREEN[0] - 600) // 2, (SCREEN[1] - 400) // 2, 600, 400, "IsViewable")
        wait_for(lambda: geometry(self.display, self.win) == place,
                 what="centred at %s under %s, now %s" % (place, name, geometry(self.display, self.win)))
        hints = normal_hints(self.display, self.win)
        self.assertIn("minimum size: 600 by 400", hints)
        self.assertIn("maximum size: 600 by 400", hints)
        ox, oy = place[:2]
        wait_for(lambda: self.x.pixel(ox + 300, oy + 200) == PAGE, what="the page drawn under " + name)
        screenshot(self.display, name)
        # Corners, the hole and just outside: compared with the desktop there
        # once the window has gone (some paint gradients).
        desktop = lambda: [self.x.pixel(ox + px, oy + py) for px, py in self.PROBES]  # noqa: E731
        shown = desktop()
        self.assertEqual(self.x.pixel(ox + 150, oy + 300), PAGE)
        self.assertNotIn(PAGE, shown)

        # A click through the hole misses the page; one on it does not.
        self.display.run("xdotool", "mousemove", str(ox + 450), str(oy + 120), "click", "1")
        self.display.run("xdotool", "mousemove", str(ox + 300), str(oy + 200), "click", "1")
        self.assertEqual(self.reports.wait("click"), [300, 200])
        self.assertEqual(self.reports.all("click"), [[300, 200]], "the page saw only the second click")

        # A drag by the page moves the window with the pointer. Each step
        # waits for the last: the page moves by the pointer's way from where
        # the window manager has last put the window.
        self.display.run("xdotool", "mousemove", str(ox + 100), str(oy + 200), "mousedown", "1")
        for step in range(1, 11):
            self.display.run("xdotool", "mousemove", str(ox + 100 + 15 * step), str(oy + 200 + 10 * step))
            wait_for(lambda: geometry(self.display, self.win)[:2] == (ox + 15 * step, oy + 10 * step),
                     what="step %d of the drag under %s, now %s" % (step, name, geometry(self.display, self.win)))
        self.display.run("xdotool", "mouseup", "1")
        wait_for(lambda: geometry(self.display, self.win)[:2] == (ox + 150, oy + 100),
                 what="dragged by 150, 100 under %s, now %s" % (name, geometry(self.display, self.win)))
        self.reports.wait("up")

        # Minimised and back.
        self.run_cmd("show 6")
        wait_for(lambda: wm_state(self.display, self.win) == "Iconic", what="minimised under " + name)
        self.run_cmd("show 9")
        wait_for(lambda: wm_state(self.display, self.win) == "Normal", what="restored under " + name)
        wait_for(lambda: self.x.pixel(ox + 450, oy + 300) == PAGE, what="the page drawn again under " + name)
        launcher.close()
        if name == "xfwm4":
            # Its compositor leaves a gone window's pixels on Xvfb's screen:
            # the corners are the colour of the hole, which no shadow of the
            # rectangle reaches.
            self.assertEqual(len(set(shown[:5])), 1, "the desktop in the corners and the hole under xfwm4: %s"
                             % ["%06x" % p for p in shown[:5]])
            return
        # A window over the place and gone again: a compositor paints the
        # desktop there anew.
        cover = self.x.beneath_window(ox - 10, oy - 10, 770, 520, BENEATH)
        wait_for(lambda: self.x.pixel(ox + 300, oy + 200) == BENEATH, what="the cover under " + name)
        self.x.x11.XDestroyWindow(self.x.dpy, cover)
        self.x.x11.XSync(self.x.dpy, 0)
        wait_for(lambda: desktop() == shown, what="the desktop in the corners and no shadow under %s: %s"
                 % (name, ", ".join("%s %06x, not %06x" % (p, a, b) for p, a, b in zip(self.PROBES, shown, desktop())
                                    if a != b)))

    def test_centred_fixed_no_shadow_clicks_through_drags_minimises(self):
        tried = 0
        for name, args, composites in self.MANAGERS:
            if not shutil.which(args[0]):
                continue
            tried += 1
            with self.subTest(name):
                self.new_reports()
                end = self.start(args, composites)
                try:
                    self.check(name)
                finally:
                    end()
        if not tried:
            self.skipTest("no window manager (scripts/packages/desktop.txt)")


class WithInputMethods(Desktop):
    """ibus with its pinyin engine in a private D-Bus session, through its
    GTK module and its XIM server: a name typed in composition, Esc
    cancelling one, Enter committing the next and a candidate chosen, while
    the key filter still takes Enter outside a composition."""

    @classmethod
    def setUpClass(cls):
        need("ibus-daemon", "ibus", "dbus-daemon")
        if not os.path.exists("/usr/libexec/ibus-engine-libpinyin"):
            raise unittest.SkipTest("no pinyin engine (Debian package ibus-libpinyin)")
        super().setUpClass()
        cls.home = tempfile.mkdtemp(prefix="zl-ibus-")
        cls.bus = SessionBus()
        cls.env = dict(DBUS_SESSION_BUS_ADDRESS=cls.bus.address, HOME=cls.home,
                       XDG_CONFIG_HOME=os.path.join(cls.home, "config"), XDG_CACHE_HOME=os.path.join(cls.home, "cache"),
                       XMODIFIERS="@im=ibus", LANG="C.UTF-8", LC_ALL="")  # a locale XIM can pass it in
        env = dict(cls.display.env(), **cls.env)
        cls.ibus = subprocess.Popen(["ibus-daemon", "--replace", "--panel=disable", "--xim"],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def pinyin():
            # Setting the engine reports a failure though it is set: the
            # engine in use decides.
            subprocess.run(["ibus", "engine", "libpinyin"], env=env, capture_output=True)
            return subprocess.run(["ibus", "engine"], env=env, capture_output=True, text=True).stdout.strip() == "libpinyin"
        wait_for(pinyin, what="ibus with its pinyin engine")

    @classmethod
    def tearDownClass(cls):
        cls.ibus.terminate()
        cls.ibus.wait()
        cls.bus.close()
        shutil.rmtree(cls.home, ignore_errors=True)
        super().tearDownClass()

    def type_name(self, launcher):
        keys = lambda *k: launcher.xdotool("key", "--delay", "100", *k)  # noqa: E731
        win = str(self.win)
        launcher.xdotool("windowfocus", "--sync", win)
        wait_for(lambda: self.reports.all("value"), what="the field")
        # The input method may still be connecting to its server when the
        # field takes the focus (xim on a loaded machine): keys typed before
        # then are plain keys, and go again once cleared.
        for attempt in range(4):
            keys("n", "i")
            try:
                wait_for(lambda: len(self.reports.all("composing")) == 1, 10, "a composition")
                break
            except AssertionError:
                if attempt == 3:
                    raise
                keys("BackSpace", "BackSpace")
        keys("Escape")
        wait_for(lambda: self.reports.all("value")[-1:] == [""], what="the composition cancelled")
        keys("n", "i")
        wait_for(lambda: len(self.reports.all("composing")) == 2, what="a second composition")
        keys("Return")
        wait_for(lambda: self.reports.all("value")[-1:] == ["ni"], what="the pinyin committed, now %s"
                 % self.reports.all("value")[-1:])
        # Outside a composition the filter takes Enter again.
        keys("Return", "1")
        wait_for(lambda: self.reports.all("value")[-1:] == ["ni1"], what="a digit after it")
        # A candidate chosen: a Chinese character, not what was typed.
        keys("n", "i")
        wait_for(lambda: len(self.reports.all("composing")) == 3, what="a third composition")
        keys("space")
        wait_for(lambda: re.fullmatch("ni1[\u4e00-\u9fff]", self.reports.all("value")[-1]),
                 what="a character committed, now %s" % self.reports.all("value")[-1:])
        self.assertNotIn("Enter", self.reports.all("keydown"))
        self.assertNotIn("Escape", self.reports.all("keydown"))

    def test_composition_keys_go_to_the_input_method_first(self):
        x = X(self.display.name)
        self.addCleanup(x.close)
        for name, env in (("ibus", {"GTK_IM_MODULE": "ibus"}),
                          ("ibus-no-snooper", {"GTK_IM_MODULE": "ibus", "IBUS_DISABLE_SNOOPER": "1"}),
                          # ibus's XIM server
                          ("xim", {"GTK_IM_MODULE": "xim"})):
            with self.subTest(name):
                self.new_reports()
                launcher = Launcher(self.display, "ime", (), self.reports, env=dict(self.env, **env))
                self.addCleanup(launcher.close)
                self.reports.wait("ready")
                self.win = int(launcher.window())
                self.type_name(launcher)
                # The page is drawn while its field has the focus.
                ox, oy = (SCREEN[0] - 992) // 2, (SCREEN[1] - 536) // 2
                wait_for(lambda: x.pixel(ox + 600, oy + 300) == PAGE, what="the page drawn under " + name)
                screenshot(self.display, name)
                launcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
