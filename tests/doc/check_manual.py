#!/usr/bin/env python3
"""Fails unless a user manual opens as PDF and holds every section heading of its source.

Usage: check_manual.py MANUAL.pdf SOURCE.md
pdftotext (Debian poppler-utils) reads the PDF. The CJK font's text layer names some
ideographs by the radical of the same shape, so a radical stands for any ideograph;
ligatures such as "fi" are compared in NFKC form.
"""
import re
import subprocess
import sys
import unicodedata

RADICAL = "[\u2e80-\u2fdf]"


def normal(text):
    # Radicals stay as they are: NFKC turns some into an ideograph of another form.
    kept = "".join(c if re.match(RADICAL, c) else unicodedata.normalize("NFKC", c) for c in text)
    return re.sub(r"\s+", "", kept)


def pattern(heading):
    return "".join("(?:%s|%s)" % (re.escape(c), RADICAL) if "\u4e00" <= c <= "\u9fff" else re.escape(c)
                   for c in normal(heading))


def main():
    pdf, source = sys.argv[1], sys.argv[2]
    run = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], capture_output=True, text=True)
    if run.returncode != 0:
        print("pdftotext cannot read %s:\n%s" % (pdf, run.stderr))
        return 1
    text = normal(run.stdout)
    with open(source, encoding="utf-8") as f:
        headings = [line.lstrip("#").strip() for line in f if re.match(r"#{1,3} ", line)]
    missing = [h for h in headings if not re.search(pattern(h), text)]
    for heading in missing:
        print("missing section: %s" % heading)
    if len(headings) < 10 or missing:
        return 1
    print("%s: all %d sections" % (pdf, len(headings)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
