#!/usr/bin/env python3
"""serve.sh on a free loopback port: answers the launcher's HTTP/1.0 requests
with the news, the status and the update archive byte for byte, stops
cleanly on SIGTERM, and fails loudly on a port that is taken.

usage: serve_test.py SERVE_SH DEMO_DIR WORK_DIR"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

SERVE, DEMO_DIR, WORK = sys.argv[1:4]
del sys.argv[1:4]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    """One HTTP/1.0 request as the launcher sends it; (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                  b"Accept: */*,application/json\r\nUser-Agent: zumra-launcher\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(l.split(": ", 1) for l in lines[1:])
    return int(lines[0].split()[1]), {k.lower(): v for k, v in headers.items()}, body


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Service:
    def __init__(self, name, port):
        self.work = os.path.join(WORK, name)
        shutil.rmtree(self.work, ignore_errors=True)
        self.port = port
        self.log = open(os.path.join(WORK, name + ".stderr"), "w+")
        self.proc = subprocess.Popen([SERVE, str(port), self.work, DEMO_DIR],
                                     stdout=subprocess.DEVNULL, stderr=self.log)

    def wait_up(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("serve.sh ended with %d: %s" % (self.proc.returncode, self.stderr()))
            if accepts(self.port):
                return
            time.sleep(0.05)
        raise AssertionError("serve.sh did not open port %d" % self.port)

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class ServeTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)

    def test_serves_the_demo_files_and_stops_on_sigterm(self):
        svc = Service("run", free_port())
        self.addCleanup(svc.close)
        svc.wait_up()

        cases = [("/news.json", "application/json"), ("/status.json", "application/json"),
                 ("/update.zip", "application/zip")]
        for path, content_type in cases:
            with self.subTest(path=path):
                status, headers, body = get(svc.port, path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["content-type"].startswith(content_type), headers)
                with open(os.path.join(DEMO_DIR, path[1:]), "rb") as f:
                    self.assertEqual(body, f.read())
        # The status offers the archive that is served, at its size.
        status = json.loads(get(svc.port, "/status.json")[2])
        self.assertEqual(status["update"]["size"], len(get(svc.port, "/update.zip")[2]))
        self.assertRegex(status["update"]["version"], r"^\d+\.\d+\.\d+$")
        self.assertTrue(all(s["name"] and s["state"] for s in status["servers"]), status)
        self.assertEqual(get(svc.port, "/no-such-file")[0], 404)
        self.assertEqual(get(svc.port, "/../../etc/passwd")[0], 400)

        svc.proc.send_signal(signal.SIGTERM)
        self.assertEqual(svc.proc.wait(timeout=30), 0, svc.stderr())
        self.assertFalse(accepts(svc.port), "port still open after the stop")
        with open(os.path.join(svc.work, "logs", "access.log")) as f:
            self.assertIn('"GET /update.zip HTTP/1.0" 200', f.read())

    def test_a_taken_port_is_an_error(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            svc = Service("taken", taken.getsockname()[1])
            self.addCleanup(svc.close)
            self.assertNotEqual(svc.proc.wait(timeout=30), 0)
            self.assertIn("Address already in use", svc.stderr())

    def test_bad_arguments_are_refused(self):
        for args in [["0", WORK], ["http", WORK], ["8080"], ["8080", WORK, os.path.join(WORK, "no-such-root")]]:
            with self.subTest(args=args):
                run = subprocess.run([SERVE] + args, capture_output=True, text=True, timeout=30)
                self.assertNotEqual(run.returncode, 0)
                self.assertTrue(run.stderr.strip())


if __name__ == "__main__":
    unittest.main(verbosity=2)
