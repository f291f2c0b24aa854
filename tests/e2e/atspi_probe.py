"""Runs inside a private D-Bus session (dbus-run-session) with Debian's
python3 and pyatspi: starts the launcher given on the command line, waits
until its page is in the accessibility tree, and prints the tree as JSON
lines [depth, role, name, text]."""
import json
import subprocess
import sys
import time

import pyatspi


def walk(acc, depth, out):
    try:
        text = ""
        try:
            t = acc.queryText()
            text = t.getText(0, t.characterCount)
        except NotImplementedError:
            pass
        out.append([depth, acc.getRoleName(), acc.name or "", text])
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), depth + 1, out)
    except Exception as e:  # a node that went away while walked
        out.append([depth, "gone", str(e), ""])
    return out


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
                    return 0
            time.sleep(0.2)
        return 1
    finally:
        launcher.kill()
        launcher.wait()


if __name__ == "__main__":
    sys.exit(main())
