#!/usr/bin/env python3
"""Fails on an #include that points up the layers the README's tables state.

Two tables under the README's "## Layers" heading give the order: one of the
top folders (libraries and the program), one of the folders inside
automation/. A row's first cell is its floor number; a file may include from
its own floor or a lower one, never from a higher one. Folders on one floor
may include one another one way, not both ways: that would be a loop.

    check_includes.py [repository root]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([^`]+)`")


def read_layers(readme):
    """{prefix: floor} for each table row in the Layers section."""
    layers = {}
    in_section = False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Layers"
            continue
        if not in_section:
            continue
        row = ROW.match(line)
        if row:
            floor, folder = int(row.group(1)), row.group(2).strip().rstrip("/")
            layers[folder] = floor
    return layers


def place(path, layers):
    """(group, floor) of a repository path: the longest listed prefix wins.

    The group is the parent of the listed folder ("" for top folders,
    "automation" for its inner ones), so floors compare only within a group
    and between a group and its top folder's level.
    """
    best = None
    for folder, floor in layers.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, floor)
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    layers = read_layers(root / "README.md")
    tops = {f: n for f, n in layers.items() if "/" not in f}
    inner = {f: n for f, n in layers.items() if "/" in f}
    if not tops or not inner:
        print("check_includes: no layer tables found in README.md", file=sys.stderr)
        return 2
    # A file right in a folder with inner floors (automation/errors.h) sits on
    # the lowest of them.
    lowest = {}
    for folder, floor in inner.items():
        parent = folder.rsplit("/", 1)[0]
        lowest[parent] = min(floor, lowest.get(parent, floor))

    faults = []
    unplaced = set()
    # (from folder, to folder) -> the first include that makes the edge, for
    # folders that share a floor.
    level_edges = {}

    def folder_of(rel):
        found = place(rel, inner) if rel.split("/")[0] in lowest else None
        return found[0] if found else rel.split("/", 1)[0]

    def inner_floor(rel):
        parts = rel.split("/")
        if parts[0] not in lowest:
            return None
        found = place(rel, inner)
        if found:
            return found[1]
        if len(parts) > 2:  # a folder the table does not place
            unplaced.add("/".join(parts[:2]))
        return lowest[parts[0]]

    for top in tops:
        for source in sorted((root / top).rglob("*")):
            if source.suffix not in (".h", ".cpp") or not source.is_file():
                continue
            rel = source.relative_to(root).as_posix()
            inner_floor(rel)
            text = source.read_text(encoding="utf-8", errors="replace")
            for included in INCLUDE.findall(text):
                target_top = included.split("/", 1)[0]
                if target_top not in tops:
                    continue  # a system header, or one beside the file
                if tops[target_top] > tops[top]:
                    faults.append(f"{rel}: {included} (folder {target_top}/ is above {top}/)")
                    continue
                if target_top != top:
                    level_edges.setdefault((top, target_top), f"{rel}: {included}")
                    continue
                mine, theirs = inner_floor(rel), inner_floor(included)
                if mine is not None and theirs is not None and theirs > mine:
                    faults.append(f"{rel}: {included} (floor {theirs} is above floor {mine})")
                elif mine is not None and mine == theirs:
                    here, there = folder_of(rel), folder_of(included)
                    if here != there and "/" in here and "/" in there:
                        level_edges.setdefault((here, there), f"{rel}: {included}")
    for (here, there), example in sorted(level_edges.items()):
        if here < there and (there, here) in level_edges:
            faults.append(f"{here}/ and {there}/ include each other "
                          f"({example}; {level_edges[(there, here)]})")
    for folder in sorted(unplaced):
        faults.append(f"{folder}/: no floor in the README's table")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_includes: {len(faults)} fault(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
