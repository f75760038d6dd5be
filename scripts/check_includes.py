#!/usr/bin/env python3
"""Lists every folder-to-folder include of the sources and fails on one that
points up the floors, or on two folders that include each other.

The floors, from the ground up (a folder may include its own floor and the
ones below it; the machine's four folders may include each other):"""
import os
import re
import sys
from collections import defaultdict

FLOORS = [
    ["platform"],
    ["base"],
    ["runtime", "ppu", "audio", "chips"],
    ["modcore"],
    ["diagnostics"],
    ["rom"],
    ["mods"],
    ["launcher"],
    ["overlays"],
    ["host"],
    ["game"],
    ["tools"],
]
SAME_FLOOR_MAY_MEET = {"runtime", "ppu", "audio", "chips"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    floor_of = {d: i for i, names in enumerate(FLOORS) for d in names}
    edges = defaultdict(list)  # (from, to) -> ["file:line", ...]
    for top in floor_of:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1).split("/")[0]
                        if target in floor_of and target != top:
                            edges[(top, target)].append(f"{rel}:{number}")
    faults = []
    for (src, dst), places in sorted(edges.items()):
        up = floor_of[dst] > floor_of[src]
        mutual = (dst, src) in edges and floor_of[src] == floor_of[dst]
        allowed_mutual = src in SAME_FLOOR_MAY_MEET and dst in SAME_FLOOR_MAY_MEET
        # Folders on different floors that include each other always have
        # one side pointing up; that side is the fault.
        mark = "  UP" if up else ""
        if mutual and not up and not allowed_mutual:
            mark = "  BOTH WAYS"
        print(f"{src} -> {dst}: {len(places)}{mark}")
        if mark:
            faults.extend(f"  {p}: {src} -> {dst}{mark.lower()}" for p in places)
    if faults:
        print(f"\n{len(faults)} includes break the floors:")
        print("\n".join(faults))
        return 1
    print("\nevery include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
