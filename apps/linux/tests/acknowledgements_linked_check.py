#!/usr/bin/env python3
"""Every library the built program links is acknowledged.

Reads the program's NEEDED entries, resolves them as the dynamic loader does (ldd), finds the Debian
source package of each, and checks it against the source packages the acknowledgements inventory was
made from (the generator's second output). The C library and the compiler's run-time libraries are
part of the system and need no entry.

Usage: acknowledgements_linked_check.py PROGRAM ACKNOWLEDGED-PACKAGES
"""
import os
import re
import subprocess
import sys

SYSTEM_SOURCES = re.compile(r"^(glibc|gcc-\d+)$")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def needed(program):
    out = run("readelf", "-d", program)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def resolved(program):
    """soname -> path as the loader finds it."""
    paths = {}
    for line in run("ldd", program).splitlines():
        m = re.match(r"\s*(\S+) => (/\S+)", line)
        if m:
            paths[m.group(1)] = m.group(2)
    return paths


def source_of(path):
    real = os.path.realpath(path)
    candidates = [real, path]
    for p in list(candidates):
        candidates.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    for p in candidates:
        try:
            package = run("dpkg", "-S", p).split(":", 1)[0].strip()
        except subprocess.CalledProcessError:
            continue
        return run("dpkg-query", "-W", "-f=${source:Package}", package).strip() or package
    return None


def main():
    program, listed_file = sys.argv[1], sys.argv[2]
    with open(listed_file, encoding="utf-8") as f:
        acknowledged = {line.rstrip("\n").split("\t")[1] for line in f if "\t" in line}
    paths = resolved(program)
    failures, seen = [], set()
    for soname in needed(program):
        if soname.startswith("ld-linux"):
            continue
        path = paths.get(soname)
        if not path:
            failures.append(f"{soname}: the loader does not find it")
            continue
        source = source_of(path)
        if source is None:
            failures.append(f"{soname} ({path}): no Debian package owns it")
        elif not SYSTEM_SOURCES.match(source) and source not in acknowledged:
            failures.append(f"{soname}: its source package {source} has no acknowledgement")
        seen.add(source)
    for failure in failures:
        print(failure)
    print(f"{len(seen)} linked source packages, {len(acknowledged)} acknowledged, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
