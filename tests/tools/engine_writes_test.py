#!/usr/bin/env python3
"""The editor, the desktop program and qvtool change the engine only through its named
operations: no code under ui/, host/ or tools/ assigns to a field it reaches through an engine, nor
holds a writable reference to one. Reading stays allowed, and so does the song document itself
(`Module& song = *engine.module`), which the editor edits cell by cell.

What counts as an engine: a call of `engine()` (the editor's and the panels' way to it), a call
of `preferences()` (the editor's view of the preferences the engine keeps: they change through
the engine's setters), every name declared as an `Engine`, `Engine&` or `Engine*` or holding one
in a smart pointer, and every alias of one of these or of a path from one
(`auto& t = e.transport();`, `Foo* f = &engine().x;`), but not an alias of the song. A path goes
through fields, subscripts and accessor calls (`e.transport().mode`). A write is an assignment,
an increment or decrement, a container's or atomic's mutating call, or a non-const reference
bound to a field."""

import os
import re
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FOLDERS = ("ui", "host", "tools")

# Writes still made outside the engine's operations, each to become one. (file, the statement as
# written, stripped)
KNOWN = set()

MUTATORS = ("clear", "assign", "append", "push_back", "emplace_back", "insert", "erase", "resize", "reset",
            "swap", "store", "exchange", "fetch_add", "fetch_sub", "fill")

# A field path after an engine: one or more members (a member may be an accessor called without
# arguments), each with any subscripts.
SEGMENT = r"(?:\.|->)\s*[A-Za-z_]\w*(?:\s*\(\s*\))?(?:\s*\[[^\]\n]*\])*"
SUBSCRIPT = r"\s*\[[^\]\n]*\]"
ASSIGN = r"\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)"


def strip(text):
    """The source with comments and the insides of literals blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)

    def blank(match):
        s = match.group(0)
        if s.startswith(("//", "/*")):
            return re.sub(r"[^\n]", " ", s)
        return s[0] + " " * (len(s) - 2) + s[-1]

    return pattern.sub(blank, text)


def alternation(names):
    alternatives = [r"\b(?:[A-Za-z_]\w*\s*(?:\.|->)\s*)?(?:engine|preferences)\s*\(\s*\)"]
    alternatives += [r"\b" + re.escape(n) + r"\b(?!\s*\()" for n in sorted(names)]
    return "(?:" + "|".join(alternatives) + ")"


def roots(code):
    """The engines of one source text as one pattern: the calls, the names declared as engines,
    and, until no more turn up, the writable aliases of an engine or of a path from one (the
    song's aliases excepted)."""
    names = set(re.findall(r"\bEngine\s*[&*]\s*([A-Za-z_]\w*)", code))
    # An engine object, or one a smart pointer owns (`auto e = std::make_unique<Engine>(...)`).
    names |= set(re.findall(r"\bEngine\s+([A-Za-z_]\w*)\s*[;({]", code))
    names |= set(re.findall(r"_ptr\s*<\s*(?:TQ::)?Engine\s*>\s*([A-Za-z_]\w*)", code))
    names |= set(re.findall(r"\b([A-Za-z_]\w*)\s*=\s*std::make_(?:unique|shared)\s*<\s*(?:TQ::)?Engine\s*>", code))
    while True:
        root = alternation(names)
        alias = re.compile(r"(?<![\w:])(?<!const )(?:[A-Za-z_][\w:<>]*)\s*[&*]\s*([A-Za-z_]\w*)\s*=\s*[&*]?\s*(" +
                           root + r"(?:" + SEGMENT + r"|" + SUBSCRIPT + r")*)\s*;")
        song = re.compile(root + r"\s*(?:\.|->)\s*module")
        found = {m.group(1) for m in alias.finditer(code) if not song.fullmatch(m.group(2).strip())}
        if found <= names:
            return root
        names |= found


def writes(text):
    """(line number, line) of each write through an engine in one source text."""
    code = strip(text)
    root = roots(code)
    # `(*e.slots)[0].x`: a dereferenced field, then more of the path; `t[0]` through an alias.
    path = r"(?:\(\s*\*\s*" + root + r"(?:" + SEGMENT + r")+\s*\)(?:\s*\[[^\]\n]*\])*(?:" + SEGMENT + r")*" + \
           r"|" + root + r"(?:" + SEGMENT + r"|" + SUBSCRIPT + r")+)"
    found = []
    checks = [
        path + ASSIGN,
        path + r"\s*(?:\+\+|--)",
        r"(?:\+\+|--)\s*" + path,
        path + r"\s*\.\s*(?:" + "|".join(MUTATORS) + r")\s*\(",
        # A writable alias: `T& x = path`, but not `const T& x` and not the song itself.
        r"(?<![\w:])(?<!const )[A-Za-z_][\w:<>]*\s*&\s*[A-Za-z_]\w*\s*=\s*(?!\*\s*" + root + r"\s*(?:\.|->)\s*module\s*;)\*?\s*" + path,
    ]
    for pattern in checks:
        for match in re.finditer(pattern, code):
            line = code.count("\n", 0, match.start()) + 1
            found.append((line, text.splitlines()[line - 1].strip()))
    return sorted(set(found))


def scan(root):
    found = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                full = os.path.join(base, name)
                relative = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    for line, statement in writes(f.read()):
                        if (relative, statement) not in KNOWN:
                            found.append(f"{relative}:{line}: {statement}")
    return found


class Writes(unittest.TestCase):
    def test_writes_through_an_engine_are_found(self):
        cases = [
            "void f() { Engine& e = engine(); e.module->channels[c].active = 2; }",
            "void f() { engine().global->channels[3].active |= 1; }",
            "void f(Engine* eng) { eng->transportMode = TransportMode::idle; }",
            "void f(Engine& e) { ++e.meterCount; }",
            "void f(Engine& e) { e.liveInputs[c].heldKeys--; }",
            "void f(Engine& e) { (*e.slots)[0].rowIndex = 4; }",
            "void f(Engine& e) { e.songPath.clear(); }",
            "void f(Engine& e) { e.captureMode.store(3); }",
            "void f(Engine& e) { LiveInput& input = e.liveInputs[c]; }",
            "void f(Engine& e) { FormulaContext& c = e.global->formulaContext; }",
            "void f() { std::uint8_t& song = owner->engine().module->channels[1].active; }",
            # Through an accessor, and through aliases of an engine, of a part and of a path.
            "void f(Engine& e) { e.services()->concert = 1; }",
            "void f(Engine& e) { auto& t = e.transport(); t.slotFlags = 2; }",
            "void f(Engine* p) { Engine& e = *p; e.instanceNumber = 2; }",
            "void f() { auto* s = &engine().slots; s->rows[0] = 1; }",
            "void f(Engine& e) { auto& m = e.master(); auto& meters = m.meters; meters[0] = 1; }",
            # The preferences the engine keeps change through its setters only.
            "void f() { preferences().followpattern = true; }",
            "void f() { DUVorudPreferences& p = preferences(); p.alwaysontop = !p.alwaysontop; }",
            "void f() { auto& p = owner->preferences(); ++p.keyboardmode; }",
            # Engines a tool makes for itself.
            "int main() { auto engine = std::make_unique<TQ::Engine>(song.get()); engine->global = g; }",
            "void f() { TQ::Engine engine(TQ::Engine::LiveLink::none); engine.userPath.clear(); }",
            "class R { std::unique_ptr<Engine> engine_; void f() { engine_->blockFrames = 4; } };",
        ]
        for text in cases:
            with self.subTest(text=text):
                self.assertEqual(1, len(writes(text)), writes(text))

    def test_reads_operations_and_the_song_itself_pass(self):
        cases = [
            "void f(Engine& e) { if (e.transportMode == TransportMode::idle) e.reset(true); }",
            "void f(Engine& e) { const bool on = e.global->channels[c].active != 0; }",
            "void f(Engine& e) { e.toggleChannel(3); e.pressLiveKey(c, key); }",
            "void f(Engine& e) { Module& song = *e.module; song.channels[0].active = 2; }",
            "void f(Engine& e) { const LiveInput& input = e.liveInput(c); }",
            "void f(Engine& e) { const std::string& path = e.songPath; }",
            "void f(Engine& e) { int tick = (*e.slots)[0].tick; }",
            "void f(Engine& e) { if (e.captureMode.load() == 3) start(); }",
            "void f(Engine& e) { x = e.sampleRate; y <= e.meterCount; }",
            "void f(Engine& e) { // e.module->level = 3;\n}",
            'void f(Engine& e) { log("e.level = 3"); }',
            "void f(Event& e) { e.position.x = 4; }",  # not an engine
            "void f(Engine& e) { Module* song = e.module; song->level = 90; }",
            "void f(Engine& e) { const Transport& t = e.transport(); int flags = t.slotFlags; }",
            "void f() { const DUVorudPreferences& p = preferences(); if (p.alwaysontop) raise(); }",
            "void f() { engine().setFollowPattern(true); engine().setWindowPlace(0, 0, 9, 9); }",
            "void f(Engine& e) { if (e.captureMode() == 3) e.setCaptureMode(0); }",
        ]
        for text in cases:
            with self.subTest(text=text):
                self.assertEqual([], writes(text))

    def test_the_editor_and_the_program_write_no_engine_field(self):
        found = scan(ROOT)
        self.assertEqual([], found, "\n".join(["writes to engine fields (use a named operation):"] + found))


if __name__ == "__main__":
    unittest.main()
