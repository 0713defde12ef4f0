#!/usr/bin/env python3
"""Writes the acknowledgements inventory of the libraries the program links, as a C++ source.

Each argument is "Display name=dependency name" as Meson names it (a pkg-config name, or "boost"), or
"Display name=path:/some/header" for another library without pkg-config data. The Debian package that owns the library's files gives the licence through
its machine-readable copyright file (/usr/share/doc/PACKAGE/copyright), the homepage through dpkg; the
version comes from pkg-config when it knows the library.
"""
import json
import os
import re
import subprocess
import sys

COMMON = "/usr/share/common-licenses"
NAMES = {
    "Apache-2.0": "Apache License 2.0",
    "BSD-2-clause": "BSD 2-Clause License",
    "BSD-3-clause": "BSD 3-Clause License",
    "BSL-1.0": "Boost Software License 1.0",
    "curl": "curl License",
    "GPL-2+": "GNU General Public License v2.0 or later",
    "GPL-3+": "GNU General Public License v3.0 or later",
    "LGPL-2+": "GNU Library General Public License v2 or later",
    "LGPL-2.1+": "GNU Lesser General Public License v2.1 or later",
    "LGPL-3+": "GNU Lesser General Public License v3.0 or later",
    "MIT": "MIT License",
    "public-domain": "Public domain",
    "Apache-2.0 OR Expat": "Apache License 2.0 or MIT License",
}


def run(*args):
    try:
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def owning_package(path):
    out = run("dpkg", "-S", path)
    return out.split(":", 1)[0].strip() if out else ""


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, value) with continuation lines joined by newlines."""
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


def licence_text(short, notice):
    """A licence paragraph's text, followed by Debian's full copy of that licence when there is one."""
    text = notice.strip("\n")
    match = re.search(re.escape(COMMON) + r"/([A-Za-z0-9.+-]+[A-Za-z0-9+])", text)
    name = match.group(1) if match else short.rstrip("+")
    if os.path.isfile(os.path.join(COMMON, name)):
        with open(os.path.join(COMMON, name), encoding="utf-8", errors="replace") as f:
            text += "\n\n" + f.read().strip("\n")
    return text


def licence_of(package):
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
    short = header.get("license", "").split("\n", 1)[0].strip()
    files = next((p for p in paras[1:] if p.get("files", "").split() == ["*"]), None)
    if not short and files:
        short = files.get("license", "").split("\n", 1)[0].strip()
    body = ""
    for p in [header, files] + [q for q in paras[1:] if "files" not in q]:
        if not p or "license" not in p:
            continue
        first, _, rest = p["license"].partition("\n")
        if first.strip() == short and rest.strip():
            body = rest
            break
    source = header.get("source", "").split("\n", 1)[0].strip()
    return {"license": short or "unknown", "name": NAMES.get(short, short or "unknown"),
            "text": licence_text(short, body) if body else raw, "source": source}


def component(spec):
    name, _, where = spec.partition("=")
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
        return None, None
    if version is None:
        upstream = run("dpkg-query", "-W", "-f=${Version}", package)
        version = re.sub(r"^\d+:", "", upstream).rsplit("-", 1)[0] or None
    homepage = run("dpkg-query", "-W", "-f=${Homepage}", package) or None
    licence = licence_of(package)
    if licence is None:
        return None, None
    entry = {"name": name, "version": version}
    if licence["source"].startswith(("http://", "https://")):
        entry["repository"] = licence["source"]
    if homepage:
        entry["homepage"] = homepage
    return entry, licence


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
    output, specs = sys.argv[1], sys.argv[2:]
    attributions = {}
    for spec in specs:
        entry, licence = component(spec)
        if entry is None:
            print(f"acknowledgements: no licence found for {spec}", file=sys.stderr)
            continue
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


if __name__ == "__main__":
    main()
