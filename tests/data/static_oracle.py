"""Reference answers for the static element tests, from python3-lxml,
python3-cssselect and python3's URL joining.

    static_oracle.py request.json answers.json

The request holds "links": [[link, base], ...] and "lookups": [{"html",
"kind" ("xpath" or "css"), "expr", "index" (a number or null)}, ...]. Each
answer says what the reference gives: for a link its result or the value
error; for a lookup the root of the parse (tag, path, html, inner html, raw
text) and the result's kind with the items' kinds, paths and texts.
"""
import html as html_module
import json
import re
import sys
from urllib.parse import urljoin, urlparse, urlunparse

import lxml.etree
import lxml.html
from lxml.cssselect import CSSSelector


def absolute_link(link, base):
    if not link:
        return link
    link = link.strip().replace('\\', '/')
    parsed = urlparse(link)
    if not parsed.netloc:
        return urljoin(base, link) if base else link
    if not parsed.scheme and base:
        return urlunparse(parsed._replace(scheme=urlparse(base).scheme))
    return link


def outer(e):
    text = lxml.etree.tostring(e, method='html').decode()
    return html_module.unescape(text[:text.rfind('>') + 1])


def inner(e):
    m = re.match(r'<.*?>(.*)</.*?>', outer(e), flags=re.DOTALL)
    return m.group(1) if m else ''


def describe(e):
    return {'tag': e.tag, 'path': e.getroottree().getpath(e), 'html': outer(e),
            'inner_html': inner(e), 'raw_text': e.text_content()}


def item(x):
    if isinstance(x, lxml.html.HtmlElement):
        return {'kind': 'element', 'path': x.getroottree().getpath(x)}
    if isinstance(x, str):
        return {'kind': 'text', 'text': str(x)}
    return {'kind': 'raw'}


def lookup(case):
    try:
        root = lxml.html.fromstring(case['html'])
    except Exception as e:  # noqa: BLE001 - the reference's own refusal
        return {'parse_error': type(e).__name__ + ': ' + str(e)}
    answer = {'root': describe(root)}
    try:
        if case['kind'] == 'xpath':
            r = root.xpath(case['expr'])
        else:
            r = CSSSelector(case['expr'], translator='html')(root)
    except Exception as e:  # noqa: BLE001
        answer['error'] = type(e).__name__ + ': ' + str(e)
        return answer
    if not isinstance(r, list):
        kind = 'boolean' if isinstance(r, bool) else 'number' if isinstance(r, float) else 'text'
        answer['value'] = {'kind': kind, 'value': r}
        return answer
    index = case['index']
    if index is None:
        answer['items'] = [item(x) for x in r if x != '\n']
        return answer
    count = len(r)
    if count == 0 or abs(index) > count:
        answer['pick'] = {'kind': 'none'}
        return answer
    if index < 0:
        index = count + index + 1
    picked = r[index - 1]
    answer['pick'] = item(picked) if isinstance(picked, (str, lxml.html.HtmlElement)) \
        else {'kind': 'none'}
    return answer


def link_answer(pair):
    try:
        return {'result': absolute_link(pair[0], pair[1])}
    except ValueError as e:
        return {'error': str(e)}


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        request = json.load(f)
    answers = {'links': [link_answer(p) for p in request.get('links', [])],
               'lookups': [lookup(c) for c in request.get('lookups', [])]}
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        json.dump(answers, f, ensure_ascii=False)


if __name__ == '__main__':
    main()
