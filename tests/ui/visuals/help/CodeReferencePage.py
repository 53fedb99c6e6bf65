#!/usr/bin/env python3
"""The code reference page, built here on its own from `qvtool keywords`, against the page the
help serves (`qvtool help page CodeReference.htm OUT`): byte for byte. Then the page's shape:
the first root entries, a dotted family's nesting, the placeholders in italics.

  CodeReferencePage.py QVTOOL SCRATCH_DIR
"""
import os
import subprocess
import sys

qvtool, scratch = sys.argv[1], sys.argv[2]
os.makedirs(scratch, exist_ok=True)
DQ = '"'

ESCAPES = {'"': '\\"', "\\": "\\\\", "&": "&amp;", "'": "&apos;", "<": "<i >", ">": "</i>"}


def escaped(text):
    out = "".join(ESCAPES.get(c, c) for c in text)
    # The reference's entries hold 1,024 bytes: a longer escaped text is shown as it stands.
    return text if len(out.encode()) > 1023 else out


class Node:
    def __init__(self, name, text, parent=None):
        self.name, self.text, self.parent, self.children = name, text, parent, []


def build(rows):
    root = Node("", "")
    current = root
    for keyword, display, usage, description, short, _ in rows:
        if not keyword:
            node = Node(display, "<b style='color:rgb(104, 133, 152);'><br/>" + display + "</b>", root)
            root.children.append(node)
            current = node
            continue
        parent = current
        while parent.parent is not None and not keyword.startswith(parent.name[:259]):
            parent = parent.parent
        text = ("<b>" + escaped(display) + "</b> - " + escaped(short) +
                "<table class='detail'><tr><td class='usage'><b><font color=#333333>usage:&nbsp;</font></b>" +
                escaped(usage) + "</td></tr><tr><td style='padding:5px;'>" + escaped(description) + "</table>")
        node = Node(keyword, text, parent)
        parent.children.append(node)
        current = node
    return root


def items(node):
    out = ""
    for child in node.children:
        if child.children:
            out += "<li><span class='caret'>" + child.text + "</span><ul class='nested'>" + items(child) + "</ul>"
        else:
            out += "<li class='keyword'>" + child.text
        out += "</li>"
    return out


STYLES = [
    "ul, #myUL { list-style-type: none; }",
    ".caret { cursor: pointer; -webkit-user-select: none; /* Safari 3.1+ */ -moz-user-select: none; /* Firefox 2+ */ "
    "-ms-user-select: none; /* IE 10+ */ user-select: none; } ",
    ".caret::before { content: " + DQ + "\\25B6" + DQ +
    "; font-size:10.0pt; color: white; display: inline-block; margin-right: 6px; } ",
    ".caret-down::before { -ms-transform: rotate(90deg); /* IE 9 */ -webkit-transform: rotate(90deg); /* Safari */ "
    "transform: rotate(90deg); } ",
    ".nested { display: none; padding-left:5px; } ",
    ".active { display: block; } ",
    "a.tb { color: #D6DEE4; text-decoration: underline; }",
    "a.inactive { color: #344754; text-decoration: none; }",
    "a.nolink { color: #D6DEE4; text-decoration: none; }",
    "a.faded, span.faded, p.faded { color: #989878; text-decoration: none; }",
    "td.section { border-top: solid #989878 1; }",
    "a.content { color: #4E6B7E; text-decoration: none; font-weight: bold; }",
    "p, td.a { text-autospace: none; font-size: 9pt; font-family: 'Arial'; font-weight: 400; }",
    "ul { padding-left:0px; margin-top:5px; margin-bottom:5px; }",
    "li { padding-left:10px; padding-top: 2px; margin-bottom:2px; font-size:10.0pt; font-family:Arial; }",
    "li.keyword { cursor: pointer; -webkit-user-select: none; /* Safari 3.1+ */ -moz-user-select: none; /* Firefox 2+ */ "
    "-ms-user-select: none; /* IE 10+ */ user-select: none; padding-left: 10px; padding-top: 2px; margin-bottom: 2px; "
    "font-size: 10.0pt; font-family: Arial; }",
    "b { color:white; }",
    ".detail { margin-top: 5px; margin-bottom:5px; padding-left: 0px; width: 100%; display:none; background-color: "
    "rgb(52, 65, 75); color: white; font-size: 10.0pt; font-family: Arial; border-radius: 5px 5px 5px 5px; "
    "border-spacing: 0px; }",
    ".usage { background-color:grey; border-radius: 5px 5px 5px 5px; padding-left:5px; }",
    ".nodetail { display:block; }",
]
CARET_SCRIPT = ("var toggler = document.querySelectorAll(" + DQ + ".caret" + DQ +
                ");var i;for (i = 0; i < toggler.length; i++) { toggler[i].addEventListener(" + DQ + "click" + DQ +
                ", function() { this.parentElement.querySelector(" + DQ + ".nested" + DQ + ").classList.toggle(" +
                DQ + "active" + DQ + "); this.parentElement.querySelector('.detail').classList.toggle('nodetail'); "
                "this.classList.toggle(" + DQ + "caret-down" + DQ + "); }); }")
KEYWORD_SCRIPT = ("toggler = document.querySelectorAll('.keyword'); for (i = 0; i < toggler.length; i++) { "
                  "toggler[i].addEventListener('click', function() { "
                  "this.querySelector('.detail').classList.toggle('nodetail'); }); }")
META = "<meta http-equiv=" + DQ + "X-UA-Compatible" + DQ + " content=" + DQ + "IE=edge" + DQ + ">"
assert len(META) == 53 and len(STYLES[2]) == 111 and len(CARET_SCRIPT) == 333


def page(rows):
    return ("<!DOCTYPE html><html><head>" + META + "<style>" + "".join(STYLES) + "</style></head>" +
            "<body leftmargin=7 topmargin=7 style='color: rgb(176, 176, 176); background-color: rgb(32, 38, 44); "
            "text-align: justify;'>" +
            "<table style='margin: -7.5px 0pt 10px -7.5px; padding-top: 0px; padding-left: 6px; color: black; "
            "background-color: rgb(104, 133, 152); font-family: Arial; font-weight: bold; font-size: 10pt;' "
            "cellspacing=0 height=19 width=326><tr><td>Code Reference</td></tr></table>" +
            "<p style='margin-top:0px; margin-bottom:5px;font-size:10.0pt;font-family:Arial;'><i>(click an entry for "
            "further detail)</i>" +
            "<ul id='myUL' style='margin-left:-10px;'>" + items(build(rows)) + "</ul>" +
            "<script>" + CARET_SCRIPT + KEYWORD_SCRIPT + "</script>" + "</p>" + "</body>" + "</html>")


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


listing = subprocess.run([qvtool, "keywords"], check=True, capture_output=True).stdout.decode()
rows = [line.split("\t") for line in listing.split("\n") if line]
check(len(rows) == 217, f"{len(rows)} keyword rows, expected 217")
served_path = os.path.join(scratch, "CodeReference.htm")
if os.path.exists(served_path):
    os.remove(served_path)
subprocess.run([qvtool, "help", "page", "CodeReference.htm", served_path], check=True)
with open(served_path, "rb") as f:
    served = f.read()
expected = page(rows).encode()
if served != expected:
    at = next((i for i in range(min(len(served), len(expected))) if served[i] != expected[i]),
              min(len(served), len(expected)))
    failures.append(f"the served page differs from the built one at byte {at} of {len(expected)}: "
                    f"served {served[at - 40:at + 40]!r}, built {expected[at - 40:at + 40]!r}")

# The page's shape, on the tree built here (the same as the served page once they are equal).
root = build(rows)
names = [c.name for c in root.children[:3]]
check(names == ["Basic Code Syntax", "?", "="], f"first root entries {names}")
check(all(not c.children for c in root.children[:3]), "the first root entries are leaves")


def find(node, name):
    for child in node.children:
        if child.name == name:
            return child
        found = find(child, name)
        if found:
            return found
    return None


synth = find(root, "synth")
filter_node = find(root, "synth.filter")
check(synth is not None and filter_node is not None and filter_node.parent is synth,
      "synth.filter hangs under synth, not under synth.filter2")
conditional = find(root, "?")
check(conditional is not None and "&lt;" not in conditional.text and
      conditional.text.count("<i >") == 3 and conditional.text.count("</i>") == 3,
      "the conditional's usage shows its three placeholders in italics")
check(b"<li class='keyword'><b>?</b>" in served, "the conditional is a keyword item with no caret")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
