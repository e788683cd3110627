#!/usr/bin/env python3
"""Reference outcomes for the CSS-to-XPath differential test.

Reads {"documents": [paths], "selectors": [texts]} as JSON from the file named
first and writes a JSON list of answers, one per selector, to the file named
second:

  {"outcome": "expressed", "xpath": X, "ids": [[...], ...]}   one id list per document
  {"outcome": "cannot", "message": M}      the selector cannot be written in XPath
  {"outcome": "syntax", "message": M}      the selector is not valid
  {"outcome": "other", "error": NAME, "message": M}

An id list names the selected elements in document order, by their id
attribute, or as "<tag>" for an element without one. The XPath is evaluated
with the root element as the context node.
"""

import json
import sys

from lxml import etree
from lxml.cssselect import CSSSelector, ExpressionError, SelectorSyntaxError


def ids(nodes):
    out = []
    for n in nodes:
        if not isinstance(n.tag, str):
            out.append("<?>")
        else:
            out.append(n.get("id") if n.get("id") is not None else "<" + n.tag + ">")
    return out


def answer(css, trees):
    try:
        selector = CSSSelector(css, translator="html")
    except SelectorSyntaxError as e:
        return {"outcome": "syntax", "message": str(e)}
    except ExpressionError as e:
        return {"outcome": "cannot", "message": str(e)}
    except Exception as e:  # noqa: BLE001 - every other failure is reported as such
        return {"outcome": "other", "error": type(e).__name__, "message": str(e)}
    try:
        found = [ids(selector(tree.getroot())) for tree in trees]
    except Exception as e:  # noqa: BLE001
        return {"outcome": "other", "error": type(e).__name__, "message": str(e)}
    return {"outcome": "expressed", "xpath": selector.path, "ids": found}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    parser = etree.HTMLParser()
    trees = [etree.parse(path, parser) for path in request["documents"]]
    answers = [answer(css, trees) for css in request["selectors"]]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(answers, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
