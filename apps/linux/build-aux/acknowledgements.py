#!/usr/bin/env python3
"""Writes the acknowledgements inventory of the libraries the program links, as a C++ source.

    acknowledgements.py OUTPUT.cpp OUTPUT-packages.txt LIBRARY...

Each LIBRARY is "Display name=dependency name" as Meson names it (a pkg-config name, or "boost"), or
"Display name=path:/some/header" for a library without pkg-config data; "|source/path" after it names a
file of the library's source tree, which picks the paragraph of the copyright file that covers the
library when the package's files are under several licences (libdw beside the elfutils tools).

The Debian package that owns the library's files gives the licence through its machine-readable
copyright file (/usr/share/doc/PACKAGE/copyright): the licence of its header paragraph when it states
one, else that of the files paragraph covering the library; the text is that paragraph's copyright
lines, the licence's own text from the file and Debian's full copy of each licence named. The homepage
comes from dpkg, the version from pkg-config when it knows the library. The second output lists
"name<TAB>source package" per library, for the check that every linked library is acknowledged.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys

COMMON = "/usr/share/common-licenses"
NAMES = {
    "AFL-2.0": "Academic Free License 2.0",
    "Apache-2.0": "Apache License 2.0",
    "BSD-2-clause": "BSD 2-Clause License",
    "BSD-3-clause": "BSD 3-Clause License",
    "BSL-1.0": "Boost Software License 1.0",
    "CC0-1.0": "Creative Commons Zero v1.0 Universal",
    "curl": "curl License",
    "Expat": "MIT License",
    "GPL-2+": "GNU General Public License v2.0 or later",
    "GPL-3+": "GNU General Public License v3.0 or later",
    "LGPL-2+": "GNU Library General Public License v2 or later",
    "LGPL-2.1+": "GNU Lesser General Public License v2.1 or later",
    "LGPL-3+": "GNU Lesser General Public License v3.0 or later",
    "MIT": "MIT License",
    "public-domain": "Public domain",
}


def run(*args):
    try:
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def owning_package(path):
    out = run("dpkg", "-S", path)
    return out.split(":", 1)[0].strip() if out else ""


def source_package(package):
    return run("dpkg-query", "-W", "-f=${source:Package}", package) or package


def paragraphs(text):
    """DEP-5 paragraphs as dicts of field -> value, continuation lines joined by newlines."""
    result, fields = [], []
    for line in text.splitlines():
        if not line.strip():
            if fields:
                result.append(fields)
            fields = []
        elif line[0] in " \t" and fields:
            rest = line[1:]
            name, value = fields[-1]
            fields[-1] = (name, value + "\n" + ("" if rest.strip() == "." else rest))
        elif ":" in line:
            name, value = line.split(":", 1)
            fields.append((name.strip().lower(), value.strip()))
    if fields:
        result.append(fields)
    return [dict(p) for p in result]


def first_line(value):
    return value.split("\n", 1)[0].strip()


def body(value):
    return value.partition("\n")[2].strip("\n")


def covering(files_paragraphs, path):
    """The files paragraph that covers `path`: the last one matching it, as DEP-5 reads them."""
    found = None
    for p in files_paragraphs:
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in p["files"].split()):
            found = p
    return found


def licence_names(expression):
    """The licences an expression names: "LGPL-3+ or GPL-2+" gives both, exceptions left out."""
    names = []
    for part in re.split(r",|\s+(?:and|or|AND|OR)\s+", expression):
        part = re.sub(r"\s+with\s+.*$", "", part.strip(), flags=re.IGNORECASE)
        if part and part not in names:
            names.append(part)
    return names


def display_name(expression):
    if expression in NAMES:
        return NAMES[expression]
    words = re.split(r"(\s+(?:and|or|AND|OR)\s+|,\s*)", expression)
    # "A, or B": the full names themselves end in "or later".
    return "".join(NAMES.get(w.strip(), w) if i % 2 == 0 else ", " + w.strip(" ,").lower() + " "
                   for i, w in enumerate(words)).replace(",  ", ", ")


def common_licence(name, notice):
    """Debian's full copy of a licence: the one the notice points at, else the one of that name."""
    match = re.search(re.escape(COMMON) + r"/([A-Za-z0-9.+-]+[A-Za-z0-9+])", notice)
    candidate = match.group(1) if match else name.rstrip("+")
    path = os.path.join(COMMON, candidate)
    if not os.path.isfile(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().strip("\n")


def copyright_lines(paragraph):
    lines = [line.strip() for line in paragraph.get("copyright", "").split("\n") if line.strip()]
    return "\n".join(line if line.lower().startswith(("copyright", "©")) else "Copyright " + line
                     for line in lines)


def licence_of(package, source_path):
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
    except OSError:
        return None
    paras = paragraphs(raw)
    if not paras or "format" not in paras[0]:
        return {"license": "LicenseRef-Debian-copyright", "name": "Debian copyright file", "text": raw,
                "source": ""}
    header = paras[0]
    files = [p for p in paras[1:] if "files" in p]
    standalone = {first_line(p["license"]): body(p["license"]) for p in paras[1:]
                  if "files" not in p and "license" in p}
    covered = covering(files, source_path or "*") or covering(files, "*")
    expression = first_line(header.get("license", "")) or first_line((covered or {}).get("license", ""))
    if not expression:
        return {"license": "LicenseRef-Debian-copyright", "name": "Debian copyright file", "text": raw,
                "source": first_line(header.get("source", ""))}
    pieces = [copyright_lines(covered)] if covered else []
    own = [body(p["license"]) for p in (header, covered) if p and first_line(p.get("license", "")) == expression]
    own = next((text for text in own if text.strip()), "")
    if own:
        pieces.append(own)
    for name in licence_names(expression):
        notice = "" if own else standalone.get(name, "")
        if notice:
            pieces.append(notice)
        full = common_licence(name, own or notice)
        if full and full not in pieces:
            pieces.append(full)
    text = "\n\n".join(p for p in pieces if p.strip())
    return {"license": expression, "name": display_name(expression), "text": text or raw,
            "source": first_line(header.get("source", ""))}


def component(library):
    name, _, where = library.partition("=")
    where, _, source_path = where.partition("|")
    version = None
    if where == "boost":  # header-only, without pkg-config data
        where = "path:/usr/include/boost/version.hpp"
    if where.startswith("path:"):
        package = owning_package(where[5:])
    else:
        pc_dir = run("pkg-config", "--variable=pcfiledir", where)
        package = owning_package(os.path.join(pc_dir, where + ".pc")) if pc_dir else ""
        version = run("pkg-config", "--modversion", where) or None
    if not package:
        return None, None, None
    if version is None:
        upstream = run("dpkg-query", "-W", "-f=${Version}", package)
        version = re.sub(r"^\d+:", "", upstream).rsplit("-", 1)[0] or None
    homepage = run("dpkg-query", "-W", "-f=${Homepage}", package) or None
    licence = licence_of(package, source_path)
    if licence is None:
        return None, None, None
    entry = {"name": name, "version": version}
    if licence["source"].startswith(("http://", "https://")):
        entry["repository"] = licence["source"]
    if homepage:
        entry["homepage"] = homepage
    return entry, licence, source_package(package)


def cpp_literal(data):
    """The bytes as a sequence of C++ string literals of bounded length."""
    out, line = [], ""
    for b in data:
        ch = chr(b)
        piece = ch if 0x20 <= b < 0x7F and ch not in '"\\?' else f"\\{b:03o}"
        line += piece
        if len(line) >= 100:
            out.append(f'    "{line}"')
            line = ""
    if line or not out:
        out.append(f'    "{line}"')
    return "\n".join(out)


def main():
    output, packages_output, libraries = sys.argv[1], sys.argv[2], sys.argv[3:]
    attributions, sources = {}, []
    for library in libraries:
        entry, licence, source = component(library)
        if entry is None:
            print(f"acknowledgements: no licence found for {library}", file=sys.stderr)
            continue
        sources.append(f"{entry['name']}\t{source}\n")
        key = (licence["license"], licence["text"])
        if key not in attributions:
            attributions[key] = {"license": licence["license"], "name": licence["name"],
                                 "text": licence["text"], "components": []}
        attributions[key]["components"].append(entry)
    inventory = json.dumps({"entries": list(attributions.values())}, ensure_ascii=False, indent=None)
    data = inventory.encode("utf-8")
    with open(output, "w", encoding="utf-8") as f:
        f.write("// Generated by build-aux/acknowledgements.py from the linked libraries' copyright files.\n")
        f.write('#include "ui/acknowledgements_data.hpp"\n\nnamespace nimbet::ui {\n\n')
        f.write("namespace {\nconstexpr char kLibraries[] =\n" + cpp_literal(data) + ";\n}  // namespace\n\n")
        f.write("const std::array<std::string_view, 1> kAcknowledgementInventories = {\n")
        f.write(f"    std::string_view(kLibraries, {len(data)}),\n}};\n\n}}  // namespace nimbet::ui\n")
    with open(packages_output, "w", encoding="utf-8") as f:
        f.writelines(sources)


if __name__ == "__main__":
    main()
