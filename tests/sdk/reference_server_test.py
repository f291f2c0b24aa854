#!/usr/bin/env python3
"""sdk/reference_login_server.py: its wire format against every example of
sdk/LOGIN_PROTOCOL.md, and the server itself on loopback as an operator
starts it."""
import os
import re
import signal
import socket
import subprocess
import sys
import unittest

SDK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sdk")
SERVER = os.path.join(SDK, "reference_login_server.py")
DOCUMENT = os.path.join(SDK, "LOGIN_PROTOCOL.md")
sys.path.insert(0, SDK)
import reference_login_server as ref  # noqa: E402


def tables():
    """{header: [cells, ...]} of every table in the document, backticks off."""
    out = {}
    header = None
    with open(DOCUMENT, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("|"):
                header = None
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            cells = [c[1:-1] if len(c) >= 2 and c[0] == c[-1] == "`" else c for c in cells]
            if header is None:
                header = "|".join(cells)
                out.setdefault(header, [])
            elif not cells[0].startswith("---"):
                out[header].append(cells)
    return out


def hex_bytes(text):
    return bytes(int(b, 16) for b in text.split())


def number(cell):
    return int(re.findall(r"\d[\d,]*", cell)[-1].replace(",", ""))


def parse_call(cell):
    """RequestLoginMsg(1, "a\\"b") -> ("RequestLoginMsg", 1, 'a"b')."""
    m = re.fullmatch(r'(\w+)\((?:(-?\d+), )?"((?:[^"\\]|\\.)*)"\)', cell)
    assert m, cell
    return m.group(1), int(m.group(2) or 0), re.sub(r"\\(.)", r"\1", m.group(3))


class DocumentExamples(unittest.TestCase):
    def setUp(self):
        self.tables = tables()

    def test_length_fields(self):
        rows = self.tables["Body length|Length field"]
        self.assertGreaterEqual(len(rows), 10)
        for length, field in rows:
            with self.subTest(length=length):
                n, encoded = number(length), hex_bytes(field)
                self.assertEqual(ref.encode_length(n), encoded)
                self.assertEqual(ref.decode_length(encoded + b"\x55"), (n, len(encoded)))
        self.assertIsNone(ref.decode_length(b"\x80\x80"))
        with self.assertRaises(ValueError):
            ref.decode_length(b"\x80\x80\x80\x80")

    def test_frames(self):
        rows = self.tables["Direction|Call|Frame"]
        self.assertGreaterEqual(len(rows), 12)
        for direction, call, frame in rows:
            with self.subTest(call=call):
                name, type_, text = parse_call(call)
                frame = hex_bytes(frame)
                if name == "RequestLoginMsg":
                    (body,) = ref.FrameReader().feed(frame)
                    self.assertEqual(ref.parse_message(body), (type_ & 0xFF, text))
                elif name == "OnLoginProfile":
                    self.assertEqual(ref.profile_frame(text), frame)
                else:
                    self.assertEqual(name, "OnLoginMessage")
                    type_, _, text = text.partition(",")
                    self.assertEqual(ref.message_frame(int(type_), text), frame)

    def test_refused_frames(self):
        rows = self.tables["Received after the profile|Frame"]
        self.assertGreaterEqual(len(rows), 4)
        for what, frame in rows:
            with self.subTest(what=what):
                with self.assertRaises(ValueError):
                    for body in ref.FrameReader().feed(hex_bytes(frame)):
                        ref.parse_message(body)

    def test_the_server_keeps_the_launchers_frame_limit(self):
        limits = {row[0]: row[1] for row in self.tables["What|Largest|Beyond it"]}
        self.assertEqual(ref.FRAME_LIMIT, number(limits["one frame from the server, length field included"]))
        body = number(limits["its body"])
        self.assertEqual(len(ref.message_frame(1, "x" * (body - 5))), ref.FRAME_LIMIT)
        reader = ref.FrameReader()
        self.assertEqual(len(reader.feed(ref.message_frame(1, "x" * (body - 5)))), 1)
        with self.assertRaises(ValueError):
            reader.feed(ref.encode_length(body + 1))


class Server:
    """The script as an operator runs it, on a free port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port", "0"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def connect(self):
        return Client(self.port)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(30)
        self.log = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code


class Client:
    """The launcher's side, by hand."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.reader = ref.FrameReader(limit=1 << 30)
        self.bodies = []

    def send(self, type_, text):
        data = text.encode("utf-8")
        self.sock.sendall(ref.frame(bytes([type_]) + len(data).to_bytes(4, "little") + data))

    def body(self):
        while not self.bodies:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("the server closed the connection")
            self.bodies += self.reader.feed(data)
        return self.bodies.pop(0)

    def profile(self):
        body = self.body()
        size = int.from_bytes(body[:4], "little")
        return body[4:4 + size].decode("utf-8")

    def message(self):
        return ref.parse_message(self.body())

    def closed(self):
        """True once the server has closed the connection."""
        try:
            while self.sock.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


class Behaviour(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(lambda: self.server.proc.poll() is None and self.server.stop())

    def client(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        return c

    def test_login_then_answers(self):
        ann = self.client()
        ann.send(2, "before the login")  # ignored
        ann.send(1, '{"user":"Ann \u00c5str\u00f6m","password":"s3cret-pw"}')
        self.assertEqual(ann.profile(), '{"name":"Ann \u00c5str\u00f6m","level":1}')
        self.assertEqual(ann.message(), (1, "Welcome, Ann \u00c5str\u00f6m!"))
        self.assertEqual(ann.message(), (2, '{"online":1}'))

        bob = self.client()
        bob.send(1, "bob")  # a bare name
        self.assertEqual(bob.profile(), '{"name":"bob","level":1}')
        self.assertEqual(bob.message(), (1, "Welcome, bob!"))
        self.assertEqual(bob.message(), (2, '{"online":2}'))

        pieces = "\u00f1\u20ac\U0001d11e" * 40
        for type_, text, answer in [
            (7, "echo \u2713", (7, "echo \u2713")),
            (300 & 0xFF, "low byte", (44, "low byte")),
            (ref.LARGE, "25", (ref.LARGE, "0123456789012345678901234")),
            (ref.LARGE, "0", (ref.LARGE, "")),
            (ref.IN_PIECES, pieces, (ref.IN_PIECES, pieces)),
        ]:
            with self.subTest(type=type_, text=text[:20]):
                ann.send(type_, text)
                self.assertEqual(ann.message(), answer)

        self.assertEqual(self.server.stop(), 0)
        self.assertIn('logged in as "Ann \u00c5str\u00f6m"', self.server.log)
        self.assertNotIn("s3cret", self.server.log)

    def test_refused_and_malformed_input_ends_the_connection(self):
        for what, data in [
            ("an empty name", ref.frame(b"\x01" + ref.text_field('{"user":"","password":"x"}'))),
            ("a length field of four bytes with bit 7 set", b"\x80\x80\x80\x80"),
            ("a frame above the limit", ref.encode_length(ref.FRAME_LIMIT)),
            ("a message without a text", ref.frame(b"\x01\x00\x00")),
        ]:
            with self.subTest(what=what):
                c = self.client()
                c.sock.sendall(data)
                self.assertTrue(c.closed())
        # The server itself goes on.
        c = self.client()
        c.send(1, "carol")
        self.assertEqual(c.profile(), '{"name":"carol","level":1}')

    def test_a_taken_port_is_an_error(self):
        run = subprocess.run([sys.executable, SERVER, "--port", str(self.server.port)],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot listen", run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
