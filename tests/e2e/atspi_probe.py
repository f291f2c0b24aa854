"""Runs inside a private D-Bus session (dbus-run-session) with Debian's
python3 and pyatspi: starts the launcher given on the command line, waits
until its page is in the accessibility tree, and prints the tree as JSON
lines [depth, role, name, text]; then walks the page's tab stops with Tab
(xdotool) and prints each focused node as ["tab", role, name, text], once
round, then the nodes Shift+Tab goes back to, past the first stop, as
["back", ...]."""
import json
import subprocess
import sys
import time

import pyatspi


def walk(acc, depth, out):
    try:
        out.append([depth] + describe(acc))
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), depth + 1, out)
    except Exception as e:  # a node that went away while walked
        out.append([depth, "gone", str(e), ""])
    return out


def focused(acc):
    """The innermost focused node (the view holding the page is focused too)."""
    try:
        for i in range(acc.childCount):
            hit = focused(acc.getChildAtIndex(i))
            if hit is not None:
                return hit
        if acc.getState().contains(pyatspi.STATE_FOCUSED) and acc.getRoleName() not in ("frame", "window"):
            return acc
    except Exception:  # a node that went away while walked
        pass
    return None


def describe(acc):
    text = ""
    try:
        t = acc.queryText()
        text = t.getText(0, t.characterCount)
    except NotImplementedError:
        pass
    return [acc.getRoleName(), acc.name or "", text]


def tab_stops(app, pid):
    """The nodes Tab visits, from the first stop until it comes round again."""
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                         text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", win], check=True)
    def now(before):
        # The focus once it is not `before` any more (nothing focused at all:
        # ["nothing", "", ""] after a while).
        end = time.monotonic() + 5
        while time.monotonic() < end:
            hit = focused(app)
            node = describe(hit) if hit is not None else None
            if node is not None and node != before:
                return node
            time.sleep(0.05)
        return ["nothing", "", ""]

    seen = [now(None)]  # where the page put the focus
    for _ in range(60):
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        node = now(seen[-1])
        if node == seen[0]:
            # And back: Shift+Tab from there, past the first stop round to the last.
            back = []
            for _ in range(len(seen) // 2 + 1):
                subprocess.run(["xdotool", "key", "shift+Tab"], check=True)
                back.append(now(back[-1] if back else seen[0]))
            return seen, back
        seen.append(node)
    raise RuntimeError("Tab never came round: %s" % seen)


def main():
    launcher = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 60
        while time.monotonic() < end:
            desk = pyatspi.Registry.getDesktop(0)
            for i in range(desk.childCount):
                app = desk.getChildAtIndex(i)
                if app is None or app.name != "zumra-launcher":
                    continue
                tree = walk(app, 0, [])
                # The page has run its start-up: the update state has its text.
                if any(role == "status bar" and "\u2026" not in text and text for _, role, _, text in tree):
                    for node in tree:
                        print(json.dumps(node))
                    stops, back = tab_stops(app, launcher.pid)
                    for node in stops:
                        print(json.dumps(["tab"] + node))
                    for node in back:
                        print(json.dumps(["back"] + node))
                    return 0
            time.sleep(0.2)
        return 1
    finally:
        launcher.kill()
        launcher.wait()


if __name__ == "__main__":
    sys.exit(main())
