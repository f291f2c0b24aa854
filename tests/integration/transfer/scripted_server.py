#!/usr/bin/env python3
"""Scripted HTTP server for the transfer tests: it answers by the path it is
asked for and records every request's raw bytes.

Prints one line of JSON with its ports ({"http": n, "tls": n, "selfsigned": n})
and serves until killed. A path /r/<id>/<script> records the request as
<dir>/<id>.raw before answering <script>; requests in absolute form (through a
proxy) are answered "via proxy".

Scripts:
  /body/ok                200 {"ok":1}
  /body/empty             200, no body
  /body/zero              200 abc NUL def
  /body/big/<n>           200, n bytes of a known pattern, written in pieces
  /body/echo              200 with the request body
  /status/<code>          that status with a short body
  /nolength/<n>           200, n bytes, no Content-Length, closed at the end
  /cut/<total>/<sent>     200 announcing total bytes, closed after sent
  /stall/<sent>           200 announcing more than sent bytes, then silence
  /silent                 reads the request and never answers
  /to/<code>?<location>   that status with Location: <location>
  /ranged/<n>/<cut>/<tag> n bytes with ETag "<tag>" and Accept-Ranges; a
                          Range "bytes=k-" whose If-Range matches gets 206
                          from k. The first request for the address is cut
                          off at byte <cut> of the file. Tag "changing" is
                          another tag on every request; "noranges" sends no
                          Accept-Ranges and ignores Range.
  /lie/<n>/<cut>/<case>   like ranged (ETag "lie"), but the resume of the cut
                          file is answered wrongly by <case>: start, norange,
                          end, total, length (a 206 that does not fit), short,
                          long (a 206 body of another length); a third request
                          without Range gets the whole file, with Range the
                          lie again. plain206 answers the first request with
                          a 206; short200 cuts a 200 short of its length.
                          The lie's head goes out first; its body follows once
                          the client took <id>.waiting and made <id>.reported
                          (or went away), then <id>.sent is made.
A stalled or silent request records <id>.closed once the client has gone.
"""
import argparse
import json
import os
import select
import socket
import socketserver
import ssl
import threading


def pattern(n):
    unit = b"0123456789abcdefghijklmnopqrstuvwxyz\n"
    return (unit * (n // len(unit) + 1))[:n]


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        if self.server.context:  # the handshake runs on the connection's thread
            self.request = self.server.context.wrap_socket(self.request, server_side=True)

    def finish(self):
        if self.server.context:
            self.request.close()

    def read_request(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = self.request.recv(65536)
            if not chunk:
                break
            body += chunk
        return head, body

    def respond(self, status, body=b"", length=True, extra=b""):
        head = b"HTTP/1.0 %d Scripted\r\n" % status
        if length:
            head += b"Content-Length: %d\r\n" % len(body)
        self.request.sendall(head + extra + b"\r\n" + body)

    def ranged(self, target, head, total, cut, tag):
        with self.server.lock:
            count = self.server.requests.get(target, 0) + 1
            self.server.requests[target] = count
        if tag == "changing":
            tag = "v%d" % count
        ranges = tag != "noranges"
        fields = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            fields[name.strip().lower()] = value.strip()
        start = 0
        wanted = fields.get(b"range", b"")
        if ranges and wanted.startswith(b"bytes=") and fields.get(b"if-range") == b'"%s"' % tag.encode():
            start = int(wanted[6:].split(b"-")[0])
        data = pattern(total)[start:]
        out = b"HTTP/1.1 206 Partial\r\n" if start else b"HTTP/1.1 200 OK\r\n"
        out += b'ETag: "%s"\r\nContent-Length: %d\r\nConnection: close\r\n' % (tag.encode(), len(data))
        if ranges:
            out += b"Accept-Ranges: bytes\r\n"
        if start:
            out += b"Content-Range: bytes %d-%d/%d\r\n" % (start, total - 1, total)
        if count == 1 and cut:
            data = data[:max(0, cut - start)]
        self.request.sendall(out + b"\r\n" + data)

    def lie(self, target, head, total, cut, case):
        with self.server.lock:
            count = self.server.requests.get(target, 0) + 1
            self.server.requests[target] = count
        asked = None
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"range" and value.strip().startswith(b"bytes="):
                asked = int(value.strip()[6:].split(b"-")[0])
        data = pattern(total)
        common = b'ETag: "lie"\r\nAccept-Ranges: bytes\r\nConnection: close\r\n'
        if case == "plain206":
            self.request.sendall(b"HTTP/1.1 206 Partial\r\n" + common +
                                 b"Content-Range: bytes 0-%d/%d\r\nContent-Length: %d\r\n\r\n" %
                                 (total - 1, total, total) + data)
            return
        if case == "short200":  # cut on every request, with nothing to continue from
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % total + data[:cut])
            return
        if asked is None and count == 1:
            self.request.sendall(b"HTTP/1.1 200 OK\r\n" + common + b"Content-Length: %d\r\n\r\n" % total + data[:cut])
            return
        if asked is None:  # the plain request after a lie: the truth
            self.request.sendall(b"HTTP/1.1 200 OK\r\n" + common + b"Content-Length: %d\r\n\r\n" % total + data)
            return
        k = asked
        first, last, length, body = k, total - 1, total, data[k:]
        announce = True
        if case == "start":
            first = k + 1000 if k + 1000 < total else k - 1000
            body = data[first:]
        elif case == "end":
            last = total - 2
            body = data[k:total - 1]
        elif case == "total":
            length = total + 7
            last = length - 1
            body = pattern(length)[k:]
        elif case in ("short", "long"):
            announce = False
            body = data[k:total - 100] if case == "short" else data[k:] + b"x" * 500
        out = b"HTTP/1.1 206 Partial\r\n" + common
        if case != "norange":
            out += b"Content-Range: bytes %d-%d/%d\r\n" % (first, last, length)
        if case == "length":
            out += b"Content-Length: %d\r\n" % (len(body) + 100)
        elif announce:
            out += b"Content-Length: %d\r\n" % len(body)
        if self.record:
            open(self.record + ".waiting", "wb").close()
        # The head alone first, so that a progress report holds the transfer
        # before its first byte comes.
        self.request.sendall(out + b"\r\n")
        if self.record:
            self.request.setblocking(False)
            gone = False
            while not os.path.exists(self.record + ".reported") and not gone:
                r, _, _ = select.select([self.request], [], [], 0.05)
                if r:
                    try:
                        gone = self.request.recv(65536) == b""
                    except (BlockingIOError, ConnectionError):
                        gone = True
            self.request.setblocking(True)
            try:
                os.unlink(self.record + ".waiting")
            except FileNotFoundError:
                pass
            if gone:
                return
        try:
            self.request.sendall(body)
        except OSError:
            return
        if self.record:
            open(self.record + ".sent", "wb").close()

    def wait_for_close(self):
        try:
            while self.request.recv(65536):
                pass
        except OSError:
            pass
        if self.record:
            open(self.record + ".closed", "wb").close()

    def handle(self):
        req = self.read_request()
        if req is None:
            return
        head, body = req
        target = head.split(b"\r\n")[0].split(b" ")[1].decode("latin-1")
        if target.startswith("http://"):
            self.respond(200, b"via proxy " + target.encode("latin-1"))
            return
        parts = target.split("?")[0].split("/")[1:]
        self.record = None
        if parts[:1] == ["r"]:
            path = os.path.join(self.server.record_dir, parts[1] + ".raw")
            with open(path + ".tmp", "wb") as f:
                f.write(head + b"\r\n\r\n" + body)
            os.rename(path + ".tmp", path)
            self.record = path[:-4]
            parts = parts[2:]
        script = parts[0] if parts else ""
        arg = parts[1:]
        if script == "body":
            kind = arg[0]
            if kind == "ok":
                self.respond(200, b'{"ok":1}')
            elif kind == "empty":
                self.respond(200)
            elif kind == "zero":
                self.respond(200, b"abc\0def")
            elif kind == "echo":
                self.respond(200, body)
            elif kind == "big":
                data = pattern(int(arg[1]))
                self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data))
                for i in range(0, len(data), 7000):
                    self.request.sendall(data[i:i + 7000])
        elif script == "status":
            self.respond(int(arg[0]), b"" if arg[0] == "204" else b"status body")
        elif script == "nolength":
            self.respond(200, pattern(int(arg[0])), length=False)
        elif script == "cut":
            total, sent = int(arg[0]), int(arg[1])
            self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % total + pattern(sent))
        elif script == "stall":
            sent = int(arg[0])
            self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (sent + 1000) + pattern(sent))
            self.wait_for_close()
        elif script == "silent":
            self.wait_for_close()
        elif script == "ranged":
            self.ranged(target, head, int(arg[0]), int(arg[1]), arg[2])
        elif script == "lie":
            self.lie(target, head, int(arg[0]), int(arg[1]), arg[2])
        elif script == "to":
            location = target.partition("?")[2].encode("latin-1")
            self.respond(int(arg[0]), b"moved", extra=b"Location: " + location + b"\r\n")
        else:
            self.respond(404, b"no such script")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, record_dir, context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.record_dir = record_dir
        self.context = context
        self.lock = threading.Lock()
        self.requests = {}  # per address, for the ranged script

    def handle_error(self, request, client_address):
        pass  # clients that go away are part of the tests


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--self-cert")
    ap.add_argument("--self-key")
    a = ap.parse_args()
    servers = {"http": Server(a.dir)}
    if a.cert:
        servers["tls"] = Server(a.dir, tls_context(a.cert, a.key))
    if a.self_cert:
        servers["selfsigned"] = Server(a.dir, tls_context(a.self_cert, a.self_key))
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps({k: s.server_address[1] for k, s in servers.items()}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
