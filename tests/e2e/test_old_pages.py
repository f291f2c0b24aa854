"""Launcher pages of other years and studios, brought unchanged: the launcher
folder's .htm/.html documents are HTML whatever their template, the older
engine's document modes with what they change, the names old pages called,
and the operator's legacy code page."""
import os
import socket
import sys
import threading
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PAGES, LauncherTest, login_frame, login_text, serve_http, wait_for  # noqa: E402


class HtmlDocuments(LauncherTest):
    def test_xhtml_template_is_parsed_as_html_after_a_reload_and_in_pages_it_leads_to(self):
        # By the folder's file types; without them, the main document is
        # loaded again from its bytes (then its reload's address gains a "?").
        for file_types, again in ((True, "#again"), (False, "?#again")):
            with self.subTest(file_types=file_types):
                self.new_reports()
                launcher = self.start("xhtml", file_types=file_types)
                for run in ("run1", "run2"):  # the second after the page's own location.reload()
                    r = self.reports.wait(run)
                    self.assertEqual(r, {"type": "text/html", "uri": "index.html" + (again if run == "run2" else ""),
                                         "written": True, "inner": "<b>inner</b>", "external": "function",
                                         "unclosed": 1}, run)
                # A page it leads to: an .htm one is HTML too, an .xhtml one XML.
                self.assertEqual(self.reports.wait("run3"), {"type": "text/html", "external": "function"})
                self.assertEqual(self.reports.wait("run4"), {"type": "application/xhtml+xml", "external": "function"})
                self.assertNotIn("could not be loaded", launcher.log())
                launcher.close()


    def test_frames_of_the_folder_are_html_too_and_stay_untrusted(self):
        # Frames of XHTML templates: well-formed or not, by relative and
        # absolute addresses, nested (a written frameset among them), and
        # navigated after they first loaded; only an .xhtml one is XML.
        self.start("xhtmlframes")
        html = {"type": "text/html", "written": True, "inner": "<b>inner<br></b>", "unclosed": False,
                "external": "undefined"}
        cases = {
            "news": dict(html, file="news.htm"),
            "later": dict(html, file="later.html"),
            "bad": dict(html, file="sub/bad.html", unclosed=True),
            "nested": dict(html, file="nested.htm", written=False, frames=1),
            "deep": dict(html, file="sub/deep.htm"),
            "late": dict(html, file="late.htm"),
            "strict": {"type": "application/xhtml+xml", "file": "strict.xhtml", "written": False, "inner": "threw",
                       "unclosed": False, "external": "undefined"},
        }
        for name, expected in cases.items():
            self.assertEqual(self.reports.wait(name), expected, name)


HTML401 = '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">'
XHTML10 = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
           '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">')


def meta(mode):
    return '<meta http-equiv="X-UA-Compatible" content="%s">' % mode


class DocumentModes(LauncherTest):
    def test_the_older_engine_unless_the_document_asks_for_a_newer_one(self):
        with open(os.path.join(PAGES, "modes", "index.html")) as f:
            body = f.read()
        cases = [  # label, what comes before the page, an older-engine document
            ("no doctype", "", True),
            ("HTML 4.01", HTML401, True),
            ("XHTML 1.0, IE=7", XHTML10 + meta("IE=7"), True),
            ("HTML5", "<!DOCTYPE html>", False),
            ("HTML5, IE=EmulateIE8", "<!DOCTYPE html>" + meta("IE=EmulateIE8"), True),
            ("XHTML 1.0, IE=edge", XHTML10 + meta("IE=edge"), False),
            ("HTML 4.01, IE=10", HTML401 + meta("IE=10"), False),
        ]
        for label, head, older in cases:
            with self.subTest(label):
                self.reports.items.clear()
                launcher = self.start("modes", html_files={"index.html": head + body})
                r = self.reports.wait("mode")
                # Names of every document.
                self.assertEqual((r["fired"], r["clicks"]), (True, ["attribute", "parsed"]))
                self.assertEqual(r["sheetColor"], "rgb(4, 5, 6)")
                self.assertIn("#cc", r["sheetText"])
                self.assertEqual((r["runtime"], r["parentWindow"]), (True, True))
                if older:
                    self.assertEqual(r.get("documentMode"), 5 if label == "no doctype" else 7)
                    self.assertIn("MSIE 7.0", r["ua"])
                    self.assertIn("Trident/", r["ua"])
                    self.assertEqual(r["appName"], "Microsoft Internet Explorer")
                    self.assertEqual((r["allTruthy"], r["allById"], r["allItem"], r["allTags"], r["allLength"]),
                                     (True, "cc", "cc", 1, True))  # the downlevel <p> hidden
                    self.assertEqual(r["ran"], ["if IE", "lt IE 8", "gte IE 7", "range", "after"])
                    self.assertEqual(r["ccColor"], "rgb(1, 2, 3)")
                    self.assertFalse(r["downlevel"])
                    self.assertEqual((r["year"], r["year1999"]), (2011, 99))
                    self.assertEqual(r["opacity"], ["0.4", "0.25", "0.7", "0.6"])
                    self.assertEqual(r["filterText"], "alpha(opacity=70)")
                    self.assertEqual(r["sync"], [4, 0, "news of the day\n"])
                    self.assertEqual(r["async"], [0, 0, "news of the day\n", True])
                    self.assertIn("Automation server can't create object", r["wrongName"])
                else:
                    self.assertNotIn("MSIE", r["ua"])
                    self.assertIsNone(r.get("documentMode"))
                    self.assertEqual((r["allTruthy"], r["allItem"]), (False, "cc"))
                    self.assertEqual(r["ran"], ["not IE", "after"])
                    self.assertTrue(r["downlevel"])
                    self.assertEqual(r["activeX"], "undefined")
                    self.assertEqual(r["year"], 111)
                    self.assertEqual(r["opacity"], ["1", "1", "1", "1"])
                launcher.close()

    def test_conditional_comments_and_blocks_a_script_writes(self):
        # The page's file names neither: its scripts write them, one block
        # in two pieces.
        self.start("written")
        self.assertEqual(self.reports.wait("written"), {"ran": ["if IE", "lt IE 8"], "clicks": ["written"],
                                                         "older": True})


class ScriptForBlocks(LauncherTest):
    def test_an_error_in_a_block_names_the_page_file_and_line(self):
        self.start("blockerror")
        errors = self.reports.wait("errors")
        with open(os.path.join(PAGES, "blockerror", "index.html"), encoding="gbk") as f:
            lines = {n: line for n, line in enumerate(f, 1)}
        # A thrown value that is not an error carries no line: the block's own.
        expected = [n for marker in ("first block error", '<script for="second"')
                    for n, line in lines.items() if marker in line]
        self.assertEqual([(e["file"], e["line"]) for e in errors], [("index.html", n) for n in expected])
        self.assertIn("noSuchFunction", errors[0]["message"])
        self.assertIn("a string", errors[1]["message"])


class WebReading(LauncherTest):
    def test_the_page_reads_a_server_without_cors_headers_and_its_frames_do_not(self):
        seen = []

        class NoCors(BaseHTTPRequestHandler):
            def answer(self, code, body):
                self.send_response(code)
                self.send_header("Content-Type", "text/plain")
                self.send_header("X-News", "1")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                seen.append(("GET", self.path, self.headers.get("User-Agent")))
                self.answer(200, b"fresh news") if self.path == "/news.txt" else self.answer(404, b"no")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                seen.append(("POST", self.path, self.headers.get("X-Custom")))
                self.answer(200, b"got " + body)

            def do_OPTIONS(self):  # a preflight would end here, unanswered
                seen.append(("OPTIONS", self.path, None))
                self.answer(405, b"")

            def log_message(self, *a):
                pass
        web, port = serve_http(NoCors)
        self.addCleanup(web.shutdown)
        self.start("webread", "--web", "http://127.0.0.1:%d/" % port)
        r = self.reports.wait("read")
        self.assertEqual(r["sync"], [200, "fresh news", "1"])
        self.assertEqual(r["post"], [200, 'got {"n":1}'])
        self.assertEqual(r["fetch"], [200, "fresh news"])
        self.assertEqual(r["missing"], 404)
        self.assertEqual(r["frame"], "refused")
        self.assertNotIn("OPTIONS", [s[0] for s in seen])
        self.assertIn(("POST", "/echo", "yes"), seen)
        agents = {s[2] for s in seen if s[0] == "GET"}
        self.assertEqual(len(agents), 1)
        self.assertNotIn("MSIE", agents.pop())  # the engine's own user agent


class BackgroundSound(LauncherTest):
    def test_bgsound_plays_once_the_page_is_shown(self):
        import io
        import wave
        tune = io.BytesIO()
        with wave.open(tune, "wb") as w:  # a tenth of a second of silence
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(b"\0\0" * 800)
        asked = []

        class Sounds(BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                body = tune.getvalue()
                self.send_response(200)
                self.send_header("Content-Type", "audio/wav")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass
        web, port = serve_http(Sounds)
        self.addCleanup(web.shutdown)
        self.start("bgsound", "--web", "http://127.0.0.1:%d/" % port)
        self.reports.wait("shown")
        wait_for(lambda: "/tune.wav" in asked, what="the sound to be fetched")


frame, text = login_frame, login_text


class GbkLoginServer:
    """A login server of that market: it reads the login's text in GBK and
    answers in GBK, with one byte GBK never uses in the profile and in each
    of two later messages (Python's codec is the reference)."""

    def __init__(self):
        self.logins = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while len(data) < 6 or len(data) < 1 + data[0]:  # one short frame: the login
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                body = data[1:1 + data[0]]
                self.logins.append(body[5:])
                conn.sendall(frame(text("欢迎 ".encode("gbk") + body[5:] + b"\xff"))
                             + frame(b"\x07" + text("服务器".encode("gbk") + b"\xff!"))
                             + frame(b"\x08" + text(b"ok\xff")))
                conn.recv(4096)  # until the page disconnects

    def close(self):
        self.sock.close()


class CodePages(LauncherTest):
    def test_gbk_toward_the_login_server_web_services_and_settings_files(self):
        login = GbkLoginServer()
        self.addCleanup(login.close)
        posted = []

        class Echo(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                posted.append(body)
                reply = "回复:".encode("gbk") + body
                self.send_response(200)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *a):
                pass
        web, port = serve_http(Echo)
        self.addCleanup(web.shutdown)
        launcher = self.start("codepage", "--login-port", str(login.port), "--web", "http://127.0.0.1:%d/" % port,
                              env={"ZUMRA_CODE_PAGE": "GBK"})
        r = self.reports.wait("heard")
        # Out in GBK; what GBK cannot hold went as "?".
        self.assertEqual(login.logins, ["张三 ?".encode("gbk")] * 2)
        self.assertEqual(posted, ["新闻 ?".encode("gbk")])
        # In from GBK; the invalid byte is U+FFFD, and the log says so once a connection.
        self.assertEqual(r["profiles"], ["欢迎 张三 ?\ufffd"] * 2)
        self.assertEqual(r["messages"], ["7,服务器\ufffd!", "8,ok\ufffd"] * 2)
        self.assertEqual(r["reply"], "新闻,回复:新闻 ?")
        warnings = [line for line in launcher.log().splitlines() if "not valid GBK" in line]
        self.assertEqual(len(warnings), 2, launcher.log())
        # The settings file holds GBK bytes.
        self.assertEqual((r["config"], r["missing"]), ("张三 ?", "默认"))
        with open(os.path.join(launcher.dir, "data", "ZUMRA", "config.ini"), "rb") as f:
            self.assertEqual(f.read(), "[Game]\r\n玩家=张三 ?\r\n".encode("gbk"))

    def test_an_unknown_code_page_is_told_and_texts_stay_utf8(self):
        launcher = self.start("xhtml", env={"ZUMRA_CODE_PAGE": "NO-SUCH-PAGE"})
        self.reports.wait("run1")
        wait_for(lambda: "NO-SUCH-PAGE is not one" in launcher.log(), what="the warning")


if __name__ == "__main__":
    unittest.main(verbosity=2)
