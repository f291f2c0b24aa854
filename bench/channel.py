"""The page channel with large arguments and with host -> page deliveries,
beside their floors, in one run (page: bench/pages/channel):
  large argument  a page -> host call with 1 MiB of text that the host drops
                  at once (RequestLoginMsg while not connected), timed by the
                  page in batches of at least 100 ms; floor: bench_pingpong
                  with 1 MiB out and 48 B back, waiting as the channel does
                  (channel) and blocking (block)
  huge argument   the same call with 16 MiB of text; floor: bench_pingpong
                  with 16 MiB out and 48 B back (channel)
  large result    CallFunction whose page function returns 1 MiB of text,
                  which crosses twice (the function's result, the method's);
                  floor: bench_pingpong with 48 B out and 2 MiB back
  large delivery  OnLoginMessage with a text of %d bytes (a login frame
                  holds at most 512 KiB), bursts of %d on a connection, time
                  per delivery; floor: bench_pingpong with 48 B out and the
                  text's size back
  login echo      a 32-byte login message sent with RequestLoginMsg to the
                  login server tool in echo mode; the page function that
                  hears the echo sends the next; batches of at least 100 ms;
                  floor: the same frame echoed by the same server to a bare
                  TCP client (bench_tcp_echo) plus one channel round trip
                  (bench_pingpong channel, 48 B)
  burst           the server sends 100,000 small messages at once (burst
                  mode) on each connection; the page counts them in its page
                  function, rate from the first delivery to the last; floors:
                  channel round trips a second (1e6 / bench_pingpong channel
                  48 B in us) and, since a delivery needs no reply, a one-way
                  stream of the same frames between two processes
                  (bench_stream), written as fast as the reader takes them
  key press       Date.now() in the page's keydown handler less time.time()
                  just before xdotool is started (its start is in the figure),
                  idle and while the server floods as fast as the page takes
                  the messages (flood mode, rate 0: a burst without end);
                  the page's count of messages must rise between presses
with everything on any cores and all on one core (taskset -c 0 for the
launcher, the login server and the floor tools; Xvfb and xdotool, the
desktop, stay unpinned). Prints min / median / max over the rounds (key
presses: over the presses) and the ratios of the medians, beside the target
of each.
Run: python3 bench/channel.py [build dir] [rounds]
The floor tools come from the build dir, or from this checkout's build/
when the build dir has none (an older build), which is then printed."""
import os
import statistics
import subprocess
import sys
import time

import launcher_bench

BIG_TEXT = 512000  # bytes: the largest round size a login frame takes
BIG_COUNT = 200
__doc__ = __doc__ % (BIG_TEXT, BIG_COUNT)

build = launcher_bench.build_dir()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
harness = launcher_bench.harness_for(build)
# The server (a tool, not what is measured) of this checkout, which has every mode.
LOGIN_SERVER = os.path.join(launcher_bench.ROOT, "build", "tools", "login_server", "login_server")
if not os.path.exists(LOGIN_SERVER):
    LOGIN_SERVER = os.path.join(build, "tools", "login_server", "login_server")
FLOORS = os.path.join(build, "bench")
if not os.path.exists(os.path.join(FLOORS, "bench_tcp_echo")):
    FLOORS = os.path.join(launcher_bench.ROOT, "build", "bench")
    print("floor tools from %s (the build dir has no bench_tcp_echo)" % FLOORS)
LARGE = 1 << 20
ECHO_TEXT = 32  # bytes; the page sends the same
BURST = 100000
PRESSES = max(rounds, 5)
TIMEOUT = 900  # a whole page phase on a loaded machine


def pinned(cmd, cpus):
    return (["taskset", "-c", cpus] if cpus else []) + cmd


def tool(cpus, name, *args):
    path = os.path.join(FLOORS, name)
    if not os.path.exists(path):  # a floor newer than the build dir
        path = os.path.join(launcher_bench.ROOT, "build", "bench", name)
    out = subprocess.check_output(pinned([path] + [str(a) for a in args], cpus), timeout=600)
    return [float(v) for v in out.decode().split()]


class LoginServer:
    def __init__(self, cpus, *args):
        self.proc = subprocess.Popen(pinned([LOGIN_SERVER, "--port", "0"] + list(args), cpus),
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def spread(values):
    return (min(values), statistics.median(values), max(values))


def timed_phases(display, cpus):
    """Large argument, login echo and bursts, in one launcher."""
    reports = harness.Reports()
    servers, launcher = [], None
    try:
        echo = LoginServer(cpus, "--mode", "echo")
        servers.append(echo)
        burst = LoginServer(cpus, "--mode", "burst", "--count", str(BURST))
        servers.append(burst)
        big = LoginServer(cpus, "--mode", "burst", "--count", str(BIG_COUNT), "--size", str(BIG_TEXT))
        servers.append(big)
        # Pinned from exec, so the web process inherits the placement.
        launcher = harness.Launcher(display, "channel", ("--rounds", str(rounds), "--echo-port", str(echo.port),
                                                         "--burst-port", str(burst.port), "--count", str(BURST),
                                                         "--big-port", str(big.port), "--big-count", str(BIG_COUNT)),
                                    reports, wrapper=pinned([], cpus) or None)
        harness.wait_for(lambda: reports.get("bench") or reports.get("error"), TIMEOUT, "the page's figures")
        if reports.get("error"):
            raise AssertionError("the page failed: %s" % reports.get("error")["value"])
        return {k: spread(v) for k, v in reports.get("bench")["value"].items()}
    finally:
        if launcher:
            launcher.close()
        reports.close()
        for server in servers:
            server.close()


def key_presses(display, cpus):
    """Latency of key presses in ms, idle and under a flood, and whether the
    page's message count rose across every press under the flood."""
    reports = harness.Reports()
    flood, launcher = None, None
    try:
        flood = LoginServer(cpus, "--mode", "flood", "--rate", "0")
        launcher = harness.Launcher(display, "channel", ("--rounds", str(rounds), "--flood-port", str(flood.port)),
                                    reports, wrapper=pinned([], cpus) or None)
        reports.wait("ready", TIMEOUT)
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "100", "100", "click", "1")
        launcher.xdotool("windowfocus", "--sync", win)

        def press(key):
            before = len(reports.all("key"))
            t = time.time()
            launcher.xdotool("key", key)
            harness.wait_for(lambda: len(reports.all("key")) > before, TIMEOUT, "the key " + key)
            got = reports.all("key")[before]
            if got["key"] != key:
                raise AssertionError("pressed %s, the page heard %s" % (key, got["key"]))
            time.sleep(0.05)  # spaced, so that presses do not queue behind each other
            return got["t"] - t * 1000, got["count"]

        press("a")  # warm up
        idle = [press("a")[0] for _ in range(PRESSES)]
        press("f")
        reports.wait("flooding", TIMEOUT)
        busy = [press("a") for _ in range(PRESSES)]
        _, after = press("z")  # the count after the last timed press
        counts = [c for _, c in busy] + [after]
        rising = all(a < b for a, b in zip(counts, counts[1:]))
        return idle, [ms for ms, _ in busy], rising, counts
    finally:
        if launcher:
            launcher.close()
        reports.close()
        if flood:
            flood.close()


def row(label, values, fmt="%10.1f"):
    return "  %-40s" % label + "".join(fmt % v for v in values)


def ratio(label, value, target=""):
    return "  %-40s%9.2fx" % (label, value) + ("   target " + target if target else "")


display = harness.Display()
try:
    for placement, cpus in (("any cores", None), ("one core", "0")):
        large_floor = {m: tool(cpus, "bench_pingpong", m, rounds, LARGE, 48) for m in ("channel", "block")}
        channel48 = tool(cpus, "bench_pingpong", "channel", rounds, 48)
        huge_floor = tool(cpus, "bench_pingpong", "channel", rounds, 16 * LARGE, 48)
        result_floor = tool(cpus, "bench_pingpong", "channel", rounds, 48, 2 * LARGE)
        delivery_floor = tool(cpus, "bench_pingpong", "channel", rounds, 48, BIG_TEXT)
        stream = tool(cpus, "bench_stream", rounds, BURST)
        server = LoginServer(cpus, "--mode", "echo")
        try:
            tcp = tool(cpus, "bench_tcp_echo", server.port, rounds, ECHO_TEXT)
        finally:
            server.close()
        page = timed_phases(display, cpus)
        idle, busy, rising, counts = key_presses(display, cpus)

        print("%s: %d rounds" % (placement, rounds))
        print("  %-40s%10s%10s%10s" % ("", "min", "median", "max"))
        print("  large argument, us per call")
        for m in ("channel", "block"):
            print(row("floor, 1 MiB out / 48 B back, " + m, large_floor[m]))
        print(row("call, RequestLoginMsg 1 MiB text", page["large"]))
        print(ratio("ratio / floor, channel", page["large"][1] / large_floor["channel"][1], "<= 3x"))
        print(ratio("ratio / floor, block", page["large"][1] / large_floor["block"][1]))
        print(row("floor, 16 MiB out / 48 B back, channel", huge_floor))
        print(row("call, RequestLoginMsg 16 MiB text", page["huge"]))
        print(ratio("ratio / floor, channel", page["huge"][1] / huge_floor[1], "<= 5x"))
        print("  large result, us per call")
        print(row("floor, 48 B out / 2 MiB back, channel", result_floor))
        print(row("call, CallFunction -> 1 MiB result", page["large_result"]))
        print(ratio("ratio / floor", page["large_result"][1] / result_floor[1], "<= 3x"))
        print("  large delivery, us per message")
        print(row("floor, 48 B out / %d B back, channel" % BIG_TEXT, delivery_floor))
        print(row("page, OnLoginMessage %d B" % BIG_TEXT, page["big_delivery"]))
        print(ratio("ratio / floor", page["big_delivery"][1] / delivery_floor[1], "<= 3x"))
        print("  login echo, us per round trip")
        floor = tuple(a + b for a, b in zip(tcp, channel48))
        print(row("floor, bare TCP echo %d B" % ECHO_TEXT, tcp))
        print(row("floor, channel round trip 48 B", channel48))
        print(row("floor, TCP echo + channel round trip", floor))
        print(row("page, RequestLoginMsg -> OnLoginMessage", page["echo"]))
        print(ratio("ratio / floor", page["echo"][1] / floor[1], "<= 1.5x"))
        print("  burst of %d messages, messages a second" % BURST)
        trips = tuple(1e6 / v for v in reversed(channel48))
        print(row("floor, channel round trips a second", trips, "%10.0f"))
        print(row("floor, one-way stream of the frames", stream, "%10.0f"))
        print(row("page, OnLoginMessage deliveries", page["burst"], "%10.0f"))
        print(ratio("ratio / round trips", page["burst"][1] / trips[1], ">= 0.7x"))
        print(ratio("ratio / one-way stream", page["burst"][1] / stream[1]))
        print("  key press, ms from xdotool's start to keydown, %d presses" % PRESSES)
        print(row("idle", spread(idle)))
        print(row("during a flood at full speed", spread(busy)))
        print("  target <= 20 ms during the flood; the page's message count "
              + ("rose from each press to the next" if rising else "did NOT rise from each press to the next"))
        print("  messages heard at each press (and one after): " + " ".join(str(c) for c in counts))
        print()
finally:
    display.close()
