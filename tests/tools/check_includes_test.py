#!/usr/bin/env python3
"""The include check run on small trees planted for each case: it fails on an
include or a class declared ahead that reaches up, on two folders of a floor
that include each other, and on a README row that excuses nothing; it passes
what points down or across one way.

    check_includes_test.py [path of check_includes.py]
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 and sys.argv[1].endswith(".py") else
                     pathlib.Path(__file__).with_name("check_includes.py")).resolve()

README = """# a tree

## Layers

| floor | folder | what |
|---|---|---|
| 0 | `base/` | the lower library |
| 1 | `lib/` | the upper library |

| floor | folder | what |
|---|---|---|
| 0 | `lib/low` | the low floor |
| 1 | `lib/high` | the high floor |
| 1 | `lib/side` | beside the high floor |
{extra}
## Next
"""

# Every tree holds these: a class on each floor, each header including only
# what lies below it.
BASE_FILES = {
    "base/thing.h": "#pragma once\nclass Thing {};\n",
    "lib/low/low.h": '#pragma once\n#include "base/thing.h"\nclass Low {};\n',
    "lib/high/high.h": ('#pragma once\n#include "lib/low/low.h"\nnamespace n {\n'
                        'class High : public ::Low {};\n}  // namespace n\n'),
    "lib/side/side.h": '#pragma once\n#include "lib/low/low.h"\nstruct Side {\n};\n',
    "lib/high/high.cpp": '#include "lib/high/high.h"\n',
}

ALLOWED = "\n| header | name | returned by |\n|---|---|---|\n| `lib/low/ahead.h` | `High` | `make_high` |\n"

# name, files added or replaced, extra README text, expected exit status, a
# text the report must hold.
CASES = [
    ("the tree as planted", {}, "", 0, ""),
    ("a class declared ahead on its own floor",
     {"lib/low/ahead.h": "#pragma once\nclass Low;\n"}, "", 0, ""),
    ("a class declared ahead from a lower floor",
     {"lib/high/ahead.h": "#pragma once\nclass Low;\nstruct Thing;\n"}, "", 0, ""),
    ("a class of another namespace that has the name",
     {"lib/low/ahead.h": "#pragma once\nclass High;\nnamespace m {\nclass High;\n}\n"}, "", 0, ""),
    ("a class declared ahead in a comment or a text",
     {"lib/low/ahead.h": ('#pragma once\nnamespace n {\n// class High;\n'
                          'const char* k = "class High;";\n}\n')}, "", 0, ""),
    ("a class no header of the tree defines",
     {"lib/low/ahead.h": "#pragma once\nclass QWidget;\n"}, "", 0, ""),
    ("an include that points up an inner floor",
     {"lib/low/up.h": '#pragma once\n#include "lib/high/high.h"\n'}, "", 1,
     "lib/low/up.h: lib/high/high.h"),
    ("an include that points up a top floor",
     {"base/up.h": '#pragma once\n#include "lib/low/low.h"\n'}, "", 1, "base/up.h: lib/low/low.h"),
    ("a class declared ahead from a higher inner floor",
     {"lib/low/ahead.h": "#pragma once\nnamespace n {\nclass High;\n}\n"}, "", 1,
     "lib/low/ahead.h: class High;"),
    ("a class declared ahead in a nested namespace written at once",
     {"lib/low/ahead.h": "#pragma once\nnamespace n::inner {\n}\nnamespace n {\nclass High;\n}\n"},
     "", 1, "lib/low/ahead.h: class High;"),
    ("a struct declared ahead from a higher top floor",
     {"base/ahead.h": "#pragma once\n  struct Side;\n"}, "", 1, "base/ahead.h: class Side;"),
    ("a class declared ahead that the README lists",
     {"lib/low/ahead.h": "#pragma once\nnamespace n {\nclass High;\nHigh& make_high();\n}\n"},
     ALLOWED, 0, ""),
    ("a listed class declared ahead by another header",
     {"lib/low/ahead.h": "#pragma once\nnamespace n {\nclass High;\n}\n",
      "lib/low/other.h": "#pragma once\nnamespace n {\nclass High;\n}\n"}, ALLOWED, 1,
     "lib/low/other.h: class High;"),
    ("a README row that no declaration needs", {}, ALLOWED, 1,
     "lib/low/ahead.h no longer declares High"),
    ("two folders of one floor that include each other",
     {"lib/high/high.cpp": '#include "lib/side/side.h"\n',
      "lib/side/side.cpp": '#include "lib/high/high.h"\n'}, "", 1, "include each other"),
    ("one folder of a floor including another one way",
     {"lib/high/high.cpp": '#include "lib/side/side.h"\n'}, "", 0, ""),
]


def run_check(files, extra):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "README.md").write_text(README.format(extra=extra), encoding="utf-8")
        for rel, text in {**BASE_FILES, **files}.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True,
                              text=True, check=False)
        return done.returncode, done.stdout + done.stderr


class IncludeCheck(unittest.TestCase):

    def test_cases(self):
        for name, files, extra, status, said in CASES:
            with self.subTest(name):
                code, report = run_check(files, extra)
                self.assertEqual(code, status, report)
                self.assertIn(said, report)

    def test_a_tree_without_tables_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            (pathlib.Path(tmp) / "README.md").write_text("# nothing\n", encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECK), tmp], capture_output=True,
                                  text=True, check=False)
            self.assertEqual(done.returncode, 2, done.stderr)


if __name__ == "__main__":
    unittest.main()
