"""Pages written for the older embedded engine run unchanged: its event model,
capture, styles, collections, <script for event> and real script errors; its
button numbers only where a document asks for that engine; a modern page
sees nothing but the added names (and a fetch that reads the web); the main document has no scroll bars."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PAGES, LauncherTest, wait_for  # noqa: E402


def page_line(page, marker):
    """The 1-based line of the page's index.html that holds marker."""
    with open(os.path.join(PAGES, page, "index.html")) as f:
        for number, line in enumerate(f, 1):
            if marker in line:
                return number
    raise AssertionError("no %r in %s" % (marker, page))


class PageTest(LauncherTest):
    def entries(self, name="log"):
        """The longest list the page has reported under name (reports may
        arrive out of order; each one carries the whole list so far)."""
        lists = self.reports.all(name)
        return max(lists, key=len) if lists else []

    def wait_entry(self, entry, name="log"):
        wait_for(lambda: entry in self.entries(name), what="%r in the page's %s" % (entry, name))

    def press(self, launcher, win, x, y, button):
        launcher.xdotool("mousemove", "--window", win, str(x), str(y))
        launcher.xdotool("mousedown", str(button))
        launcher.xdotool("mouseup", str(button))

    def click(self, launcher, win, x, y):
        launcher.xdotool("mousemove", "--window", win, str(x), str(y), "click", "1")


class OlderEnginePage(PageTest):
    def test_scripts_styles_collections_and_errors(self):
        self.start("compat")
        self.reports.wait("ready")
        self.assertTrue(self.reports.wait("after"))  # the bad input broke no later script

        styles = self.reports.wait("styles")
        self.assertEqual(
            {k: styles[k] for k in ("pixelLeft", "pixelTop", "pixelWidth", "posHeight")},
            {"pixelLeft": 30, "pixelTop": 16, "pixelWidth": 0, "posHeight": 2})  # 30px, 12pt, auto, 2em
        self.assertEqual((styles["left"], styles["height"], styles["top"]), ("45px", "3.5em", "7px"))
        self.assertEqual(styles["current"], {"display": "inline-block", "width": "50px", "pixelWidth": 50})
        self.assertEqual(styles["tags"], [3, 3, 0])
        self.assertIs(styles["onWithout"], False)

        bad = self.reports.wait("bad")
        for key, text in [("attachNothing", "argument not optional"), ("attachNoHandler", "argument not optional"),
                          ("attachNull", "type mismatch"), ("attachText", "type mismatch"),
                          ("attachUnbound", "not called on"), ("detachNull", "type mismatch"),
                          ("pixelText", "invalid argument"), ("pixelNull", "invalid argument"),
                          ("pixelNegativeWidth", "invalid argument"), ("posNaN", "invalid argument"),
                          ("currentReadOnly", "pixelLeft"), ("tagsNothing", "argument not optional")]:
            self.assertIn(text, bad[key] or "", key)
        self.assertIs(bad["attachDetached"], True)
        self.assertIs(bad["detachNever"], True)
        self.assertIsNone(bad["captureDetached"])
        self.assertIsNone(bad["releaseNothing"])
        self.assertEqual(bad["currentDetached"], "object")
        self.assertEqual(bad["tagsNull"], 0)

        log = self.entries()
        # for="window" event="onload" runs at load, not while the page is parsed.
        self.assertEqual([e for e in log if e.startswith("for-window-onload")], ["for-window-onload complete boolean"])
        self.assertIn("window-onload window", log)
        self.assertNotIn("late-click late", log)
        self.assertNotIn("never", log)

        # onerror hears the real message, file and line, also of the layer's own errors.
        errors = wait_for(lambda: len(self.entries("errors")) >= 4 and self.entries("errors"), what="four errors")
        self.assertNotIn("Script error.", [e["message"] for e in errors])
        by_file = {(e["file"], e["line"]): e["message"] for e in errors}
        self.assertIn("lib failed while loading", by_file.get(("lib.js", 3), ""))
        layer = by_file.get(("index.html", page_line("compat", "uncaught layer error")), "")
        self.assertIn("attachEvent: type mismatch", layer)
        self.assertTrue(any('pixelTop: invalid argument "nowhere"' in e["message"] for e in errors), errors)
        syntax = [e for e in errors if "SyntaxError" in e["message"]]
        self.assertEqual(len(syntax), 1, errors)
        self.assertIn('<script for="go" event="onclick">', syntax[0]["message"])
        self.assertEqual(syntax[0]["file"], "index.html")

    def test_clicks_buttons_and_capture(self):
        launcher = self.start("compat")
        self.reports.wait("ready")
        win = launcher.window()

        # cancelBubble stops the click at the inner element; a function
        # attached twice runs twice; `this` is the window.
        self.click(launcher, win, 70, 45)
        wait_for(lambda: self.entries().count("twice") == 2, what="both calls of the twice-attached handler")
        self.click(launcher, win, 270, 50)
        self.wait_entry("document window plain")
        self.click(launcher, win, 350, 20)
        self.wait_entry("checked false")  # returnValue = false kept the box unticked
        self.click(launcher, win, 450, 50)
        self.wait_entry("for-click go go click")
        self.click(launcher, win, 570, 50)
        self.wait_entry("hash none")  # the link was not followed
        log = self.entries()
        self.assertIn("inner window inner click", log)
        self.assertIn("for-click() go2", log)
        for never in ("outer", "gone", "document window inner"):
            self.assertNotIn(never, log)

        # No doctype: the older engine's numbers, 1 left, 2 right, 4 middle.
        for xbutton, number in [(1, 1), (3, 2), (2, 4)]:
            self.press(launcher, win, 100, 200, xbutton)
            self.wait_entry("pad-up %d" % number)
            self.assertIn("pad-down %d" % number, self.entries())
            self.assertIn("pad-inline %d" % number, self.entries())

        # The handle holds the mouse from press to release: moves over another
        # element and outside the window come to it, with srcElement the
        # element under the mouse.
        launcher.xdotool("mousemove", "--window", win, "50", "320")
        launcher.xdotool("mousedown", "1")
        self.wait_entry("drag-start")
        launcher.xdotool("mousemove", "--window", win, "350", "320")
        self.wait_entry("drag-move other inside")
        launcher.xdotool("mousemove", "--window", win, "1200", "320")
        wait_for(lambda: any(e.startswith("drag-move") and e.endswith("outside") for e in self.entries()),
                 what="a move outside the window")
        launcher.xdotool("mouseup", "1")
        self.wait_entry("lost")
        self.wait_entry("lost-property handle")
        self.assertIn("drag-end", self.entries())
        self.assertNotIn("other-move", self.entries())
        launcher.xdotool("mousemove", "--window", win, "350", "320")
        launcher.xdotool("mousemove", "--window", win, "360", "325")
        self.wait_entry("other-move")  # released: events go where they are again


class ButtonNumbers(PageTest):
    def test_numbers_follow_the_document_mode(self):
        with open(os.path.join(PAGES, "compat_buttons", "index.html")) as f:
            body = f.read()
        older, today = [1, 2, 4], [0, 2, 1]
        cases = [
            ("no doctype", "", older),
            ("IE=8", '<!DOCTYPE html><meta http-equiv="X-UA-Compatible" content="IE=8">', older),
            ("IE=EmulateIE9", '<!DOCTYPE html><meta http-equiv="x-ua-compatible" content="IE=EmulateIE9">', older),
            ("IE=9; IE=edge", '<!DOCTYPE html><meta http-equiv="X-UA-Compatible" content="IE=9; IE=edge">', today),
            ("IE=10", '<!DOCTYPE html><meta http-equiv="X-UA-Compatible" content="IE=10">', today),
            ("doctype", "<!DOCTYPE html>", today),
            # A standards doctype of the time is still the older engine's document.
            ("HTML 4.01", '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">',
             older),
        ]
        for label, head, numbers in cases:
            with self.subTest(label):
                self.reports.items.clear()
                launcher = self.start("compat_buttons", html_files={"index.html": head + body})
                self.reports.wait("mode")
                win = launcher.window()
                for xbutton, number in zip((1, 3, 2), numbers):
                    self.press(launcher, win, 150, 100, xbutton)
                    self.wait_entry("up %d" % number, "seen")
                    self.assertIn("down %d" % number, self.entries("seen"))
                # Every reader of the document sees the same numbers.
                listener = [int(e.split()[1]) for e in self.entries("seen") if e.startswith("listener-down")]
                self.assertEqual(listener, numbers)
                launcher.close()


class ModernPage(PageTest):
    def test_only_names_are_added_but_fetch(self):
        self.start("compat_modern")
        diff = self.reports.wait("diff")
        # fetch (like XMLHttpRequest's open) reads web addresses without
        # CORS headers, as the older engine's local zone did.
        self.assertEqual(diff["changed"], ["window.fetch"])
        added = set(diff["added"])
        expected = {"Window.attachEvent", "Window.detachEvent",
                    "Document.attachEvent", "Document.detachEvent", "Document.releaseCapture",
                    "Element.attachEvent", "Element.detachEvent", "Element.setCapture", "Element.releaseCapture",
                    "Element.currentStyle", "HTMLAllCollection.tags", "Element.fireEvent", "Element.runtimeStyle",
                    "Document.createStyleSheet", "Document.parentWindow"}
        expected |= {"CSSStyleDeclaration.%s%s" % (kind, side)
                     for kind in ("pixel", "pos") for side in ("Left", "Top", "Width", "Height")}
        # The page's own globals, its frame and the launcher's external object.
        page = {"window.REPORT_PORT", "window.report", "window.raises", "window.external", "window.0"}
        self.assertEqual(added - page, expected)
        self.assertEqual(diff["button"], [0, 1])
        self.assertEqual(self.reports.wait("eventOutsideHandlers"), "undefined")


class ScrollBars(PageTest):
    def test_main_document_has_none_however_large(self):
        with open(os.path.join(PAGES, "noscroll", "index.html")) as f:
            standards = f.read()
        for label, text in [("standards", standards), ("quirks", standards.replace("<!DOCTYPE html>", ""))]:
            with self.subTest(label):
                self.reports.items.clear()
                # Classic scroll bars, which take room and so can be measured.
                launcher = self.start("noscroll", html_files={"index.html": text},
                                      env={"GTK_OVERLAY_SCROLLING": "0"})
                sizes = self.reports.wait("sizes")
                self.assertEqual(sizes["mode"], "CSS1Compat" if label == "standards" else "BackCompat")
                self.assertGreater(sizes["innerBarWidth"], 0)  # an element of the page keeps its own
                self.assertEqual((sizes["barWidth"], sizes["barHeight"]), (0, 0))
                self.assertEqual(sizes["scrolledTo"], 200)  # hidden bars, still scrollable
                launcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
