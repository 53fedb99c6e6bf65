#!/usr/bin/env python3
"""Makes the keys pages from the default keyboard scheme (`qvtool scheme default` on stdin).

  qvtool scheme default | make_keys_pages.py OUTDIR

Keys_PE_1.htm lists the pattern editor's shortcuts, Keys_FE_1.htm those that work everywhere
(the code editors included), each command once with all its keys, in the scheme's order. The
pages are kept in resources/help/pages; a test makes them again and compares, so a changed
default scheme shows up as a failing test until the pages are made anew.
"""
import html
import re
import sys
import xml.etree.ElementTree as ET

PAGE_HEAD = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
<link rel="stylesheet" href="qvhelp:include.css"><script src="qvhelp:include.js"></script></head>
<body><h1>{title}<span class="toolbar"><button onclick="closeHelp()" title="Hide Help">&#x2715;</button></span></h1>
"""


def caption(command):
    """The last part of a command's path, its words parted: "PlayPatternFromCursor" -> "Play Pattern From Cursor"."""
    last = command.rsplit(".", 1)[-1]
    if ".NoteEntry." in command:
        return "Note " + last
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", " ", last)


def page(title, intro, bindings):
    out = PAGE_HEAD.format(title=html.escape(title))
    out += "<p>" + html.escape(intro) + "</p>\n<table class=\"keys\">\n"
    for command, keys in bindings:
        out += ("<tr><td class=\"key\">" + html.escape(", ".join(keys)) + "</td><td>" +
                html.escape(caption(command)) + "</td></tr>\n")
    return out + "</table>\n</body></html>\n"


def main():
    folder = sys.argv[1]
    # The scheme writes its key names as single bytes (the acute accent key is byte 0xB4).
    scheme = ET.fromstring(sys.stdin.buffer.read().decode("latin-1"))
    groups = {"pattern": [], "global": []}
    seen = {}
    for key in scheme.iter("key"):
        command, shortcut = key.get("command"), key.get("shortcut")
        if key.get("repeat"):
            shortcut += " (twice)"
        if command not in seen:
            seen[command] = []
            group = "pattern" if command.startswith("PatternEditor.") else "global"
            groups[group].append((command, seen[command]))
        seen[command].append(shortcut)
    pages = {
        "Keys_PE_1.htm": page("Pattern Editor Keys", "The pattern editor's keys in the default scheme.",
                              groups["pattern"]),
        "Keys_FE_1.htm": page("Keys Everywhere", "Keys that work in every view, the code editors included, "
                              "in the default scheme.", groups["global"]),
    }
    for name, text in pages.items():
        with open(f"{folder}/{name}", "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
