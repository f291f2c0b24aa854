"""Descriptors of the host stay its own: neither a web process started after
a crash nor a program started from the page inherits the host's sockets."""
import os
import re
import resource
import shutil
import sys
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for  # noqa: E402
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

        class Server(ThreadingHTTPServer):
            request_queue_size = 256  # every download connects at once
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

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

    def test_downloads_at_once_are_not_held_to_the_soft_limit_the_launcher_was_started_with(self):
        # Each download holds its socket and its partial file: 100 take 200
        # descriptors, far past a soft limit of 64 (a desktop's is 1024).
        count = 100
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard != resource.RLIM_INFINITY and hard < 4 * count:
            self.skipTest("hard limit of open files %d" % hard)
        web = Stalling()
        self.addCleanup(web.close)
        out = tempfile.mkdtemp(prefix="zl-e2e-fds-")
        self.addCleanup(shutil.rmtree, out, True)
        launcher = self.start("descriptors", "--web", web.url, "--out", out, "--count", str(count),
                              wrapper=["prlimit", "--nofile=64:%s" % ("unlimited" if hard == resource.RLIM_INFINITY
                                                                    else hard), "--"])
        self.assertEqual(self.reports.wait("started"), count)
        wait_for(lambda: web.open == count, what="every download under way at once")
        self.assertGreaterEqual(len(os.listdir("/proc/%d/fd" % launcher.proc.pid)), 2 * count)


if __name__ == "__main__":
    unittest.main(verbosity=2)
