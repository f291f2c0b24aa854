#!/usr/bin/env python3
"""A small login server for the Zumra launcher, in plain Python 3.

It speaks the launcher's wire format (LOGIN_PROTOCOL.md beside this file) and
serves as a starting point for a real server and as a peer for trying a page:

    python3 reference_login_server.py                 # 127.0.0.1:7000
    python3 reference_login_server.py --port 0        # a free port
    python3 reference_login_server.py --host 0.0.0.0 --port 7000

The first line it prints on stdout is the port it listens on; what it does
goes to stderr, one line per event (never a password). It answers:

    type 1, the login       {"user": NAME, "password": ...} or a bare NAME:
                            the profile {"name": NAME, "level": 1}, then
                            message 1 "Welcome, NAME!" and message 2
                            {"online": N}. An empty NAME is refused: the
                            server closes the connection.
    type 200, large         a decimal count N (at most 16 MiB): message 200
                            with N bytes of text, "0123456789" over and over.
    type 201, in pieces     message 201 with the same text, written a few
                            bytes at a time with pauses, so that the launcher
                            receives it in many TCP segments.
    any other type          echoed: the same type and text.

Messages sent before the login are ignored. Standard library only."""

import argparse
import json
import signal
import socket
import socketserver
import sys
import threading
import time

# Message types.
LOGIN = 1          # page -> server: the login; server -> page: a notice text
ONLINE = 2         # server -> page: {"online": N}
LARGE = 200        # page -> server: "N"; server -> page: N bytes of text
IN_PIECES = 201    # echoed in small pieces

# The launcher holds at most this many bytes of one frame, length field
# included: a longer frame from the server ends the connection. It never
# sends a longer frame itself, so the server refuses longer ones too.
FRAME_LIMIT = 524288
MAX_LENGTH = 0x0FFFFFFF  # what four bytes of length field can say

LARGE_LIMIT = 16 << 20   # the largest text a large request may ask for
PIECE_BYTES = 7
PIECE_PAUSE = 0.01


# ---- the wire format ----------------------------------------------------------

def encode_length(n):
    """The length field of a body of n bytes: base 128, low seven bits first,
    bit 7 set on every byte but the last, one to four bytes."""
    if not 0 < n <= MAX_LENGTH:
        raise ValueError("a body of %d bytes cannot be framed" % n)
    out = bytearray()
    while n:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
    return bytes(out)


def decode_length(data):
    """(body length, size of the field) from the start of data; None while the
    field is incomplete. A field of four bytes that all have bit 7 set is
    malformed (ValueError)."""
    value = 0
    for i, byte in enumerate(data[:4]):
        value |= (byte & 0x7F) << (7 * i)
        if not byte & 0x80:
            return value, i + 1
    if len(data) >= 4:
        raise ValueError("length field longer than four bytes")
    return None


def frame(body):
    return encode_length(len(body)) + body


def text_field(text):
    """A 32-bit little-endian byte count, then the UTF-8 bytes."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return len(data).to_bytes(4, "little") + data


def profile_frame(text):
    """The profile: the first frame the server sends on a connection."""
    return frame(text_field(text))


def message_frame(type_, text):
    """Every later frame: a type byte (0 to 255), then the text."""
    if not 0 <= type_ <= 255:
        raise ValueError("a message type is one byte: %d" % type_)
    return frame(bytes([type_]) + text_field(text))


def parse_message(body):
    """(type, text) of a message from the launcher. The launcher sends the text
    in the player's character set, UTF-8 on practically every system; bytes
    that are not UTF-8 are replaced."""
    if len(body) < 5:
        raise ValueError("a message needs a type and a text length")
    size = int.from_bytes(body[1:5], "little")
    if size > len(body) - 5:
        raise ValueError("the text runs past the end of the message")
    return body[0], body[5:5 + size].decode("utf-8", "replace")


class FrameReader:
    """Cuts frames out of the bytes a connection receives, however they are
    split into reads."""

    def __init__(self, limit=FRAME_LIMIT):
        self.pending = bytearray()
        self.limit = limit

    def feed(self, data):
        """The bodies of the frames completed by data, in order. ValueError for
        a malformed length field or a frame above the limit."""
        self.pending += data
        bodies = []
        while self.pending:
            field = decode_length(self.pending)
            if field is None:
                break
            length, size = field
            if size + length > self.limit:
                raise ValueError("a frame of %d bytes is above the limit" % (size + length))
            if len(self.pending) < size + length:
                break
            bodies.append(bytes(self.pending[size:size + length]))
            del self.pending[:size + length]
        return bodies


# ---- the server ---------------------------------------------------------------

def log(text):
    print("login server: " + text, file=sys.stderr, flush=True)


def login_name(text):
    """The user of a login text: JSON {"user": ...} or the whole text."""
    try:
        request = json.loads(text)
    except ValueError:
        return text.strip()
    if isinstance(request, dict):
        return str(request.get("user", "")).strip()
    return text.strip()


def compact_json(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def check_login(user, password):
    """Where a real server checks the account. This one takes every name."""
    return user != ""


def large_text(count):
    return ("0123456789" * (count // 10 + 1))[:count]


class Session(socketserver.BaseRequestHandler):
    """One launcher connection."""

    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.user = None
        self.peer = "%s:%d" % self.client_address[:2]

    def handle(self):
        log("%s connected" % self.peer)
        reader = FrameReader()
        try:
            while True:
                data = self.request.recv(65536)
                if not data:
                    log("%s closed the connection" % self.peer)
                    return
                for body in reader.feed(data):
                    if not self.on_message(*parse_message(body)):
                        return
        except ValueError as e:
            log("%s sent something malformed (%s): hanging up" % (self.peer, e))
        except OSError as e:
            log("%s: %s" % (self.peer, e))

    def finish(self):
        if self.user is not None:
            self.server.left()

    def send(self, data, pieces=False):
        if not pieces:
            self.request.sendall(data)
            return
        for i in range(0, len(data), PIECE_BYTES):
            self.request.sendall(data[i:i + PIECE_BYTES])
            time.sleep(PIECE_PAUSE)

    def on_message(self, type_, text):
        """False ends the connection."""
        if self.user is None:
            if type_ != LOGIN:
                log("%s: message %d before the login, ignored" % (self.peer, type_))
                return True
            return self.on_login(text)
        if type_ == LARGE:
            try:
                count = int(text)
            except ValueError:
                count = -1
            if not 0 <= count <= LARGE_LIMIT:
                log("%s: no large message of %r bytes" % (self.peer, text))
                return True
            log("%s: sending %d bytes" % (self.peer, count))
            self.send(message_frame(LARGE, large_text(count)))
        elif type_ == IN_PIECES:
            self.send(message_frame(IN_PIECES, text), pieces=True)
        else:
            self.send(message_frame(type_, text))
        return True

    def on_login(self, text):
        user = login_name(text)
        password = ""
        try:
            request = json.loads(text)
            if isinstance(request, dict):
                password = str(request.get("password", ""))
        except ValueError:
            pass
        if not check_login(user, password):
            log("%s: login refused" % self.peer)
            return False
        self.user = user
        online = self.server.joined()
        log("%s: logged in as %s" % (self.peer, json.dumps(user, ensure_ascii=False)))
        self.send(profile_frame(compact_json({"name": user, "level": 1})) +
                  message_frame(LOGIN, "Welcome, %s!" % user) +
                  message_frame(ONLINE, compact_json({"online": online})))
        return True


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, address):
        super().__init__(address, Session)
        self.lock = threading.Lock()
        self.online = 0

    def joined(self):
        with self.lock:
            self.online += 1
            return self.online

    def left(self):
        with self.lock:
            self.online -= 1


def main(argv=None):
    parser = argparse.ArgumentParser(description="A reference login server for the Zumra launcher.")
    parser.add_argument("--host", default="127.0.0.1",
                        help="IPv4 address to listen on (default 127.0.0.1, this computer only)")
    parser.add_argument("--port", type=int, default=7000, help="port (default 7000; 0 picks a free one)")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("not a port: %d" % args.port)
    try:
        server = Server((args.host, args.port))
    except OSError as e:
        print("login server: cannot listen on %s:%d: %s" % (args.host, args.port, e.strerror), file=sys.stderr)
        return 1
    print(server.server_address[1], flush=True)
    log("listening on %s:%d" % server.server_address[:2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
