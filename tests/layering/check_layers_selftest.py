#!/usr/bin/env python3
"""Plants each fault the layer check must find in a small tree of two layers and checks that the
check fails on it, naming it once, and passes on the clean tree.

usage: check_layers_selftest.py <path of scripts/check-layers>
"""
import os
import subprocess
import sys
import tempfile

# The top layer (programs) is never read for symbols, as in the real tree.
LAYERS = "# Layers\n\n```layers\nlow\nhigh\ntools\n```\n"

CLEAN = {
    "docs/architecture.md": LAYERS,
    "low/CMakeLists.txt": "zel_add_library(low_lib SOURCES Low.cpp DEPS)\n",
    "low/Low.h": "int LowThing();\n",
    "low/Low.cpp": '#include "low/Low.h"\n#include <vector>\nint LowThing() { return 1; }\n',
    "high/CMakeLists.txt": ("# links the lower library, as it may\n"
                            "zel_add_library(high_lib SOURCES High.cpp DEPS low_lib)\n"
                            "target_include_directories(high_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n"),
    "high/High.h": "int HighThing();\n",
    "high/High.cpp": '#include "High.h"\n#include "low/Low.h"\nint HighThing() { return LowThing(); }\n',
}

# name, files replaced in the clean tree, what the report must say (once)
CASES = [
    ("upward include",
     {"low/Low.cpp": '#include "high/High.h"\nint LowThing() { return 1; }\n'},
     "low/Low.cpp:1: low/ (layer 0) includes high/High.h of high/ (layer 1)"),
    ("upward include through an include folder",
     {"low/Low.cpp": '#include "High.h"\nint LowThing() { return 1; }\n'},
     "low/Low.cpp:1: low/ (layer 0) includes high/High.h of high/ (layer 1)"),
    ("quoted include that names nothing",
     {"low/Low.cpp": '#include "Nowhere.h"\nint LowThing() { return 1; }\n'},
     'low/Low.cpp:1: includes "Nowhere.h", which names no file'),
    ("upward link",
     {"low/CMakeLists.txt": ("zel_add_library(low_lib SOURCES Low.cpp\n"
                             "                DEPS high_lib)  # planted\n")},
     "low/CMakeLists.txt: low_lib of low/ (layer 0) links high_lib of high/ (layer 1)"),
    ("upward link through target_link_libraries",
     {"low/CMakeLists.txt": ("zel_add_library(low_lib SOURCES Low.cpp)\n"
                             "target_link_libraries(low_lib PRIVATE high_lib)\n")},
     "low/CMakeLists.txt: low_lib of low/ (layer 0) links high_lib of high/ (layer 1)"),
    ("call up through a declaration of its own",
     {"low/Low.cpp": "int HighThing();\nint LowThing() { return HighThing() + HighThing(); }\n"},
     "low: low_lib (layer 0) uses HighThing(), defined by high_lib of high/ (layer 1)"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def build_archives(root, build):
    """Each library of the small tree as the real build would leave it: lib<name>.a."""
    for folder, lib in (("low", "low_lib"), ("high", "high_lib")):
        os.makedirs(os.path.join(build, folder), exist_ok=True)
        source = "Low.cpp" if folder == "low" else "High.cpp"
        obj = os.path.join(build, folder, source + ".o")
        subprocess.run(["c++", "-c", "-I", root, "-I", os.path.join(root, "high"),
                        os.path.join(root, folder, source), "-o", obj], check=True)
        subprocess.run(["ar", "rcs", os.path.join(build, folder, f"lib{lib}.a"), obj], check=True)


def run_case(check, files, archives):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        build = os.path.join(root, "build")
        if archives:
            build_archives(root, build)
        result = subprocess.run([sys.executable, check] + (["--build", build] if archives else [])
                                + [root], capture_output=True, text=True, check=False)
        return result.returncode, result.stdout + result.stderr


def main():
    check = os.path.abspath(sys.argv[1])
    failures = []
    code, output = run_case(check, CLEAN, True)
    if code != 0:
        failures.append(f"clean tree: expected a pass, got {code}:\n{output}")
    for name, changes, expected in CASES:
        # Only a call up needs the archives (the other planted trees need not compile).
        code, output = run_case(check, {**CLEAN, **changes}, name.startswith("call up"))
        found = sum(1 for line in output.splitlines() if expected in line)
        if code == 0 or found != 1:
            failures.append(f"{name}: expected a failure naming it once ({expected!r}); "
                            f"got exit {code}, {found} time(s):\n{output}")
    for failure in failures:
        print(failure)
    print(f"check_layers_selftest: {len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
