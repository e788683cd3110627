#!/usr/bin/env python3
"""Fails on an #include that points up the layers the README's tables state.

Two tables under the README's "## Layers" heading give the order: one of the
top folders (libraries and the program), one of the folders inside
automation/. A row's first cell is its floor number; a file may include from
its own floor or a lower one, never from a higher one. Folders on one floor
may include one another one way, not both ways: that would be a loop.

A header that declares a class ahead (`class X;`) names that class as surely
as an include would: the class must be defined on the header's floor or a
lower one. The exceptions are rows of a table in the same section whose
first cell is a header and whose second is the class (`| `a/b.h` | `X` |
... |`): a public call of the header returns that class, so the cycle is the
library's own. A row that no longer matches a declaration fails too, so the
table only shrinks with the code.

    check_includes.py [repository root]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([^`]+)`")
AHEAD_ROW = re.compile(r"^\|\s*`([^`]+\.h)`\s*\|\s*`(\w+)`\s*\|")
# A class declared ahead, and one defined (its name followed by a base list or
# its body; "final" may come between).
DECLARED = re.compile(r"^[ \t]*(?:class|struct)[ \t]+(\w+)[ \t]*;", re.MULTILINE)
DEFINED = re.compile(r"^[ \t]*(?:class|struct)[ \t]+(\w+)[ \t]*(?:final[ \t]*)?[:{]",
                     re.MULTILINE)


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


def strip_code(text):
    """`text` with comments and literals blanked, lengths kept."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif text[i] in "\"'":
            end = i + 1
            while end < n and text[end] != text[i] and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, n)
        else:
            i += 1
            continue
        for k in range(i, end):
            if out[k] != "\n":
                out[k] = " "
        i = end
    return "".join(out)


NAMESPACE_OPEN = re.compile(r"namespace\s+([\w:]+)\s*$")


def classes(text, pattern):
    """(namespace, name) of each match of `pattern` in the header text."""
    code = strip_code(text)
    opens = []  # namespace name, or None, of each brace open at a point
    found = []
    matches = iter(pattern.finditer(code))
    match = next(matches, None)
    for i, c in enumerate(code):
        while match and match.start() <= i:
            names = "::".join(name for name in opens if name)
            found.append((names, match.group(1)))
            match = next(matches, None)
        if c == "{":
            head = NAMESPACE_OPEN.search(code, max(0, i - 200), i)
            opens.append(head.group(1) if head else None)
        elif c == "}" and opens:
            opens.pop()
    for match in [match, *matches]:
        if match:
            found.append(("::".join(name for name in opens if name), match.group(1)))
    return found


def read_declared_ahead(readme):
    """{(header, class)} the Layers section lets declare a class ahead."""
    allowed = set()
    in_section = False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Layers"
            continue
        row = AHEAD_ROW.match(line) if in_section else None
        if row:
            allowed.add((row.group(1), row.group(2)))
    return allowed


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

    def floor_of(rel):
        """(top floor, inner floor or None) of a repository path."""
        return tops[rel.split("/", 1)[0]], inner_floor(rel)

    # Where each class is defined, by the headers of the listed folders.
    definitions = {}
    headers = {}
    for top in tops:
        for source in sorted((root / top).rglob("*.h")):
            if source.is_file():
                rel = source.relative_to(root).as_posix()
                headers[rel] = source.read_text(encoding="utf-8", errors="replace")
                for key in classes(headers[rel], DEFINED):
                    definitions.setdefault(key, []).append(rel)

    allowed = read_declared_ahead(root / "README.md")
    used = set()
    for rel, text in headers.items():
        for space, name in sorted(set(classes(text, DECLARED))):
            places = definitions.get((space, name), [])
            # A name defined in the header's own top folder is taken to be
            # that class; one defined only elsewhere, the lowest of those.
            mine = [d for d in places if d.split("/", 1)[0] == rel.split("/", 1)[0]]
            places = mine or places
            if not places:
                continue  # a class of a system header, or never defined
            here = floor_of(rel)
            nearest = min(places, key=lambda d: (floor_of(d)[0], floor_of(d)[1] or 0))
            there = floor_of(nearest)
            higher = there[0] > here[0] or (
                there[0] == here[0] and here[1] is not None and there[1] is not None and
                there[1] > here[1])
            if not higher:
                continue
            if (rel, name) in allowed:
                used.add((rel, name))
                continue
            faults.append(f"{rel}: class {name}; (defined in {nearest}, a higher floor)")
    for header, name in sorted(allowed - used):
        faults.append(f"README: {header} no longer declares {name} ahead of a higher floor; "
                      "drop its row")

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
