#!/usr/bin/env python3
"""Keeps the layers of src/ and the platform seams.

Every folder of src/ has a place in LAYERS; a file may include from its own
folder and from folders below it, never from one above. A header of the
operating system (POSIX, Linux, Windows, macOS) may be included only by a
platform file, one whose name ends in _posix, _linux, _x11, _win or _mac.

Prints one line per offender and exits 1 when there is any.
Usage: check_layers.py <src folder>
"""
import pathlib
import re
import sys

# Bottom first: each folder looks only down this list.
LAYERS = ["platform", "base", "store", "text", "photo", "net", "run", "watch", "camera", "delivery", "ui", "app"]

PLATFORM_FILE = re.compile(r"_(posix|linux|x11|win|mac)\.(cpp|mm)$")
OS_HEADER = re.compile(
    r"^(unistd|fcntl|dirent|pwd|grp|poll|netdb|termios|dlfcn|signal|syslog|spawn|pthread|semaphore|"
    r"windows|winsock2?|ws2tcpip|io|direct|shlobj|CoreServices/CoreServices|CoreFoundation/CoreFoundation)\.h$"
    r"|^(sys|netinet|arpa|linux|mach|X11|xcb)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def offenders(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in", ".mm") or not path.is_file():
            continue
        rel = path.relative_to(src)
        folder = rel.parts[0]
        if folder not in LAYERS:
            found.append(f"{rel}: folder '{folder}' has no place in the layers")
            continue
        rank = LAYERS.index(folder)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, name = m.groups()
            if bracket == "<" and OS_HEADER.search(name) and not PLATFORM_FILE.search(path.name):
                found.append(f"{rel}:{number}: OS header <{name}> outside a platform file")
            if bracket == '"' and "/" in name:
                target = name.split("/")[0]
                if target in LAYERS and LAYERS.index(target) > rank:
                    found.append(f"{rel}:{number}: {folder}/ includes \"{name}\" from {target}/, a layer above it")
    return found


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    found = offenders(src)
    for line in found:
        print(line)
    print(f"layers: {len(found)} offender(s) in {src}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
