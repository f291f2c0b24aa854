"""Descriptors of the host stay its own: neither a web process started after
a crash nor a program started from the page inherits the host's sockets."""
import os
import re
import shutil
import sys
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, serve_http, wait_for  # noqa: E402
from harness import comm, descendants as children  # noqa: E402
from test_bridge import kill_web_process  # noqa: E402

DOWNLOADS = 12


class Stalling:
    """Answers every download with a few bytes of a long file, then waits
    until the client goes."""

    def __init__(self):
        self.open = 0
        self.lock = threading.Lock()
        self.release = threading.Event()
        stalling = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "100000000")
                self.end_headers()
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                with stalling.lock:
                    stalling.open += 1
                stalling.release.wait(120)

            def log_message(self, *a):
                pass

        self.server, port = serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % port

    def close(self):
        self.release.set()
        self.server.shutdown()


def socket_inodes(pid):
    """The inodes of the sockets process `pid` holds, by descriptor."""
    found = {}
    base = "/proc/%d/fd" % pid
    for fd in os.listdir(base):
        try:
            link = os.readlink(os.path.join(base, fd))
        except OSError:
            continue
        m = re.match(r"socket:\[(\d+)\]", link)
        if m:
            found[int(fd)] = m.group(1)
    return found


class Descriptors(LauncherTest):
    def test_a_new_web_process_and_a_started_program_inherit_no_socket_of_the_host(self):
        web = Stalling()
        self.addCleanup(web.close)
        out = tempfile.mkdtemp(prefix="zl-e2e-fds-")
        self.addCleanup(shutil.rmtree, out, True)
        launcher = self.start("descriptors", "--web", web.url, "--out", out, "--count", str(DOWNLOADS))
        self.assertEqual(self.reports.wait("started"), DOWNLOADS)
        wait_for(lambda: web.open == DOWNLOADS, what="every download under way")

        kill_web_process(launcher)
        self.assertTrue(self.reports.wait("reloaded"))
        host = set(socket_inodes(launcher.proc.pid).values())
        webs = [p for p in children(launcher.proc.pid) if comm(p).startswith("WebKitWebProces")]
        self.assertEqual(len(webs), 1)
        inherited = {fd: inode for fd, inode in socket_inodes(webs[0]).items() if inode in host}
        self.assertEqual(inherited, {}, "sockets of the host in the new web process")

        listing = os.path.join(out, "program.fds")
        wait_for(lambda: os.path.exists(listing), what="the program's list")
        with open(listing) as f:
            program = set(re.findall(r"socket:\[(\d+)\]", f.read()))
        self.assertEqual(program & set(socket_inodes(launcher.proc.pid).values()), set(),
                         "sockets of the host in the started program")


if __name__ == "__main__":
    unittest.main(verbosity=2)
