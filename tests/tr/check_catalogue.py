#!/usr/bin/env python3
"""Fails when the Chinese catalogue is not complete for the current sources.

Runs lupdate exactly as the update_translations target does, on a copy of the
catalogue, and reports every text the sources have and the catalogue lacks, every
text the catalogue holds for nothing, every unfinished or empty translation, and
every translation that drops or adds a %1-style placeholder.

Usage: check_catalogue.py LUPDATE CATALOGUE -- LUPDATE_ARGS...
"""
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

PLACEHOLDER = re.compile(r"%L?\d+|%n")


def entries(path):
    result = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            result[(name, message.findtext("source"))] = message
    return result


def translations(message):
    translation = message.find("translation")
    forms = translation.findall("numerusform")
    return [f.text or "" for f in forms] if forms else [translation.text or ""]


def main():
    lupdate, catalogue = sys.argv[1], Path(sys.argv[2])
    lupdate_args = sys.argv[sys.argv.index("--") + 1:]
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        updated = Path(tmp) / catalogue.name
        shutil.copyfile(catalogue, updated)
        run = subprocess.run([lupdate, *lupdate_args, "-ts", str(updated)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr, sep="\n")
            return 1
        # A text lupdate cannot place (tr() outside a class) never reaches the catalogue.
        faults += ["lupdate: " + line for line in run.stderr.splitlines() if line.strip()]
        before, after = entries(catalogue), entries(updated)
        for key in sorted(set(after) - set(before)):
            faults.append("not in the catalogue: %s: %r" % key)
        for key in sorted(set(before) - set(after)):
            faults.append("no longer in the sources: %s: %r" % key)
        for key, message in sorted(after.items()):
            kind = message.find("translation").get("type")
            if key in before and kind in ("unfinished", "obsolete", "vanished"):
                faults.append("%s: %s: %r" % (kind, *key))
                continue
            wanted = sorted(set(PLACEHOLDER.findall(key[1])))
            for text in translations(message):
                if key in before and not text.strip():
                    faults.append("empty translation: %s: %r" % key)
                elif key in before and sorted(set(PLACEHOLDER.findall(text))) != wanted:
                    faults.append("placeholders differ: %s: %r -> %r" % (*key, text))
    for fault in faults:
        print(fault)
    if faults:
        print("\n%d catalogue fault(s). Run `cmake --build build --target update_translations`,"
              " translate the new entries in %s and build again." % (len(faults), catalogue))
        return 1
    print("Catalogue complete: %d entries." % len(before))
    return 0


if __name__ == "__main__":
    sys.exit(main())
