#!/usr/bin/python3
"""Fails when a product library or program includes or links a higher layer.

The layers, lowest first, are those of the build's subsystem folders; a
deliverable may use its own layer and those below it. Tests (anything below a
`tests/` folder), benchmarks and test-only targets are not product code and
may reach anywhere.
"""
import pathlib
import re
import sys

LAYERS = [
    ["platform"],
    ["base"],
    ["imaging", "net", "colour", "halftone"],
    ["client", "printstream"],
    ["indexing", "device"],
    ["server"],
    ["viewer", "desktop", "send", "indexui", "addressbook", "faxsetup", "faxdriver",
     "companions", "editor", "scan", "printer"],
    ["setup"],
]
RANK = {area: rank for rank, areas in enumerate(LAYERS) for area in areas}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
CALL = re.compile(r"\b(orvl_library|orvl_program|add_library|add_executable)\s*\(([^)]*)\)", re.S)
KEYWORDS = {"SOURCES", "LINKS", "PRIVATE_LINKS", "STATIC", "SHARED", "INTERFACE", "ALIAS",
            "OBJECT", "PUBLIC", "PRIVATE"}


def is_test_path(rel):
    return "tests" in rel.parts or rel.parts[0] in ("tests", "bench")


def deliverables(root):
    """Folder name -> area, for every deliverable folder of every area."""
    folders = {}
    for area in RANK:
        top = root / area
        if not top.is_dir():
            continue
        for child in sorted(top.iterdir()):
            if (child / "CMakeLists.txt").is_file():
                folders[child.name] = area
    return folders


def parse_calls(text):
    text = re.sub(r"#[^\n]*", "", text)
    for kind, body in CALL.findall(text):
        words = body.split()
        if not words:
            continue
        name, rest = words[0], words[1:]
        sections = {"SOURCES": [], "LINKS": []}
        current = "SOURCES"
        for w in rest:
            if w in ("SOURCES",):
                current = "SOURCES"
            elif w in ("LINKS", "PRIVATE_LINKS"):
                current = "LINKS"
            elif w in KEYWORDS:
                continue
            else:
                sections[current].append(w)
        yield kind, name, sections


def targets(root, folders):
    """Target name -> (area, test-only), from the deliverables' CMake files."""
    owner = {}
    for folder, area in folders.items():
        for calls in [parse_calls((root / area / folder / "CMakeLists.txt").read_text())]:
            for kind, name, sec in calls:
                srcs = [s for s in sec["SOURCES"] if not s.startswith("$")]
                test_only = bool(srcs) and all(s.startswith("tests/") for s in srcs)
                owner[name] = (area, folder, test_only, sec["LINKS"], kind)
    return owner


def check(root):
    root = pathlib.Path(root)
    folders = deliverables(root)
    owner = targets(root, folders)
    faults = []
    for folder, area in folders.items():
        base = root / area / folder
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".hpp", ".c", ".cc", ".cpp"):
                continue
            rel = path.relative_to(root)
            if is_test_path(rel):
                continue
            for used in INCLUDE.findall(path.read_text(errors="replace")):
                other = folders.get(used)
                if other and RANK[other] > RANK[area]:
                    faults.append(f"{rel}: includes {used}/ ({other} is above {area})")
    for name, (area, folder, test_only, links, _kind) in sorted(owner.items()):
        if test_only:
            continue
        for link in links:
            link = re.sub(r"^\$<TARGET_NAME_IF_EXISTS:(.*)>$", r"\1", link)
            if link not in owner:
                continue
            other = owner[link][0]
            if RANK[other] > RANK[area]:
                faults.append(f"{area}/{folder}: {name} links {link} ({other} is above {area})")
    return folders, faults


def main(argv):
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    folders, faults = check(root)
    for f in faults:
        print(f)
    print(f"{len(folders)} deliverables, {len(faults)} upward uses")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
