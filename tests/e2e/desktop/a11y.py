#!/usr/bin/python3
"""Drives a running client through its accessibility tree (AT-SPI over D-Bus), the way a screen
reader or a voice-control tool reaches an application: by what it shows and names, never by
private hooks. Qt publishes the tree when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is set.

Usage: a11y.py COMMAND PID [ARGS...]
  wait PID PATTERN [ROLE]       until a showing object's name, description or text matches PATTERN
  gone PID PATTERN [ROLE]       until no showing object matches PATTERN
  press PID PATTERN [ROLE]      performs the object's first action (press, toggle, click)
  click PID PATTERN [ROLE]      a left click of the pointer on the object's centre (xdotool)
  type PID PATTERN TEXT         focuses the object and types TEXT on the keyboard (xdotool)
  text PID PATTERN [ROLE]       prints the matching object's text
  state PID PATTERN STATE       until the object has STATE (e.g. checked, enabled, selected)
  dump PID                      prints the showing tree (for writing and debugging scenarios)
PATTERN is a Python regular expression searched in the name, the description and the text.
ROLE is an AT-SPI role name such as "push button", "check box", "list item", "menu item".
The time limit of waiting commands is A11Y_TIMEOUT seconds (default 30). Exit 0 on success,
1 when the object never appeared (or never went), 2 on a usage error.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi

TIMEOUT = float(os.environ.get("A11Y_TIMEOUT", "30"))


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def text_of(acc):
    try:
        text = acc.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(acc, depth=0):
    """The showing objects below `acc`, depth first. Hidden pages and closed popups are skipped."""
    if depth > 60:
        return
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(min(count, 2000)):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        # A top-level window is "showing" while mapped; other objects inherit that.
        if not showing(child) and child.getRoleName() not in ("application",):
            continue
        yield child, depth
        yield from walk(child, depth + 1)


def describe(acc):
    parts = []
    for value in (acc.name, acc.description, text_of(acc)):
        if value and value not in parts:
            parts.append(value)
    return parts


def matches(acc, pattern, role):
    if role and acc.getRoleName() != role:
        return False
    return any(pattern.search(value) for value in describe(acc))


def find(pid, pattern, role=None):
    app = application(pid)
    if app is None:
        return None
    try:
        app.clear_cache()
    except Exception:
        pass
    for acc, _ in walk(app):
        if matches(acc, pattern, role):
            return acc
    return None


def poll(condition):
    end = time.monotonic() + TIMEOUT
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= end:
            return None
        time.sleep(0.2)


def centre(acc):
    extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, pid = argv[1], int(argv[2])
    args = argv[3:]

    if command == "dump":
        app = application(pid)
        if app is None:
            print("no such application")
            return 1
        for acc, depth in walk(app):
            state = acc.getState()
            flags = [n for n, s in (("checked", pyatspi.STATE_CHECKED), ("focused", pyatspi.STATE_FOCUSED),
                                    ("selected", pyatspi.STATE_SELECTED), ("disabled", None))
                     if (s is not None and state.contains(s))
                     or (s is None and not state.contains(pyatspi.STATE_ENABLED))]
            try:
                action = acc.queryAction()
                actions = [action.getName(i) for i in range(action.nActions)]
            except NotImplementedError:
                actions = []
            print("  " * depth + f"[{acc.getRoleName()}] " + " | ".join(repr(v) for v in describe(acc))
                  + (f" ({', '.join(flags)})" if flags else "") + (f" {actions}" if actions else ""))
        return 0

    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    pattern = re.compile(args[0])

    if command == "wait":
        role = args[1] if len(args) > 1 else None
        return 0 if poll(lambda: find(pid, pattern, role)) else 1
    if command == "gone":
        role = args[1] if len(args) > 1 else None
        return 0 if poll(lambda: find(pid, pattern, role) is None) else 1
    if command == "text":
        role = args[1] if len(args) > 1 else None
        acc = poll(lambda: find(pid, pattern, role))
        if not acc:
            return 1
        print(text_of(acc) or acc.name)
        return 0
    if command == "state":
        if len(args) < 2:
            return 2
        wanted = getattr(pyatspi, "STATE_" + args[1].upper())

        def has_state():
            acc = find(pid, pattern)
            return acc is not None and acc.getState().contains(wanted)

        return 0 if poll(has_state) else 1
    if command == "press":
        role = args[1] if len(args) > 1 else None

        def enabled():
            acc = find(pid, pattern, role)
            return acc if acc is not None and acc.getState().contains(pyatspi.STATE_ENABLED) else None

        acc = poll(enabled)
        if not acc:
            return 1
        action = acc.queryAction()
        if action.nActions < 1:
            print(f"{args[0]!r} has no action", file=sys.stderr)
            return 1
        action.doAction(0)
        return 0
    if command == "click":
        role = args[1] if len(args) > 1 else None
        acc = poll(lambda: find(pid, pattern, role))
        if not acc:
            return 1
        x, y = centre(acc)
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("click", "1")
        return 0
    if command == "type":
        if len(args) < 2:
            return 2
        acc = poll(lambda: find(pid, pattern, "text") or find(pid, pattern, "password text"))
        if not acc:
            return 1
        # The pointer's click gives the field the focus, as a user's would; what it held is
        # selected and typed over.
        x, y = centre(acc)
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("click", "1")
        for _ in range(15):
            if acc.getState().contains(pyatspi.STATE_FOCUSED):
                break
            time.sleep(0.2)
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", args[1])
        return 0
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
