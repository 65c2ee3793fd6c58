#!/usr/bin/python3
"""Fails when two of our shared libraries define the same strong symbol.

A process that loads both (the server with its in-process clients, a test
that links a client and the server) binds every caller to whichever library
came first, so a call meant for one library silently lands in the other.
"""
import collections
import pathlib
import subprocess
import sys

# Linker-made markers every shared object has.
IGNORED = {"__bss_start", "_edata", "_end", "_init", "_fini"}

# Libraries never loaded into one process. Two builds of one source set for
# two kinds of caller: the user-mode and kernel-mode printer dependence
# databases; the fax driver and its property pages, each with the device-mode
# module. Two drivers' spooler sides with the one entry table (DrvSpl*) that
# a backend calls: each backend links its own.
ALTERNATES = [
    {"libdepdbu.so", "libdepdbk.so"},
    {"libtcraster.so", "libtcpanel.so"},
    {"libinkspool.so", "libtcspooler.so"},
]


def alternates(libs_of):
    return any(set(libs_of) <= group for group in ALTERNATES)


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", str(lib)], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        # Weak (W, V) and unique (u) symbols are inline code the linker may
        # merge; only strong definitions clash.
        if len(parts) == 3 and parts[1] in "TDBR" and parts[2] not in IGNORED:
            yield parts[2]


def main(libdir):
    libs = sorted(pathlib.Path(libdir).glob("*.so"))
    if not libs:
        print(f"no shared libraries in {libdir}")
        return 1
    owners = collections.defaultdict(list)
    for lib in libs:
        for name in exported(lib):
            owners[name].append(lib.name)
    clashes = {n: o for n, o in owners.items() if len(o) > 1 and not alternates(o)}
    for name, libs_of in sorted(clashes.items()):
        print(f"{name}: defined by {', '.join(libs_of)}")
    print(f"{len(libs)} libraries, {len(owners)} symbols, {len(clashes)} clashes")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
