"""An open box never costs the login connection: a box open inside a
delivery (an Alert) or the box of an event that found no document (the page
navigating) holds the socket. Messages the server sent meanwhile wait and
arrive, in order, once the box is closed; the connection stays up. A web
process that dies under an open box leaves the host's events flowing to the
new document, before and after the box is closed."""
import os
import socket
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AnswersOk, LauncherTest, login_frame, login_text, serve_http, wait_for  # noqa: E402
from test_bridge import kill_web_process  # noqa: E402

COUNT = 4000  # 1 KiB each: far more than the launcher's buffer of 512 KiB
AT = 50
TCP_INFO_SND_WND = 228  # offset of tcpi_snd_wnd in struct tcp_info (Linux 5.4 and later)


frame, text = login_frame, login_text


class FloodServer:
    """Answers the login with the profile and COUNT numbered messages, as
    fast as the launcher takes them."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.ended = threading.Event()  # everything written, or the connection broke
        data = frame(text(b"hello")) + b"".join(
            frame(b"\x01" + text(b"%d:" % n + b"x" * 1000)) for n in range(1, COUNT + 1))
        threading.Thread(target=self._serve, args=(data,), daemon=True).start()

    def _serve(self, data):
        self.conn, _ = self.listener.accept()
        try:
            self.conn.recv(1024)  # the login
            self.conn.sendall(data)
        except OSError:
            pass
        self.ended.set()

    def peer_window_closed(self):
        """The launcher's receive buffer is full: it reads nothing."""
        info = self.conn.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 232)
        return len(info) >= TCP_INFO_SND_WND + 4 and struct.unpack_from("<I", info, TCP_INFO_SND_WND)[0] == 0

    def close(self):
        for s in (self.conn, self.listener):
            if s:
                s.close()


class OpenBox(LauncherTest):
    def flood_behind_a_box(self, box):
        server = FloodServer()
        self.addCleanup(server.close)
        launcher = self.start("flood", "--login-port", str(server.port), "--count", str(COUNT), "--at", str(AT),
                              "--box", box)
        main = launcher.window()

        def boxes():
            ids = launcher.xdotool("search", "--onlyvisible", "--pid", str(launcher.proc.pid)).stdout.split()
            return [i for i in ids if i != main]
        found = wait_for(boxes, what="the box")
        if box == "navigate":
            self.reports.wait("second ready")  # the box outlives the navigation
        # Open until the server can send no more, or the launcher dropped it.
        wait_for(lambda: server.ended.is_set() or server.peer_window_closed(), what="the server to stall")
        self.assertEqual(len(boxes()), 1)
        launcher.xdotool("windowfocus", "--sync", found[0])
        launcher.xdotool("key", "Return")
        last = self.reports.wait(("first" if box == "alert" else "second") + " heard")
        self.assertEqual(last[-1][1], COUNT)
        self.assertEqual(self.reports.all("first event") + self.reports.all("second event"), ["1"])
        self.assertIsNone(launcher.proc.poll())
        self.assertEqual(boxes(), [])
        return self.reports.all("first heard"), last

    def test_alert_open_inside_a_delivery_keeps_every_message(self):
        _, heard = self.flood_behind_a_box("alert")
        self.assertEqual(heard, [[1, COUNT]])

    def test_box_of_an_event_without_document_loses_only_that_event(self):
        first, second = self.flood_behind_a_box("navigate")
        before = first[-1]  # what the first document heard before it went
        self.assertEqual(before[0][0], 1)
        self.assertEqual(len(before), 1)
        # The one message that met the box is gone; the rest came in order.
        self.assertEqual(second, [[before[0][1] + 2, COUNT]])


class CrashUnderABox(LauncherTest):
    def test_events_reach_the_new_document_after_the_box_of_the_dead_one_closes(self):
        web, port = serve_http(AnswersOk)
        self.addCleanup(web.shutdown)
        launcher = self.start("boxcrash", "--web", "http://127.0.0.1:%d" % port)
        self.reports.wait("alerting")
        box = launcher.message_box()
        kill_web_process(launcher)
        self.reports.wait("second ready")
        wait_for(lambda: len(self.reports.all("heard")) >= 2, what="replies while the box is open")
        launcher.xdotool("windowfocus", "--sync", box)
        launcher.xdotool("key", "Return")
        wait_for(lambda: launcher.xdotool("search", "--onlyvisible", "--name", "^Zumra Launcher$").stdout.split()
                 == [launcher.window()], what="the box to close")
        closed_at = len(self.reports.all("heard"))
        wait_for(lambda: len(self.reports.all("heard")) >= closed_at + 3, what="replies after the box closed")
        heard = self.reports.all("heard")
        self.assertEqual(heard, ["r%d" % i for i in range(1, len(heard) + 1)])
        self.assertIsNone(launcher.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
