#!/usr/bin/python3
"""Adds to an ini file the sections and keys of a shipped one that it lacks.

Usage: merge_ini.py SHIPPED TARGET

Section and key names compare without regard to case, as the system's ini
reader does. Every value already in TARGET stays as it is, and so do its
comments and the order of its lines; missing keys go at the end of their
section, missing sections at the end of the file. TARGET is replaced in one
rename, so a reader sees the old or the new file. A missing TARGET is made.
"""
import os
import re
import sys
import tempfile

SECTION = re.compile(r"^\s*\[([^\]]*)\]")


def parse(lines):
    """[(section or None, [lines])] and {section: set(keys)}, lower case."""
    blocks, keys = [(None, [])], {}
    for line in lines:
        m = SECTION.match(line)
        if m:
            name = m.group(1).strip().lower()
            blocks.append((name, [line]))
            keys.setdefault(name, set())
            continue
        blocks[-1][1].append(line)
        if blocks[-1][0] is not None and "=" in line and not line.lstrip().startswith(";"):
            keys[blocks[-1][0]].add(line.split("=", 1)[0].strip().lower())
    return blocks, keys


def merge(shipped_lines, target_lines):
    shipped, _ = parse(shipped_lines)
    target, have = parse(target_lines)
    extra = {}
    new_sections = []
    for name, lines in shipped:
        if name is None:
            continue
        for line in lines[1:]:
            if "=" not in line or line.lstrip().startswith(";"):
                continue
            key = line.split("=", 1)[0].strip().lower()
            if name in have and key in have[name]:
                continue
            if name not in have:
                if name not in extra:
                    new_sections.append((name, lines[0]))
            extra.setdefault(name, []).append(line)
            have.setdefault(name, set()).add(key)
    out = []
    done = set()
    for name, lines in target:
        body = list(lines)
        if name in extra and name not in done:
            done.add(name)
            while body and not body[-1].strip():
                body.pop()
            body += extra[name] + ["\n"]
        out += body
    for name, header in new_sections:
        if name in done:
            continue
        if out and out[-1].strip():
            out.append("\n")
        out += [header] + extra[name]
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    shipped, target = argv[1], argv[2]
    with open(shipped, encoding="latin-1") as f:
        shipped_lines = [l if l.endswith("\n") else l + "\n" for l in f]
    target_lines = []
    if os.path.exists(target):
        with open(target, encoding="latin-1") as f:
            target_lines = [l if l.endswith("\n") else l + "\n" for l in f]
    merged = merge(shipped_lines, target_lines)
    folder = os.path.dirname(os.path.abspath(target))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".ovlocal-")
    with os.fdopen(fd, "w", encoding="latin-1") as f:
        f.writelines(merged)
    os.chmod(tmp, 0o644)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
