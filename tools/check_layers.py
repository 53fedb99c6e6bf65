#!/usr/bin/env python3
"""Checks that the code's layers depend only downwards, and that only the platform reaches the system.

  check_layers.py [--root DIR]      every #include line of engine/, platform/, ui/ and host/
  check_layers.py --build DIR       every test program's and layer library's link line (build.ninja)

A file belongs to the layer of the longest folder (or single header) in LAYERS that holds it. An
include is accepted when it stays in the file's layer or reaches a layer the table lists for it.
The system's own headers (<X11/...>, <unistd.h>, <fcntl.h>, <dlfcn.h>, <dirent.h>, <poll.h>,
<pthread.h>, <signal.h>, <spawn.h>, <sys/...>) are accepted in platform/ and host/ only (tools/
is not checked): engine/ and ui/ call the platform's interfaces instead. Any other edge is printed
as "file:line: ..." and the check fails. docs/architecture.md explains the layers; a new folder
joins by a line here.
"""

import argparse
import os
import re
import sys

# (layer, folders or single headers that belong to it), from the bottom.
LAYERS = [
    ("platform", ["platform/"]),
    # The drawing interfaces: headers only, so the engine may draw without a user interface.
    ("draw-interface", ["engine/draw/"]),
    ("support", ["engine/support/"]),
    ("io", ["engine/io/"]),
    ("cells", ["engine/cells/"]),
    ("instruments", ["engine/instruments/"]),
    ("model", ["engine/model/"]),
    ("formula", ["engine/formula/"]),
    ("sound", ["engine/sound/"]),
    ("core", ["engine/core/"]),
    ("toolkit", ["ui/toolkit/"]),
    # The 3-D scenes over the toolkit's drawing interfaces and the GL device.
    ("visuals", ["ui/visuals/"]),
    ("views", ["ui/panels/", "ui/pattern/", "ui/score/", "ui/visuals/vision/", "ui/visuals/help/"]),
    ("shell", ["ui/shell/"]),
    ("host", ["host/"]),
]

_ENGINE = ["support", "io", "cells", "instruments", "model", "formula", "sound", "core"]

# What each layer may include besides itself.
ALLOWED = {
    "platform": [],
    "draw-interface": ["platform"],
    "support": ["platform"],
    "io": ["platform", "support"],
    "cells": ["platform", "support", "io"],
    "instruments": ["platform", "support", "io", "cells"],
    "model": ["platform", "support", "io", "cells", "instruments"],
    "formula": ["platform", "draw-interface", "support", "io", "cells", "instruments", "model"],
    "sound": ["platform", "draw-interface", "support", "io", "cells", "instruments", "model", "formula"],
    "core": ["platform", "draw-interface"] + _ENGINE[:-1],
    "toolkit": ["platform", "draw-interface"],
    "visuals": ["platform", "draw-interface", "toolkit"],
    "views": ["platform", "draw-interface", "toolkit", "visuals"] + _ENGINE,
    "shell": ["platform", "draw-interface", "toolkit", "visuals", "views"] + _ENGINE,
    "host": ["platform", "draw-interface", "toolkit", "visuals", "views", "shell"] + _ENGINE,
}

CHECKED = ["engine", "platform", "ui", "host"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')

# The system's headers (windows, descriptors, processes, threads, loaders) and the layers that
# may include them: every other layer reaches the system through the platform's interfaces.
SYSTEM_FOLDERS = ("X11/", "sys/")
SYSTEM_HEADERS = {"unistd.h", "fcntl.h", "dlfcn.h", "dirent.h", "poll.h", "pthread.h", "signal.h", "spawn.h"}
SYSTEM_LAYERS = {"platform", "host"}


def is_system_header(name):
    return name.startswith(SYSTEM_FOLDERS) or name in SYSTEM_HEADERS


def layer_of(path):
    """The layer of a path relative to the project folder, or None outside every layer."""
    best, best_len = None, -1
    for name, members in LAYERS:
        for member in members:
            if member.endswith("/"):
                hit = path.startswith(member)
            else:
                hit = path == member
            if hit and len(member) > best_len:
                best, best_len = name, len(member)
    return best


def may_include(source, target):
    return source == target or target in ALLOWED.get(source, [])


def check_includes(root):
    """Answers the list of offending edges as printable lines."""
    problems = []
    for top in CHECKED:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                relative = os.path.relpath(full, root).replace(os.sep, "/")
                source = layer_of(relative)
                if source is None:
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        system = SYSTEM_INCLUDE.match(line)
                        if system and is_system_header(system.group(1)) and source not in SYSTEM_LAYERS:
                            problems.append(f"{relative}:{number}: layer '{source}' may not include the system "
                                            f"header <{system.group(1)}> (platform/ calls the system)")
                            continue
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = match.group(1)
                        # A path beside the file (rare here) counts as that file's folder's.
                        beside = os.path.normpath(os.path.join(os.path.dirname(relative), included))
                        if not included.split("/")[0] in CHECKED and os.path.exists(os.path.join(root, beside)):
                            included = beside.replace(os.sep, "/")
                        target = layer_of(included)
                        if target is None:
                            continue  # outside the code's layers (generated or third-party)
                        if not may_include(source, target):
                            problems.append(f"{relative}:{number}: layer '{source}' may not include "
                                            f"'{included}' of layer '{target}'")
    return problems


# ---- Link lines.

def library_layers(ninja_text):
    """Maps each static library file named in build.ninja (libqv_x.a) to the layer of its folder."""
    layers = {}
    for match in re.finditer(r"^build ((?:\S+/)?lib(qv_\w+)\.a):", ninja_text, re.M):
        folder = os.path.dirname(match.group(1))
        layers[os.path.basename(match.group(1))] = layer_of(folder + "/") if folder else None
    return layers


def check_links(build):
    """Every layer library and test program links only its layer and the layers below it."""
    path = os.path.join(build, "build.ninja")
    if not os.path.exists(path):
        print(f"check_layers: no {path} (the link check reads the Ninja build)", file=sys.stderr)
        return None
    text = open(path, encoding="utf-8").read()
    libraries = library_layers(text)
    problems = []
    checked = 0
    # A link statement: "build <outputs> [| <more outputs>]: <rule> <inputs> [|| <order-only>]"
    # followed by indented variables (LINK_LIBRARIES for programs).
    for match in re.finditer(r"^build ([^\n:]+): (\S*LINKER\S*) ([^\n]*)\n((?:  [^\n]*\n)*)", text, re.M):
        output, inputs, variables = match.group(1).split()[0], match.group(3).split(), match.group(4)
        objects = [i for i in inputs if i.endswith(".o")]
        # The folder its own code sits in: tests/engine/model/... stands for engine/model.
        origin = None
        for o in objects:
            m = re.match(r"(?:tests/)?(.*?)/CMakeFiles/", o)
            if m:
                origin = m.group(1)
                break
        if origin is None:
            continue
        owner = layer_of(origin + "/")
        if owner is None:
            continue  # support programs, the plug-in test: above every layer
        linked = re.findall(r"lib(qv_\w+)\.a", " ".join(inputs) + " " + variables)
        checked += 1
        for library in sorted(set(linked)):
            target = libraries.get(f"lib{library}.a")
            if target is not None and not may_include(owner, target):
                problems.append(f"{output}: layer '{owner}' links {library} of layer '{target}'")
    if checked == 0:
        problems.append(f"{path}: no link line of a layer found")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--build", help="check the link lines of this Ninja build folder instead")
    args = parser.parse_args()
    if args.build:
        problems = check_links(args.build)
        if problems is None:
            return 2
    else:
        problems = check_includes(os.path.abspath(args.root))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
