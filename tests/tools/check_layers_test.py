#!/usr/bin/env python3
"""The layer checker accepts downward edges and reports every upward one with its place."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layers.py")


def run(*args):
    result = subprocess.run([sys.executable, CHECKER, *args], capture_output=True, text=True)
    return result.returncode, result.stdout


def tree(files):
    """A project folder holding `files` ({path: text})."""
    root = tempfile.TemporaryDirectory()
    for path, text in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


class IncludeCheck(unittest.TestCase):
    def test_downward_and_same_layer_includes_pass(self):
        with tree({
            "engine/core/Engine.cpp": '#include "engine/core/Engine.h"\n#include "engine/formula/Parser.h"\n',
            "engine/formula/Parser.h": '#include "engine/model/Module.h"\n#include "engine/draw/IDrawContext.h"\n',
            "engine/model/Module.h": '#include "engine/cells/Cell.h"\n#include <vector>\n',
            "engine/cells/Cell.h": '#include "engine/support/Log.h"\n#include "platform/Mutex.h"\n',
            "ui/shell/Window.cpp": '#include "engine/core/Engine.h"\n#include "ui/panels/View.h"\n',
        }) as root:
            self.assertEqual((0, ""), run("--root", root))

    def test_each_upward_include_fails_with_its_file_and_line(self):
        cases = [
            ("engine/model/Song.cpp", "engine/core/Engine.h"),
            ("engine/cells/Cell.cpp", "engine/model/Module.h"),
            ("engine/io/Zip.cpp", "engine/cells/Cell.h"),
            ("engine/instruments/Sample.cpp", "engine/model/Module.h"),
            ("engine/formula/Code.cpp", "engine/core/Global.h"),
            ("engine/formula/Code.cpp", "engine/sound/Voice.h"),
            ("engine/support/Log.cpp", "engine/io/FileBuffer.h"),
            ("engine/core/Engine.cpp", "ui/shell/Window.h"),
            ("engine/formula/Draw.cpp", "ui/toolkit/CairoContext.h"),  # an implementation, not an interface
            ("platform/Files.cpp", "engine/support/Log.h"),
            ("ui/panels/View.cpp", "ui/shell/Window.h"),
        ]
        for source, included in cases:
            with self.subTest(source=source, included=included):
                with tree({source: f'// {source}\n#include <string>\n#include "{included}"\n'}) as root:
                    code, out = run("--root", root)
                    self.assertEqual(1, code, out)
                    self.assertIn(f"{source}:3:", out)
                    self.assertIn(included, out)

    def test_a_system_header_outside_the_platform_and_the_host_fails_with_its_file_and_line(self):
        cases = [
            ("engine/io/Zip.cpp", "fcntl.h"),
            ("engine/core/Bus.cpp", "dlfcn.h"),
            ("engine/model/Song.cpp", "dirent.h"),
            ("engine/draw/Anim.h", "pthread.h"),
            ("engine/support/Log.cpp", "sys/stat.h"),
            ("ui/shell/Window.cpp", "X11/Xutil.h"),
            ("ui/toolkit/Font.cpp", "unistd.h"),
            ("ui/panels/View.cpp", "poll.h"),
            ("ui/score/Score.cpp", "signal.h"),
            ("ui/shell/Tasks.cpp", "spawn.h"),
        ]
        for source, header in cases:
            with self.subTest(source=source, header=header):
                with tree({source: f'// {source}\n#include <string>\n#include <{header}>\n'}) as root:
                    code, out = run("--root", root)
                    self.assertEqual(1, code, out)
                    self.assertIn(f"{source}:3:", out)
                    self.assertIn(f"<{header}>", out)

    def test_system_headers_pass_in_the_platform_and_the_host_and_the_standard_library_everywhere(self):
        with tree({
            "platform/Files.cpp": "#include <fcntl.h>\n#include <sys/stat.h>\n#include <unistd.h>\n",
            "platform/x11/Frame.cpp": "#include <X11/Xlib.h>\n#include <X11/Xatom.h>\n",
            "host/Main.cpp": "#include <signal.h>\n#include <sys/wait.h>\n#include <dlfcn.h>\n",
            "engine/io/Zip.cpp": "#include <cstdio>\n#include <csignal>\n#include <strings.h>\n#include <zlib.h>\n",
            "ui/shell/Window.cpp": "#include <cairo.h>\n#include <system_error>\n",
        }) as root:
            self.assertEqual((0, ""), run("--root", root))

    def test_the_project_itself_passes(self):
        code, out = run()
        self.assertEqual(0, code, out)


NINJA = """\
build engine/model/libqv_model.a: CXX_STATIC_LIBRARY_LINKER__qv_model engine/model/CMakeFiles/qv_model.dir/Song.cpp.o || {model_deps}
  TARGET_FILE = engine/model/libqv_model.a
build engine/core/libqv_core.a: CXX_STATIC_LIBRARY_LINKER__qv_core engine/core/CMakeFiles/qv_core.dir/Engine.cpp.o || engine/model/libqv_model.a
  TARGET_FILE = engine/core/libqv_core.a
build engine/cells/libqv_cells.a: CXX_STATIC_LIBRARY_LINKER__qv_cells engine/cells/CMakeFiles/qv_cells.dir/Cell.cpp.o
  TARGET_FILE = engine/cells/libqv_cells.a
build tests/test_model tests/engine/model/test_model[1]_tests.cmake | x: CXX_EXECUTABLE_LINKER__test_model tests/engine/model/CMakeFiles/test_model.dir/SongTest.cpp.o || x
  FLAGS = -O2
  LINK_LIBRARIES = {test_libs}  /usr/lib/x86_64-linux-gnu/libgtest.a
"""


class LinkCheck(unittest.TestCase):
    def check(self, model_deps, test_libs):
        with tempfile.TemporaryDirectory() as build:
            with open(os.path.join(build, "build.ninja"), "w") as f:
                f.write(NINJA.format(model_deps=model_deps, test_libs=test_libs))
            return run("--build", build)

    def test_links_to_the_layer_and_below_pass(self):
        self.assertEqual((0, ""), self.check("engine/cells/libqv_cells.a",
                                             "engine/model/libqv_model.a engine/cells/libqv_cells.a"))

    def test_a_test_program_linking_a_higher_layer_fails(self):
        code, out = self.check("engine/cells/libqv_cells.a",
                               "engine/model/libqv_model.a engine/core/libqv_core.a")
        self.assertEqual(1, code)
        self.assertIn("tests/test_model: layer 'model' links qv_core of layer 'core'", out)

    def test_a_layer_library_linking_a_higher_layer_fails(self):
        code, out = self.check("engine/core/libqv_core.a", "engine/model/libqv_model.a")
        self.assertEqual(1, code)
        self.assertIn("engine/model/libqv_model.a: layer 'model' links qv_core", out)

    def test_a_missing_ninja_build_is_an_error(self):
        with tempfile.TemporaryDirectory() as build:
            self.assertEqual(2, run("--build", build)[0])


if __name__ == "__main__":
    unittest.main()
