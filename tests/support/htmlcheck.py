#!/usr/bin/env python3
"""Checks pages as the HTML parsing algorithm reads them (html5lib, strict: the first parse
error fails the page) and reports what a test compares, as one JSON object per file:
  {"file": ..., "error": null or the parse error,
   "lang": <html lang>, "title": ..., "texts": {id: text content of the element with that id},
   "scripts": <script elements>, "handlers": <attributes named on...>,
   "links": [every href and src]}
  htmlcheck.py FILE...
"""
import json
import sys

import html5lib


def check(path):
    report = {"file": path, "error": None}
    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        root = parser.parse(data, transport_encoding="utf-8")
    except html5lib.html5parser.ParseError as e:
        report["error"] = str(e) or repr(e)
        return report
    if not data.startswith(b"<!DOCTYPE html>"):
        report["error"] = "no <!DOCTYPE html> first"
        return report
    texts, links = {}, []
    scripts = handlers = 0
    title = None
    for el in root.iter():
        tag = el.tag if isinstance(el.tag, str) else ""
        tag = tag.split("}")[-1]
        if tag == "script":
            scripts += 1
        if tag == "title":
            title = "".join(el.itertext())
        for name, value in el.attrib.items():
            name = name.split("}")[-1] if isinstance(name, str) else name[1]
            if name.lower().startswith("on"):
                handlers += 1
            if name in ("href", "src"):
                links.append(value)
        if el.get("id"):
            texts[el.get("id")] = "".join(el.itertext())
    report.update(lang=root.get("lang"), title=title, texts=texts, scripts=scripts,
                  handlers=handlers, links=links)
    return report


print(json.dumps([check(p) for p in sys.argv[1:]], ensure_ascii=False))
