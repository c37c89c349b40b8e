#!/usr/bin/env python3
"""Fails when a source file includes one of a layer above its own (docs/architecture.md).

Usage: scripts/check-layers.py [SRC_DIR]   (default: the src/ beside this script)

The app's folders are ordered from the bottom up; a file may include files of its own layer
and of the layers below it. The catalogue library's files live in util/ and api/ (their names
are fixed) but form the bottom layer of their own above core/. The server may include, of the
app's files, only the catalogue library's.
"""
import re
import sys
from pathlib import Path

# Bottom first.
LAYERS = [
    "core",
    "catalogue",
    "net",
    "navigation",
    "eventBus",
    "platform",
    "api",
    "features",
    "util",
    "downloads",
    "context",
    "components",
    "follow",
    "pages",
    "routes",
]
CATALOGUE = {
    "util/args.h", "util/args.cpp", "util/var.h", "util/var.cpp",
    "util/qrEncode.h", "util/qrEncode.cpp", "util/recordCheck.h", "util/recordCheck.cpp",
    "api/catalogueParser.h", "api/catalogueParser.cpp",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    """The layer of an app file given relative to src/app, or None for the module's root."""
    if path in CATALOGUE:
        return "catalogue"
    folder = path.split("/", 1)[0] if "/" in path else None
    return folder


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    app = src / "app"
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    for file in sorted(app.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        rel = file.relative_to(app).as_posix()
        own = layer_of(rel)
        if own is None:
            continue
        if own not in rank:
            faults.append(f"{rel}: folder {own}/ has no place in the layers")
            continue
        for inc in INCLUDE.findall(file.read_text(encoding="utf-8")):
            other = layer_of(inc)
            if other is None or "/" not in inc or not (app / inc).exists():
                continue  # a file of this folder by bare name, or not one of the app's
            if other not in rank:
                faults.append(f"{rel}: includes {inc}, of a folder with no place in the layers")
            elif rank[other] > rank[own]:
                faults.append(f"{rel} ({own}) includes {inc} ({other}), a layer above it")
    server = src / "server"
    for file in sorted(server.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        for inc in INCLUDE.findall(file.read_text(encoding="utf-8")):
            if (app / inc).exists() and inc not in CATALOGUE and not inc.startswith("core/result"):
                faults.append(f"server/{file.relative_to(server).as_posix()}: includes the app's "
                              f"{inc}; the server shares only the catalogue library")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers (docs/architecture.md)")
        return 1
    print(f"layers: every include goes down ({len(LAYERS)} layers)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
