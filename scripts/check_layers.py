#!/usr/bin/env python3
"""Holds the desktop application's folders to their layers.

Reads every source file under app/ and the layer libraries' CMakeLists.txt
and fails (status 1, one line per fault) when
  - a file includes a header of a layer it may not use (a higher layer, or
    a sibling: capture and video never use each other),
  - a file outside app/platform includes a private file of the platform
    folder (*_posix, *_windows, *_detail.h are private to their folder),
  - a file other than a *_posix or *_windows one includes a header of the
    operating system (<unistd.h>, <windows.h>, <sys/...>, ...),
  - an include of the project is not written from the repository root,
  - a layer's library links to a library of a layer it may not use,
  - a folder of app/ is no known layer.

Usage: check-layers [--root DIR] [--expect FILE]
  --root DIR     the tree to check (default: the repository of this script)
  --expect FILE  compare the faults with FILE (one per line) instead: status
                 0 exactly when they are the same and there is at least one
                 (the check's own fixture, tests/layers/).
"""
import argparse
import os
import re
import sys

# Each layer with the layers it may use, bottom to top. A folder beside a
# layer (app/internal/...) is a library of its own, usable by that layer
# and everything above it.
BELOW = []


def layer(name, *extra):
    uses = set(BELOW) | set(extra)
    BELOW.append(name)
    return name, uses


LAYERS = dict([
    layer("base"),
    layer("platform"),
    layer("store"),
    layer("internal/demcut"),
    layer("match"),
])
_match = set(BELOW)
# capture and video are siblings: each uses everything up to match, never
# the other; app/internal/pov belongs to video's side.
LAYERS["capture"] = set(_match)
LAYERS["internal/pov"] = set(_match)
LAYERS["video"] = _match | {"internal/pov"}
BELOW += ["capture", "internal/pov", "video"]
LAYERS.update([layer("internal/cloud"), layer("reels"), layer("desktop"), layer("program")])

# Other roots an application file may include from, and from which layer on.
OTHER_ROOTS = {
    "common/": "base",     # what both deliverables share about the game and the plan
    "cs2demo/": "internal/demcut",  # the demo reader
}
GENERATED = re.compile(r"^[a-z0-9_]+\.pb\.h$")  # messages of proto/, for the reader's users

SYSTEM = re.compile(
    r"^(sys|arpa|netinet|net|linux)/|^(unistd|fcntl|dirent|poll|signal|spawn|pthread|dlfcn|"
    r"netdb|pwd|grp|termios|syslog|sched|semaphore|execinfo|ucontext|windows|winsock2|ws2tcpip|"
    r"mswsock|io|direct|process|shellapi|shlobj|shlwapi|tlhelp32|bcrypt|winhttp|winternl|psapi|"
    r"knownfolders|objbase|wincrypt|dbghelp|winreg|winuser|winbase|ntstatus|share|conio|d3d11|"
    r"dxgi)\.h$")
# Files that still reach the system directly. Their calls belong behind
# app/base/files or app/platform; take a file off once it is moved.
SYSTEM_CALLS_LEFT = {
    "app/desktop/library_files.cpp",  # no-follow opening and positional reads of served media
    "app/desktop/server.cpp",  # <winsock2.h> ahead of Boost.Asio on Windows
}
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LINK = re.compile(r"target_link_libraries\s*\(\s*orvane_(\w+)([^)]*)\)", re.S)


def layer_of(rel):
    """The layer of a path below app/ ("match/demo.cpp" -> "match")."""
    parts = rel.split("/")
    if len(parts) >= 3 and parts[0] == "internal":
        return "internal/" + parts[1]
    return parts[0] if len(parts) >= 2 else None


def private(rel):
    stem = os.path.splitext(os.path.basename(rel))[0]
    return stem.endswith(("_posix", "_windows")) or rel.endswith("_detail.h")


def allowed(user):
    return ", ".join(sorted(LAYERS[user])) or "nothing of the application"


def check(root):
    faults = []
    app = os.path.join(root, "app")
    libraries = {name.split("/")[-1]: name for name in LAYERS}
    for dirpath, dirnames, filenames in os.walk(app):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, app).replace(os.sep, "/")
            where = "app/" + rel
            own = layer_of(rel)
            if rel == "internal/CMakeLists.txt":
                continue  # adds the folders beside the layers
            if own is None:
                if name.endswith(SOURCES):
                    faults.append(f"{where}: sources belong in a layer folder")
                continue
            if own not in LAYERS:
                if name == "CMakeLists.txt" or name.endswith(SOURCES):
                    faults.append(f"{where}: app/{own} is no known layer")
                continue
            if name == "CMakeLists.txt":
                text = open(path, encoding="utf-8").read()
                for m in LINK.finditer(text):
                    for lib in re.findall(r"\borvane_(\w+)", m.group(2)):
                        other = libraries.get(lib)
                        if other and other != own and other not in LAYERS[own]:
                            line = text.count("\n", 0, m.start()) + 1
                            faults.append(f"{where}:{line}: orvane_{m.group(1)} links to "
                                          f"orvane_{lib}: {own} may use {allowed(own)}")
                continue
            if not name.endswith(SOURCES):
                continue
            platform_file = (private(rel) and not rel.endswith("_detail.h")) or \
                where in SYSTEM_CALLS_LEFT
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    at = f"{where}:{number}: includes {target}"
                    if kind == "<":
                        if SYSTEM.search(target) and not platform_file:
                            faults.append(f"{at}: only *_posix and *_windows files include "
                                          "system headers")
                        continue
                    if target.startswith("app/"):
                        other = layer_of(target[len("app/"):])
                        if other not in LAYERS:
                            faults.append(f"{at}: no such layer")
                        elif other != own and other not in LAYERS[own]:
                            faults.append(f"{at}: {own} may use {allowed(own)}")
                        elif private(target[len("app/"):]) and \
                                os.path.dirname(target) != os.path.dirname(where):
                            faults.append(f"{at}: private to {os.path.dirname(target)}")
                        continue
                    root_dir = next((r for r in OTHER_ROOTS if target.startswith(r)), None)
                    if root_dir:
                        first = OTHER_ROOTS[root_dir]
                        if own != first and first not in LAYERS[own]:
                            faults.append(f"{at}: {root_dir[:-1]} is for {first} and above")
                        continue
                    if GENERATED.match(target):
                        if own != "internal/demcut" and "internal/demcut" not in LAYERS[own]:
                            faults.append(f"{at}: the game's messages are for "
                                          "internal/demcut and above")
                        continue
                    faults.append(f"{at}: write includes from the repository root")
    return faults


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Checks the layers of app/.")
    parser.add_argument("--root", default=here)
    parser.add_argument("--expect")
    args = parser.parse_args()
    faults = check(args.root)
    if args.expect:
        with open(args.expect, encoding="utf-8") as f:
            want = [line.rstrip("\n") for line in f if line.strip()]
        if faults == want and want:
            print(f"check-layers: the fixture's {len(want)} faults, as expected")
            return 0
        print("check-layers: the fixture's faults differ from " + args.expect)
        for line in want:
            if line not in faults:
                print("  missing: " + line)
        for line in faults:
            if line not in want:
                print("  unexpected: " + line)
        return 1
    for line in faults:
        print(line)
    if faults:
        print(f"check-layers: {len(faults)} faults (layer rules: README.md, Layout)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
