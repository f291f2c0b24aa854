"""Window shape and placement end to end: the outline read back from the X
server, what shows through a cut-out, where clicks land, ClipWindow,
SetWindowPosition and ShowWindowByType, a picture with no window pixel, and
scaled displays (GDK_SCALE=2, a scale changed at run time, an @2x picture);
bare and under openbox."""
import ctypes
import math
import os
import queue
import shutil
import struct
import subprocess
import sys
import unittest
import zlib
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_short, c_uint, c_ulong, c_ushort, c_void_p
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for, serve_http  # noqa: E402

SCREEN = (1920, 1080)  # the harness's Xvfb
ROOT, BENEATH, PAGE = 0x00C000, 0x0000FF, 0xC00000  # colours on screen


# ---- pictures ----

def png(width, height, alpha_at):
    """An RGBA PNG whose alpha at (x, y) is alpha_at(x, y)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes((200, 40, 40, alpha_at(x, y)))
    return encode_png(width, height, bytes(raw))


def encode_png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def panel(width, height, radius, hole_x, hole_y, hole_r):
    """Rounded corners, a round hole and, in one row, every alpha 0..255:
    edges anti-aliased, so the threshold decides real pixels."""
    def alpha(x, y):
        cx = min(max(x, radius), width - 1 - radius)
        cy = min(max(y, radius), height - 1 - radius)
        inside = radius + 0.5 - math.hypot(x - cx, y - cy)
        outside_hole = math.hypot(x - hole_x, y - hole_y) - hole_r
        if y == height * 3 // 4 and x < 256:
            return x
        return int(min(max(min(inside, outside_hole), 0.0), 1.0) * 255)
    return png(width, height, alpha), mask(width, height, alpha)


def mask(width, height, alpha):
    return bytes(1 if alpha(x, y) >= 150 else 0 for y in range(height) for x in range(width))


def large(width, height):
    """Opaque but for a transparent band across the middle: quick to draw, a
    little slower to load and outline than a small picture."""
    opaque = b"\0" + b"\xc8\x28\x28\xff" * width
    clear = b"\0" + b"\0\0\0\0" * width
    raw = b"".join(clear if height // 3 <= y < height // 2 else opaque for y in range(height))
    want = b"".join((b"\0" if height // 3 <= y < height // 2 else b"\1") * width for y in range(height))
    return encode_png(width, height, raw), want


def upscale(m, w, h, factor):
    return bytes(m[(y // factor) * w + x // factor] for y in range(h * factor) for x in range(w * factor))


def centred(w, h):
    return (SCREEN[0] - w) // 2, (SCREEN[1] - h) // 2, w, h  # both differences are even here


# ---- the X server, through Xlib ----

class XRectangle(ctypes.Structure):
    _fields_ = [("x", c_short), ("y", c_short), ("width", c_ushort), ("height", c_ushort)]


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", c_ulong), ("background_pixel", c_ulong), ("border_pixmap", c_ulong),
                ("border_pixel", c_ulong), ("bit_gravity", c_int), ("win_gravity", c_int),
                ("backing_store", c_int), ("backing_planes", c_ulong), ("backing_pixel", c_ulong),
                ("save_under", c_int), ("event_mask", c_long), ("do_not_propagate_mask", c_long),
                ("override_redirect", c_int), ("colormap", c_ulong), ("cursor", c_ulong)]


class X:
    ShapeBounding, ShapeInput = 0, 2
    ButtonPressMask = 1 << 2

    def __init__(self, name):
        self.x11 = x11 = ctypes.CDLL("libX11.so.6")
        self.xext = xext = ctypes.CDLL("libXext.so.6")
        x11.XOpenDisplay.restype = c_void_p
        x11.XOpenDisplay.argtypes = [c_char_p]
        x11.XDefaultRootWindow.restype = c_ulong
        x11.XDefaultRootWindow.argtypes = [c_void_p]
        x11.XCreateWindow.restype = c_ulong
        x11.XCreateWindow.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint, c_int, c_uint,
                                      c_void_p, c_ulong, POINTER(XSetWindowAttributes)]
        x11.XGetImage.restype = c_void_p
        x11.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
        x11.XGetPixel.restype = c_ulong
        x11.XGetPixel.argtypes = [c_void_p, c_int, c_int]
        x11.XDestroyImage.argtypes = [c_void_p]
        x11.XCheckWindowEvent.argtypes = [c_void_p, c_ulong, c_long, c_void_p]
        x11.XSetWindowBackground.argtypes = [c_void_p, c_ulong, c_ulong]
        for f in ("XClearWindow", "XMapWindow", "XDestroyWindow"):
            getattr(x11, f).argtypes = [c_void_p, c_ulong]
        x11.XSync.argtypes = [c_void_p, c_int]
        x11.XCloseDisplay.argtypes = [c_void_p]
        xext.XShapeGetRectangles.restype = POINTER(XRectangle)
        xext.XShapeGetRectangles.argtypes = [c_void_p, c_ulong, c_int, POINTER(c_int), POINTER(c_int)]
        x11.XFree.argtypes = [c_void_p]
        self.dpy = x11.XOpenDisplay(name.encode())
        self.root = x11.XDefaultRootWindow(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def shape(self, win, kind, w, h):
        """The w x h pixel mask of a shape, or None when it reaches outside."""
        n, order = c_int(), c_int()
        rs = self.xext.XShapeGetRectangles(self.dpy, win, kind, byref(n), byref(order))
        m = bytearray(w * h)
        try:
            for i in range(n.value):
                r = rs[i]
                if r.x < 0 or r.y < 0 or r.x + r.width > w or r.y + r.height > h:
                    return None
                for y in range(r.y, r.y + r.height):
                    m[y * w + r.x:y * w + r.x + r.width] = b"\1" * r.width
        finally:
            if rs:
                self.x11.XFree(rs)
        return bytes(m)

    def pixel(self, x, y):
        img = self.x11.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        p = self.x11.XGetPixel(img, 0, 0) & 0xFFFFFF
        self.x11.XDestroyImage(img)
        return p

    def set_root_colour(self, colour):
        self.x11.XSetWindowBackground(self.dpy, self.root, colour)
        self.x11.XClearWindow(self.dpy, self.root)
        self.x11.XSync(self.dpy, 0)

    def beneath_window(self, x, y, w, h, colour):
        """A plain window that the window manager leaves alone, taking clicks."""
        a = XSetWindowAttributes()
        a.background_pixel = colour
        a.override_redirect = 1
        a.event_mask = self.ButtonPressMask
        mask = (1 << 1) | (1 << 9) | (1 << 11)  # CWBackPixel, CWOverrideRedirect, CWEventMask
        win = self.x11.XCreateWindow(self.dpy, self.root, x, y, w, h, 0, 0, 1, None, mask, byref(a))
        self.x11.XMapWindow(self.dpy, win)
        self.x11.XSync(self.dpy, 0)
        return win

    def clicked(self, win):
        ev = ctypes.create_string_buffer(192)
        return bool(self.x11.XCheckWindowEvent(self.dpy, win, self.ButtonPressMask, ev))


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("data", c_long * 5),
                ("pad", ctypes.c_char * 96)]


class ScaleSettings:
    """A minimal XSETTINGS manager that tells GTK the desktop's scale
    (Gdk/WindowScalingFactor), as a desktop does when the user changes it."""

    def __init__(self, x):
        self.x = x
        x11 = x.x11
        x11.XInternAtom.restype = c_ulong
        x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
        x11.XCreateSimpleWindow.restype = c_ulong
        x11.XCreateSimpleWindow.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint, c_ulong, c_ulong]
        x11.XSetSelectionOwner.argtypes = [c_void_p, c_ulong, c_ulong, c_ulong]
        x11.XChangeProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_ulong, c_int, c_int, c_char_p, c_int]
        x11.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, c_void_p]
        self.selection = x11.XInternAtom(x.dpy, b"_XSETTINGS_S0", 0)
        self.settings = x11.XInternAtom(x.dpy, b"_XSETTINGS_SETTINGS", 0)
        self.win = x11.XCreateSimpleWindow(x.dpy, x.root, -10, -10, 1, 1, 0, 0, 0)
        self.serial = 0
        self.set(1)
        x11.XSetSelectionOwner(x.dpy, self.selection, self.win, 0)
        ev = XClientMessageEvent()
        ev.type, ev.window, ev.format = 33, x.root, 32  # ClientMessage
        ev.message_type = x11.XInternAtom(x.dpy, b"MANAGER", 0)
        ev.data[0], ev.data[1], ev.data[2] = 0, self.selection, self.win
        x11.XSendEvent(x.dpy, x.root, 0, 1 << 17, byref(ev))  # StructureNotifyMask
        x11.XSync(x.dpy, 0)

    def set(self, scale):
        name = b"Gdk/WindowScalingFactor"
        entry = struct.pack("<BBH", 0, 0, len(name)) + name + b"\0" * (-len(name) % 4)
        entry += struct.pack("<Ii", self.serial, scale)
        data = struct.pack("<B3xII", 0, self.serial, 1) + entry  # LSBFirst, serial, one setting
        self.serial += 1
        self.x.x11.XChangeProperty(self.x.dpy, self.win, self.settings, self.settings, 8, 0, data, len(data))
        self.x.x11.XSync(self.x.dpy, 0)

    def close(self):
        self.x.x11.XDestroyWindow(self.x.dpy, self.win)
        self.x.x11.XSync(self.x.dpy, 0)


def geometry(display, win):
    out = display.run("xwininfo", "-id", str(win)).stdout
    v = {}
    for line in out.splitlines():
        k, _, val = line.strip().partition(":")
        v[k] = val.strip()
    if "Width" not in v:
        return None
    return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]), int(v["Height"]),
            v["Map State"])


class Commands:
    """Hands the shape page its next command (GET /next, long poll)."""

    def __init__(self):
        self.q = queue.Queue()
        cmds = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                try:
                    cmd = cmds.q.get(timeout=10)
                except queue.Empty:
                    cmd = "idle"
                body = cmd.encode()
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except BrokenPipeError:  # the launcher has gone meanwhile
                    pass

            def log_message(self, *a):
                pass

        self.server, self.port = serve_http(Handler)

    def run(self, reports, cmd):
        """Has the page run `cmd`; what it reported when done."""
        n = len(reports.all("done"))
        self.q.put(cmd)
        return wait_for(lambda: reports.all("done")[n:], what=cmd)[0]

    def close(self):
        self.server.shutdown()


class Shape(LauncherTest):
    window_manager = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x = X(cls.display.name)
        cls.wm = None
        if cls.window_manager:
            if not shutil.which("openbox"):
                raise unittest.SkipTest("no openbox (Debian package openbox)")
            cls.wm = subprocess.Popen(["openbox", "--sm-disable"], env=cls.display.env(),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: "window id" in cls.display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                     what="openbox")

    @classmethod
    def tearDownClass(cls):
        if cls.wm:
            cls.wm.terminate()
            cls.wm.wait()
        cls.x.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.commands = Commands()
        self.addCleanup(self.commands.close)

    def launch(self, picture=None, env=None, files=None):
        files = dict(files or {})
        if picture is not None:
            files["res/background.png"] = picture
        launcher = self.start("shape", "--cmd-port", str(self.commands.port), html_files=files, env=env)
        self.reports.wait("ready")
        self.win = int(launcher.window())
        return launcher

    def run_cmd(self, cmd):
        self.assertIsNone(self.commands.run(self.reports, cmd)["error"], cmd)

    def picture_path(self, launcher):
        res = os.path.join(launcher.folder, "html", "res")
        os.makedirs(res, exist_ok=True)
        return os.path.join(res, "background.png")

    def wait_placed(self, place, state="IsViewable"):
        wait_for(lambda: geometry(self.display, self.win) == place + (state,),
                 what="window at %s, now %s" % (place, geometry(self.display, self.win)))

    def wait_shape(self, want, w, h):
        for kind in (X.ShapeBounding, X.ShapeInput):
            wait_for(lambda: self.x.shape(self.win, kind, w, h) == want, what="shape %d" % kind)

    def test_outline_cut_out_and_clicks(self):
        picture, want = panel(600, 400, 30, 450, 120, 40)
        ox, oy, _, _ = centred(600, 400)
        self.x.set_root_colour(ROOT)
        # A window under the hole, mapped before the launcher so it lies beneath.
        beneath = self.x.beneath_window(ox + 430, oy + 100, 40, 40, BENEATH)
        self.addCleanup(self.x.x11.XDestroyWindow, self.x.dpy, beneath)
        launcher = self.launch(picture)
        self.wait_placed(centred(600, 400))
        self.wait_shape(want, 600, 400)

        wait_for(lambda: self.x.pixel(ox + 300, oy + 200) == PAGE, what="the page drawn")
        self.assertEqual(self.x.pixel(ox + 450, oy + 120), BENEATH, "through the hole")
        self.assertEqual(self.x.pixel(ox + 1, oy + 1), ROOT, "through a cut corner")
        self.assertEqual(self.x.pixel(ox + 149, oy + 300), ROOT, "alpha 149 in the threshold row")
        self.assertEqual(self.x.pixel(ox + 150, oy + 300), PAGE, "alpha 150 in the threshold row")

        launcher.xdotool("mousemove", str(ox + 450), str(oy + 120), "click", "1")
        wait_for(lambda: self.x.clicked(beneath), what="the click through the hole")
        launcher.xdotool("mousemove", str(ox + 300), str(oy + 200), "click", "1")
        self.assertEqual(self.reports.wait("click"), [300, 200])
        self.assertEqual(self.reports.all("click"), [[300, 200]], "the page saw only the second click")

    def test_no_or_bad_picture_leaves_the_window_as_it_was(self):
        launcher = self.launch()
        start = centred(992, 536)
        full = b"\1" * (992 * 536)
        self.wait_placed(start)
        self.wait_shape(full, 992, 536)
        good, _ = panel(600, 400, 30, 450, 120, 40)
        huge = bytearray(good[:33])
        huge[16:24] = struct.pack(">II", 100000, 100000)
        for bad in (good[:len(good) // 2], b"this is no picture", bytes(huge) + good[33:]):
            with open(self.picture_path(launcher), "wb") as f:
                f.write(bad)
            self.run_cmd("clip")
            self.run_cmd("move 0 0")  # one more round trip for a worker that should not exist
            self.assertEqual(geometry(self.display, self.win), start + ("IsViewable",))
            self.assertEqual(self.x.shape(self.win, X.ShapeBounding, 992, 536), full)
        # Each bad picture is a line of the log; the missing one at start is none.
        lines = [l for l in launcher.log().splitlines() if "cannot be read as a PNG picture" in l]
        self.assertEqual(len(lines), 3, launcher.log())
        self.assertTrue(all("background.png" in l and "plain rectangle" in l for l in lines), lines)
        self.assertIsNone(launcher.proc.poll())

    def test_clip_window_applies_the_new_picture_and_recentres(self):
        first, want_first = panel(600, 400, 30, 450, 120, 40)
        second, want_second = panel(500, 300, 10, 100, 150, 50)
        launcher = self.launch(first)
        self.wait_placed(centred(600, 400))
        self.wait_shape(want_first, 600, 400)
        self.run_cmd("move -100 -50")
        with open(self.picture_path(launcher), "wb") as f:
            f.write(second)
        self.run_cmd("clip")
        self.wait_placed(centred(500, 300))
        self.wait_shape(want_second, 500, 300)

        # Larger than the screen: centred at a negative place.
        big, want_big = large(3000, 2000)
        with open(self.picture_path(launcher), "wb") as f:
            f.write(big)
        self.run_cmd("clip")
        if self.window_manager:  # openbox keeps an oversized window's corner on the screen
            wait_for(lambda: geometry(self.display, self.win)[2:4] == (3000, 2000), what="3000 x 2000")
        else:
            self.wait_placed(centred(3000, 2000))
        self.wait_shape(want_big, 3000, 2000)

        # Two loads in quick succession, the first slower: the later one wins.
        self.run_cmd("move 10 10")
        with open(self.picture_path(launcher), "wb") as f:
            f.write(big)
        self.run_cmd("clip")
        with open(self.picture_path(launcher), "wb") as f:
            f.write(first)
        self.run_cmd("clip")
        self.wait_placed(centred(600, 400))
        self.wait_shape(want_first, 600, 400)
        self.run_cmd("move 0 0")
        self.wait_placed(centred(600, 400))
        self.assertEqual(self.x.shape(self.win, X.ShapeBounding, 600, 400), want_first)

    def test_a_picture_without_a_window_pixel_keeps_the_window_rectangular(self):
        clear = png(300, 200, lambda x, y: 149 if x == y else 0)
        launcher = self.launch(clear)
        self.wait_placed(centred(300, 200))
        self.wait_shape(b"\1" * (300 * 200), 300, 200)
        warning = ("warning: %s has no pixel with alpha of 150 or more: the window stays rectangular"
                   % self.picture_path(launcher))
        wait_for(lambda: warning in launcher.log(), what="the warning in the log")
        self.run_cmd("move 0 0")
        self.assertIsNone(launcher.proc.poll())

    def test_outline_at_scale_2(self):
        # GDK_SCALE=2: the window and its outline in X pixels are twice the
        # picture; an @2x picture beside the plain one gives the finer outline.
        picture, want = panel(300, 200, 20, 200, 80, 30)
        fine, want_fine = panel(600, 400, 40, 100, 300, 50)  # another hole: which picture was used shows
        x, y = (SCREEN[0] // 2 - 300) // 2, (SCREEN[1] // 2 - 200) // 2  # centred in window coordinates
        cases = [("plain picture", {}, upscale(want, 300, 200, 2), None),
                 ("with @2x", {"res/background@2x.png": fine}, want_fine, None),
                 ("@2x of the wrong size", {"res/background@2x.png": png(50, 50, lambda x, y: 255)},
                  upscale(want, 300, 200, 2), "is 50 x 50, not twice background.png (300 x 200)")]
        for what, files, shape, warning in cases:
            with self.subTest(what):
                self.new_reports()
                launcher = self.launch(picture, env={"GDK_SCALE": "2"}, files=files)
                self.wait_placed((2 * x, 2 * y, 600, 400))
                self.wait_shape(shape, 600, 400)
                if warning:
                    wait_for(lambda: warning in launcher.log(), what="the warning in the log")
                launcher.close()

    def test_outline_follows_a_scale_changed_at_run_time(self):
        picture, want = panel(300, 200, 20, 200, 80, 30)
        fine, want_fine = panel(600, 400, 40, 100, 300, 50)
        settings = ScaleSettings(self.x)
        self.addCleanup(settings.close)
        self.launch(picture, files={"res/background@2x.png": fine})
        self.wait_shape(want, 300, 200)
        settings.set(2)
        wait_for(lambda: geometry(self.display, self.win)[2:4] == (600, 400), what="the window at scale 2")
        self.wait_shape(want_fine, 600, 400)
        settings.set(1)
        wait_for(lambda: geometry(self.display, self.win)[2:4] == (300, 200), what="the window at scale 1")
        self.wait_shape(want, 300, 200)

    def test_move_hide_and_show(self):
        picture, want = panel(600, 400, 30, 450, 120, 40)
        launcher = self.launch(picture)
        x, y, w, h = centred(600, 400)
        self.wait_placed((x, y, w, h))
        self.run_cmd("move -40 -30")
        self.wait_placed((x - 40, y - 30, w, h))
        self.run_cmd("move 0 0")
        self.wait_placed((x - 40, y - 30, w, h))
        self.run_cmd("move 25 10")
        self.wait_placed((x - 15, y - 20, w, h))
        self.run_cmd("show 0")
        wait_for(lambda: geometry(self.display, self.win)[4] == "IsUnMapped", what="hidden")
        self.assertIsNone(launcher.proc.poll())
        self.run_cmd("show 5")
        self.wait_placed((x - 15, y - 20, w, h))
        self.assertEqual(self.x.shape(self.win, X.ShapeBounding, w, h), want)


class ShapeUnderOpenbox(Shape):
    window_manager = True


if __name__ == "__main__":
    unittest.main(verbosity=2)
