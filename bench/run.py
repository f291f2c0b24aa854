"""Page-host calls beside their floors, in one run: page -> host calls, and a
call whose handler invokes a page function (two round trips), timed by the
page in batches of at least 100 ms, beside three bare ping-pongs between two
processes over a UNIX socket (bench_pingpong) that differ in how each end
waits:
  block    both ends block in read()
  channel  waits as the page channel does: the caller spins up to 60 us, then
           blocks in poll(); the answering end blocks in poll()
  spin     both ends spin
  await    waits as the channel does inside a page run: the caller tries
           for 60 us, the answering end for 30 us, then each blocks in
           poll(); a try spins on a second CPU, and yields on one CPU
with the processes on any cores and all on one core (where nothing spins:
a spinner cannot be answered while it holds the only CPU; there the
channel and the await floor yield instead).
Prints min / median / max over the rounds (one round: one batch of at least
100 ms) and the ratio of each call's median to each floor's.
Run: python3 bench/run.py [build dir] [rounds]"""
import os
import statistics
import subprocess
import sys

import launcher_bench

build = launcher_bench.build_dir()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
harness = launcher_bench.harness_for(build)

FLOORS = ("block", "channel", "spin", "await")
# Page measure, its label, and how many round trips of a floor it makes.
CALLS = (("call_text_result", "call, text result", 1),
         ("call_text_arg", "call, text argument", 1),
         ("call_and_invoke_100b", "call + invoke 100 B", 2))


def floor(mode, cpus):
    cmd = [os.path.join(build, "bench", "bench_pingpong"), mode, str(rounds), "48"]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    return [float(v) for v in subprocess.check_output(cmd).decode().split()]


def page(cpus):
    display = harness.Display()
    reports = harness.Reports()
    try:
        # Pinned from exec, so the web process inherits the placement.
        l = harness.Launcher(display, "calls", ("--rounds", str(rounds)), reports,
                             wrapper=["taskset", "-c", cpus] if cpus else None)
        r = reports.wait("bench", 600)
        l.close()
        return {k: (min(v), statistics.median(v), max(v)) for k, v in r.items()}
    finally:
        reports.close()
        display.close()


def row(label, spread):
    return "  %-22s %9.1f %9.1f %9.1f" % ((label,) + tuple(spread))


for placement, cpus in (("any cores", None), ("one core", "0")):
    floors = {m: floor(m, cpus) for m in FLOORS}
    calls = page(cpus)
    print("%s: microseconds per round trip (floors) or call, %d rounds" % (placement, rounds))
    print("  %-22s %9s %9s %9s" % ("", "min", "median", "max"))
    for m in FLOORS:
        print(row("floor, " + m, floors[m]))
    for key, label, _ in CALLS:
        print(row(label, calls[key]))
    print("  ratio of medians      " + "".join("%11s" % ("/ " + m) for m in FLOORS))
    for key, label, trips in CALLS:
        print("  %-22s" % label + "".join("%10.2fx" % (calls[key][1] / (trips * floors[m][1])) for m in FLOORS))
    print()
