#!/usr/bin/env python3
"""`qvtool help menu` and `qvtool help page`: every archive the Help menu names is a TUTORIAL
resource that loads; the keys pages hold the default keyboard scheme's shortcuts; a page that
cannot be written, or a name that is no page, fails with exit 1 and leaves no file.

  QvtoolHelp.py QVTOOL SCRATCH_DIR
"""
import html
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

qvtool, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


# The menu: 14 top-level entries; every entry with data loads, and only ids 9, 10 and 12 carry one.
menu = subprocess.run([qvtool, "help", "menu"], capture_output=True, text=True)
check(menu.returncode == 0, f"help menu exits {menu.returncode}: {menu.stderr}")
rows = [line.split("\t") for line in menu.stdout.splitlines()]
check(sum(1 for r in rows if r[0] == "0") == 14, "the menu's top level does not have 14 entries")
archives = [r for r in rows if len(r) == 5]
check(len(archives) == 100, f"{len(archives)} archives in the menu, expected 100")
for depth, entry_id, caption, data, state in archives:
    # Tutorials whose caption ends in "*" come with a clip and its detections; no other archive does.
    check(state == ("loads with video" if caption.endswith("*") else "loads"), f"{data} ({caption}): {state}")
    check(entry_id in ("9", "10", "12"), f"{data} has id {entry_id}")
    check(data.endswith(".zip") or data.endswith(".zq"), f"{data} is neither .zip nor .zq")
check(all(len(r) == 4 and r[3] == "" for r in rows if len(r) != 5), "an entry without an archive carries data")

# The keys pages hold exactly the default scheme's shortcuts: the pattern editor's on one page,
# the rest on the other.
scheme = ET.fromstring(subprocess.run([qvtool, "scheme", "default"], check=True, capture_output=True)
                       .stdout.decode("latin-1"))
expected = {"Keys_PE_1.htm": set(), "Keys_FE_1.htm": set()}
for key in scheme.iter("key"):
    command = key.get("command")
    shortcut = key.get("shortcut") + (" (twice)" if key.get("repeat") else "")
    expected["Keys_PE_1.htm" if command.startswith("PatternEditor.") else "Keys_FE_1.htm"].add((command, shortcut))
ROW = re.compile(r'<tr data-command="([^"]*)"><td class="key">([^<]*)</td>')
for name, pairs in expected.items():
    served = os.path.join(scratch, name)
    subprocess.run([qvtool, "help", "page", name, served], check=True)
    with open(served, encoding="utf-8") as f:
        text = f.read()
    shown = set()
    for command, keys in ROW.findall(text):
        for k in keys.split(", "):
            shown.add((html.unescape(command), html.unescape(k)))
    check(shown == pairs, f"{name}: missing {sorted(pairs - shown)[:5]}, extra {sorted(shown - pairs)[:5]}")

# Failures: exit 1 and no file; usage errors exit 2.
folder = os.path.join(scratch, "a-folder")
os.makedirs(folder)
cases = [
    (["page", "Welcome.htm", os.path.join(scratch, "missing", "Welcome.htm")], 1, "a path in no folder"),
    (["page", "Welcome.htm", folder], 1, "a path that is a folder"),
    (["page", "Nothing.htm", os.path.join(scratch, "Nothing.htm")], 1, "a name that is no page"),
    (["page", "../Welcome.htm", os.path.join(scratch, "parent.htm")], 1, "a name with a folder"),
    (["page", "Welcome.htm"], 2, "no output path"),
    (["menu", "extra"], 2, "an extra argument"),
]
for args, code, what in cases:
    run = subprocess.run([qvtool, "help"] + args, capture_output=True, text=True)
    check(run.returncode == code, f"{what}: exit {run.returncode}, expected {code}")
    if code == 1:
        check("ERROR: " in run.stderr, f"{what}: no ERROR line")
check(sorted(os.listdir(scratch)) == sorted(["a-folder", "Keys_PE_1.htm", "Keys_FE_1.htm"]),
      f"files left behind: {sorted(os.listdir(scratch))}")
check(os.path.isdir(folder) and not os.listdir(folder), "the folder was written into or replaced")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
