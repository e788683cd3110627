#!/usr/bin/env python3
"""Reference answers for the configuration reader's differential test.

Reads a JSON list of requests from the file named first and writes a JSON list
of answers, one per request, to the file named second:

  {"op": "literal", "text": T}  ->  {"value": TAGGED} | {"text": true} | {"open": REASON}
  {"op": "repr", "value": TAGGED}  ->  {"repr": R}
  {"op": "ini", "text": T}  ->  {"sections": ..., "written": W} | {"error": MESSAGE} | {"open": REASON}

TAGGED values: {"None": null}, {"bool": b}, {"int": "digits"}, {"float": "repr"},
{"str": s}, {"list": [...]}, {"tuple": [...]}, {"set": [...]}, {"dict": [[k, v], ...]}.
"open" marks inputs that use forms the C++ reader deliberately leaves to be
read as text (other number bases, byte texts, bare tuples, ...); those are
not compared.
"""

import ast
import configparser
import io
import json
import os
import sys
import tempfile
import tokenize

INT64 = (-(2 ** 63), 2 ** 63 - 1)


def tag(v):
    if v is None:
        return {"None": None}
    if isinstance(v, bool):
        return {"bool": v}
    if isinstance(v, int):
        return {"int": str(v)}
    if isinstance(v, float):
        return {"float": repr(v)}
    if isinstance(v, str):
        return {"str": v}
    if isinstance(v, list):
        return {"list": [tag(x) for x in v]}
    if isinstance(v, tuple):
        return {"tuple": [tag(x) for x in v]}
    if isinstance(v, (set, frozenset)):
        return {"set": [tag(x) for x in v]}
    if isinstance(v, dict):
        return {"dict": [[tag(k), tag(x)] for k, x in v.items()]}
    raise TypeError(type(v).__name__)


def build(t):
    (kind, v), = t.items()
    if kind == "None":
        return None
    if kind == "bool":
        return v
    if kind == "int":
        return int(v)
    if kind == "float":
        return float(v)
    if kind == "str":
        return v
    if kind == "list":
        return [build(x) for x in v]
    if kind == "tuple":
        return tuple(build(x) for x in v)
    if kind == "set":
        return {build(x) for x in v}
    if kind == "dict":
        return {build(k): build(x) for k, x in v}
    raise ValueError(kind)


def walk(v):
    yield v
    if isinstance(v, (list, tuple, set, frozenset)):
        for x in v:
            yield from walk(x)
    elif isinstance(v, dict):
        for k, x in v.items():
            yield from walk(k)
            yield from walk(x)


def open_form(text):
    """Why `text` uses a form outside the configuration's notation, or None."""
    src = text.lstrip(" \t")
    try:
        tokens = list(tokenize.generate_tokens(io.StringIO(src).readline))
    except (tokenize.TokenError, SyntaxError, IndentationError):
        return None
    depth = 0
    previous = None
    lines = src.splitlines(keepends=True)

    def gap(a, b):
        # Source text between two tokens (positions are 1-based rows).
        (r1, c1), (r2, c2) = a, b
        if r1 == r2:
            return lines[r1 - 1][c1:c2] if r1 - 1 < len(lines) else ""
        out = lines[r1 - 1][c1:] if r1 - 1 < len(lines) else ""
        for r in range(r1, r2 - 1):
            out += lines[r]
        return out + (lines[r2 - 1][:c2] if r2 - 1 < len(lines) else "")

    last_end = (1, 0)
    for tok in tokens:
        if tok.type in (tokenize.ENDMARKER,):
            break
        if "\\" in gap(last_end, tok.start):
            return "line continuation"
        last_end = tok.end
        if tok.type == tokenize.STRING:
            s = tok.string
            if s[0] not in "'\"":
                return "prefixed text"
            if s[:3] in ("'''", '"""'):
                return "triple-quoted text"
            if "\\N" in s or "\\\n" in s or "\\\r" in s:
                return "escape outside the notation"
            if previous == tokenize.STRING:
                return "texts side by side"
        if tok.type == tokenize.NUMBER and any(c in tok.string for c in "xXoObB_jJ"):
            return "number form"
        if tok.type == tokenize.OP:
            if tok.string == "...":
                return "ellipsis"
            if tok.string in "([{":
                depth += 1
            elif tok.string in ")]}":
                depth -= 1
            elif tok.string == "," and depth == 0:
                return "bare tuple"
        if tok.type not in (tokenize.NL, tokenize.NEWLINE, tokenize.COMMENT):
            previous = tok.type
    return None


def literal(text):
    reason = open_form(text)
    if reason:
        return {"open": reason}
    try:
        v = ast.literal_eval(text)
    except Exception:
        return {"text": True}
    for x in walk(v):
        if isinstance(x, int) and not isinstance(x, bool) and not INT64[0] <= x <= INT64[1]:
            return {"open": "whole number beyond 64 bits"}
        if isinstance(x, complex) or isinstance(x, bytes) or x is Ellipsis:
            return {"open": "kind outside the notation"}
        if isinstance(x, str) and any(0xD800 <= ord(c) <= 0xDFFF for c in x):
            return {"open": "lone surrogate"}
    return {"value": tag(v)}


def ini(text):
    if text.startswith("\ufeff"):
        return {"open": "byte-order mark"}
    fd, path = tempfile.mkstemp(suffix=".ini")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        parser = configparser.RawConfigParser()
        try:
            with open(path, encoding="utf-8") as f:
                parser.read_file(f, source="t.ini")
        except configparser.Error as e:
            return {"error": e.message}
        sections = [["DEFAULT", [[k, v] for k, v in parser.items("DEFAULT")]]]
        for name in parser.sections():
            sections.append([name, [[k, v] for k, v in parser.items(name)]])
        out = io.StringIO()
        parser.write(out)
        return {"sections": sections, "written": out.getvalue()}
    finally:
        os.unlink(path)


def answer(request):
    op = request["op"]
    if op == "literal":
        return literal(request["text"])
    if op == "repr":
        return {"repr": repr(build(request["value"]))}
    if op == "ini":
        return ini(request["text"])
    raise ValueError(op)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        requests = json.load(f)
    answers = [answer(r) for r in requests]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(answers, f)


if __name__ == "__main__":
    main()
