"""The launcher for a long while under load, with its web process killed about
once a minute. The login server floods messages (through a relay here that
counts every whole message it passes on), the page keeps several downloads
running against a loopback server (every fifth one cut by the server half
way) and several HTTP requests, starting new ones as old ones end. The page
records every delivery before its page function returns (as the crash test's
page does), so a crash may lose only the one delivery running when it came.

At the end the flood stops at a message boundary and the last downloads and
requests are let finish; the run prints the messages sent and received (in
order, duplicates, missing), the downloads started and ended exactly once,
the requests made and answered exactly once, the kills, the losses allowed
(one per kill) and whether the run passed; and the launcher's peak threads
and descriptors and its RSS and PSS at the start and the end. Ends with
status 1 when the run did not pass.
Run: python3 bench/soak.py [build dir] [seconds, default 600]"""
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlparse

import launcher_bench

build = launcher_bench.build_dir()
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 600
os.environ["ZL_BUILD_DIR"] = build
harness = launcher_bench.harness_for(build)
from test_bridge import kill_web_process  # noqa: E402
from test_crash import LOGIN_SERVER, Recorder  # noqa: E402

RATE = 250             # login messages a second: most of what the page takes beside the rest
DOWNLOADS = 4          # running at a time
REQUESTS = 3           # HTTP requests waiting at a time
DOWNLOAD_SIZE = 256 << 10
CHUNK = 16 << 10
CUT_EVERY = 5          # every fifth download is cut half way
KILL_FIRST_S = 30
KILL_EVERY_S = 60      # the launcher gives up after 3 crashes within 30 s
DRAIN_S = 300          # for the last deliveries after the load stops


class Ledger(list):
    """The recorder's list: tallies each record as it comes instead of keeping
    the flood's."""

    def __init__(self):
        super().__init__()
        self.docs = []
        self.login_seen = bytearray()
        self.login_received = self.login_duplicates = self.login_out_of_order = 0
        self.login_last = 0
        self.events = []
        self.started = {}      # id -> times the page said it started it
        self.progress = {}     # download id -> last percentage
        self.finishes = {}     # download id -> [p, ...]
        self.replies = {}      # request id -> [text, ...]
        self.disorder = []     # downloads with a report out of order or after its end
        self.ended = threading.Condition()

    def append(self, item):
        doc, source, text = item
        if source == "login":
            n = int(text.split(",message ")[1])
            if n >= len(self.login_seen):
                self.login_seen.extend(bytes(max(n + 1 - len(self.login_seen), 1 << 16)))
            if self.login_seen[n]:
                self.login_duplicates += 1
            else:
                self.login_seen[n] = 1
                self.login_received += 1
            if n <= self.login_last:
                self.login_out_of_order += 1
            self.login_last = max(self.login_last, n)
            return
        super().append(item)
        if source == "ready":
            self.docs.append(doc)
        elif source == "event":
            self.events.append(text)
        elif source == "started":
            for i in text.split():
                self.started[i] = self.started.get(i, 0) + 1
        elif source in ("progress", "finish"):
            report = json.loads(text)
            i, p = report["arg"], report["p"]
            if i in self.finishes or (source == "progress" and p < self.progress.get(i, 0)):
                self.disorder.append(i)
            if source == "progress":
                self.progress[i] = p
            else:
                self.finishes.setdefault(i, []).append(p)
        elif source == "http":
            i, _, body = text.partition(",")
            self.replies.setdefault(i, []).append(body)
        if source in ("finish", "http", "event"):
            with self.ended:
                self.ended.notify_all()


class Web:
    """Downloads paced a chunk at a time (a cut one stops half way and closes)
    and HTTP replies after a short wait; and the page's work: what to start
    next, keeping DOWNLOADS and REQUESTS going."""

    def __init__(self, ledger, folder):
        self.ledger, self.folder = ledger, folder
        self.lock = threading.Lock()
        self.issued = {}       # id -> document it was handed to
        self.next_id = 0
        self.stopping = False
        web = self

        class Handler(BaseHTTPRequestHandler):
            def handle(self):
                try:
                    super().handle()
                except ConnectionError:
                    pass

            def do_GET(self):
                url = urlparse(self.path)
                if url.path == "/work":
                    body = json.dumps(web.work(parse_qs(url.query)["doc"][0])).encode()
                    self.send_response(200)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                m = re.match(r"/(dl|api)/([dh])(\d+)$", url.path)
                if not m:
                    self.send_error(404)
                    return
                n = int(m.group(3))
                if m.group(1) == "api":
                    time.sleep(random.uniform(0, 0.3))
                    body = ("reply %d" % n).encode()
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(DOWNLOAD_SIZE))
                self.end_headers()
                for sent in range(0, DOWNLOAD_SIZE, CHUNK):
                    if n % CUT_EVERY == 0 and sent >= DOWNLOAD_SIZE // 2:
                        self.close_connection = True
                        return
                    self.wfile.write(b"z" * CHUNK)
                    self.wfile.flush()
                    time.sleep(0.03)

            def log_message(self, *a):
                pass

        self.server, port = harness.serve_http(Handler)
        self.url = "http://127.0.0.1:%d" % port

    def outstanding(self, kind):
        # Handed out and neither ended nor (for another document) in doubt.
        running = []
        for i in list(self.issued):
            if i in self.ledger.finishes or i in self.ledger.replies:
                del self.issued[i]
            elif i[0] == kind:
                running.append(i)
        return running

    def work(self, doc):
        with self.lock:
            if self.stopping:
                return []
            # What an earlier document was handed but never said it started
            # may not have been started at all: no longer counted as running.
            for i, d in list(self.issued.items()):
                if d != doc and i not in self.ledger.started:
                    del self.issued[i]
            items = []
            for kind, want in (("d", DOWNLOADS), ("h", REQUESTS)):
                for _ in range(want - len(self.outstanding(kind))):
                    self.next_id += 1
                    i = "%s%d" % (kind, self.next_id)
                    self.issued[i] = doc
                    if kind == "d":
                        items.append({"id": i, "url": "%s/dl/%s" % (self.url, i),
                                      "path": os.path.join(self.folder, i + ".bin")})
                    else:
                        items.append({"id": i, "url": "%s/api/%s" % (self.url, i)})
            return items


class Relay:
    """Passes the login server's frames on to the launcher whole, counting the
    messages (every frame after the profile); stop() ends the stream at a
    frame boundary and closes the launcher's connection."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.sent = 0
        self.stopped = threading.Event()
        self.done = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        client, _ = self.listener.accept()
        upstream = socket.create_connection(("127.0.0.1", self.server_port))
        buf, frames = b"", 0
        try:
            while not self.stopped.is_set():
                data = upstream.recv(65536)
                if not data:
                    break
                buf += data
                pos, out = 0, []
                while True:
                    length, shift, at = 0, 0, pos
                    while at < len(buf):
                        b = buf[at]
                        at += 1
                        length |= (b & 0x7F) << shift
                        shift += 7
                        if not b & 0x80:
                            break
                    else:
                        break
                    if at + length > len(buf):
                        break
                    out.append(buf[pos:at + length])
                    pos = at + length
                if out:
                    client.sendall(b"".join(out))
                    frames += len(out)
                    self.sent = max(frames - 1, 0)
                buf = buf[pos:]
        except OSError:
            pass
        finally:
            client.close()
            upstream.close()
            self.done.set()

    def stop(self):
        self.stopped.set()
        self.done.wait(30)


def launcher_figures(pid):
    """Threads, open descriptors, RSS and PSS (KiB) of one process."""
    with open("/proc/%d/status" % pid) as f:
        threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    mem = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                mem[key] = int(rest.split()[0])
    return threads, fds, mem["Rss"], mem["Pss"]


def check_files(recorder, folder, checked, bad):
    """Checks and removes what each ended download left."""
    with recorder.lock:
        ended = [(i, list(ps)) for i, ps in recorder.items.finishes.items()]
    for i, ps in ended:
        if i in checked:
            continue
        checked.add(i)
        path = os.path.join(folder, i + ".bin")
        size = os.path.getsize(path) if os.path.exists(path) else None
        if ps[0] == 100 and size != DOWNLOAD_SIZE:
            bad.append(i)
        for name in (path, os.path.join(folder, "." + i + ".bin.zl-partial"),
                     os.path.join(folder, "." + i + ".bin.zl-partial.meta")):
            try:
                os.remove(name)
            except FileNotFoundError:
                pass


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def main():
    if not os.path.exists(LOGIN_SERVER):
        raise SystemExit("no login server tool at " + LOGIN_SERVER)
    ledger = Ledger()
    recorder = Recorder()
    recorder.items = ledger
    folder = tempfile.mkdtemp(prefix="zl-soak-")
    web = Web(ledger, folder)
    display = harness.Display()
    server = subprocess.Popen([LOGIN_SERVER, "--port", "0", "--mode", "flood", "--rate", str(RATE)],
                              stdout=subprocess.PIPE, text=True)
    relay = Relay(int(server.stdout.readline()))
    launcher = harness.Launcher(display, "soak", ("--record-port", str(recorder.port), "--work-port",
                                                  str(urlparse(web.url).port), "--login-port", str(relay.port)))
    pid = launcher.proc.pid
    checked, bad_files = set(), []
    kills, peak_threads, peak_fds = 0, 0, 0
    start_mem = None
    try:
        harness.wait_for(lambda: ledger.docs and ledger.login_received and ledger.finishes,
                         what="the first messages and downloads")
        began = time.monotonic()
        next_kill = began + KILL_FIRST_S
        last_kill = None
        next_status = began + 30
        while True:
            now = time.monotonic()
            if now - began >= seconds:
                break
            if launcher.proc.poll() is not None:
                raise SystemExit("the launcher ended with %d:\n%s" % (launcher.proc.returncode, launcher.output()))
            threads, fds, rss, pss = launcher_figures(pid)
            peak_threads, peak_fds = max(peak_threads, threads), max(peak_fds, fds)
            if start_mem is None:
                start_mem = (rss, pss)
            if now >= next_kill and seconds - (now - began) > 10 and (last_kill is None or now - last_kill >= 31):
                docs = len(ledger.docs)
                kill_web_process(launcher)
                kills += 1
                last_kill = time.monotonic()
                next_kill = last_kill + KILL_EVERY_S
                harness.wait_for(lambda: len(ledger.docs) > docs, what="the document after a crash")
            check_files(recorder, folder, checked, bad_files)
            if now >= next_status:
                next_status += 30
                print("%4.0f s: %d messages of %d, %d downloads and %d replies ended, %d kills, %d threads, %d fds"
                      % (now - began, ledger.login_received, relay.sent, len(ledger.finishes),
                         len(ledger.replies), kills, threads, fds), file=sys.stderr, flush=True)
            time.sleep(1)
        threads, fds, rss, pss = launcher_figures(pid)
        end_mem = (rss, pss)
        peak_threads, peak_fds = max(peak_threads, threads), max(peak_fds, fds)

        # The load stops: no new work, the flood ends at a message boundary.
        with web.lock:
            web.stopping = True
        relay.stop()
        lag = relay.sent - ledger.login_received

        def drained():
            with web.lock:
                running = [i for i in web.outstanding("d") + web.outstanding("h") if i in ledger.started]
            return "2" in ledger.events and ledger.login_last >= relay.sent and not running
        with ledger.ended:
            ledger.ended.wait_for(drained, DRAIN_S)
        check_files(recorder, folder, checked, bad_files)
        alive = launcher.proc.poll() is None
        threads, fds, _, _ = launcher_figures(pid) if alive else (0, 0, 0, 0)
        peak_threads, peak_fds = max(peak_threads, threads), max(peak_fds, fds)
    finally:
        launcher.close()
        server.terminate()
        server.wait()
        display.close()
        web.server.shutdown()
        recorder.server.shutdown()
        shutil.rmtree(folder, ignore_errors=True)

    # Messages.
    sent = relay.sent
    received = ledger.login_received
    missing = sent - sum(ledger.login_seen[1:sent + 1])
    # Delivered in order, so what is missing past the last one received was
    # still queued when the wait ended; what is missing before it was lost.
    tail = max(sent - ledger.login_last, 0)
    beyond = sum(ledger.login_seen[sent + 1:])
    # Downloads and requests: every one the page said it started.
    def tally(kind, ends):
        ids = [i for i in ledger.started if i[0] == kind]
        once = sum(1 for i in ids if len(ends.get(i, [])) == 1)
        never = sum(1 for i in ids if i not in ends)
        twice = sum(1 for i in ids if len(ends.get(i, [])) > 1)
        stray = sum(1 for i in ends if i not in ledger.started)
        return len(ids), once, never, twice, stray
    d_started, d_once, d_never, d_twice, d_stray = tally("d", ledger.finishes)
    h_started, h_once, h_never, h_twice, h_stray = tally("h", ledger.replies)
    wrong = [i for i, ps in ledger.finishes.items() if ps[0] != (-1 if int(i[1:]) % CUT_EVERY == 0 else 100)]
    wrong_replies = [i for i, bodies in ledger.replies.items() if bodies[0] != "reply " + i[1:]]
    double_start = sum(1 for n in ledger.started.values() if n > 1)
    losses = missing + d_never + h_never
    passed = (alive and ledger.login_out_of_order == 0 and ledger.login_duplicates == 0 and beyond == 0 and
              d_twice == 0 and h_twice == 0 and double_start == 0 and not wrong and not wrong_replies and
              not bad_files and not ledger.disorder and losses <= kills and len(ledger.docs) == kills + 1)

    print("soak: %.0f s, flood %d/s, %d downloads and %d requests at a time (every %dth download cut)"
          % (seconds, RATE, DOWNLOADS, REQUESTS, CUT_EVERY))
    print("login messages   sent %d, received %d (in order: %s, duplicates %d, missing %d: %d gaps, %d not come "
          "by the end of the wait); behind at the stop: %d"
          % (sent, received, "yes" if ledger.login_out_of_order == 0 else "no, %d late" % ledger.login_out_of_order,
             ledger.login_duplicates, missing, missing - tail, tail, lag))
    print("downloads        started %d, ended exactly once %d (never %d, twice %d, unasked %d); "
          "wrong result %d, wrong file %d, reports out of order %d"
          % (d_started, d_once, d_never, d_twice, d_stray, len(wrong), len(bad_files), len(ledger.disorder)))
    print("HTTP requests    made %d, answered exactly once %d (never %d, twice %d, unasked %d); wrong body %d"
          % (h_started, h_once, h_never, h_twice, h_stray, len(wrong_replies)))
    print("kills            %d (documents %d); losses %d, allowed %d (one delivery in flight per kill)"
          % (kills, len(ledger.docs), losses, kills))
    print("launcher         peak threads %d, peak descriptors %d; RSS %s -> %s, PSS %s -> %s"
          % (peak_threads, peak_fds, mib(start_mem[0]), mib(end_mem[0]), mib(start_mem[1]), mib(end_mem[1])))
    print("still running    %s" % ("yes" if alive else "NO"))
    print("result           %s" % ("PASS" if passed else "FAIL"))
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
