#!/usr/bin/env python3
"""The message keys of the code and templates and the English catalog agree both ways.

Every key that the application's code and templates use has an English entry, and every English
entry is in the translators' template: xgettext run over the files of po/POTFILES finds it. The
keys are extracted with xgettext exactly as the catalog tools see them (the keywords of
po/meson.build; templates through the GtkBuilder rules). Also checked: every file that uses keys
is listed in po/POTFILES, every used text is a key (lower_snake_case), a plural key comes with the
same "_plural" key as the catalog's, and every catalog entry has English words.

Usage: message_keys_check.py PROJECT_ROOT
"""
import pathlib
import re
import subprocess
import sys
import tempfile

KEYWORDS = [
    "--keyword=_", "--keyword=N_", "--keyword=C_:1c,2", "--keyword=NC_:1c,2",
    "--keyword=g_dcgettext:2", "--keyword=g_dngettext:2,3", "--keyword=g_dpgettext2:2c,3",
    "--keyword=g_dgettext:2", "--keyword=plural:1,2",
]
KEY = re.compile(r"^[a-z][a-z0-9]*(_[a-z0-9]+)+$|^app_name$")


def unquote(parts):
    text = "".join(parts)
    return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def parse_po(text):
    """Entries of a PO text: a list of dicts with msgid, msgid_plural, msgstr (list), refs."""
    entries, cur, field = [], None, None

    def flush():
        if cur is not None and "msgid" in cur:
            entries.append({k: (unquote(v) if k != "msgstr" and k != "refs" else v) for k, v in cur.items()})

    for line in text.splitlines() + [""]:
        line = line.strip()
        if not line:
            flush()
            cur, field = None, None
            continue
        if cur is None:
            cur = {"refs": [], "msgstr": []}
        if line.startswith("#:"):
            cur["refs"] += line[2:].split()
        elif line.startswith("#"):
            continue
        elif line.startswith("msgid_plural "):
            field = "msgid_plural"
            cur[field] = [line[len("msgid_plural "):][1:-1]]
        elif line.startswith("msgid "):
            field = "msgid"
            cur[field] = [line[len("msgid "):][1:-1]]
        elif line.startswith("msgstr"):
            field = "msgstr"
            cur["msgstr"].append([line.split(" ", 1)[1][1:-1]])
        elif line.startswith('"'):
            if field == "msgstr":
                cur["msgstr"][-1].append(line[1:-1])
            else:
                cur[field].append(line[1:-1])
    for e in entries:
        e["msgstr"] = [unquote(p) for p in e["msgstr"]]
    return [e for e in entries if e["msgid"]]


def extract(root, files):
    """The entries that xgettext extracts from files (paths relative to root), by key."""
    found = {}
    with tempfile.TemporaryDirectory() as tmp:
        pot = pathlib.Path(tmp) / "keys.pot"
        if files:
            subprocess.run(["xgettext", "--from-code=UTF-8", "--no-wrap", "-o", str(pot), *KEYWORDS, *files],
                           cwd=root, check=True)
        if pot.exists():
            for e in parse_po(pot.read_text(encoding="utf-8")):
                found[e["msgid"]] = e
    return found


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    app = root / "apps" / "linux"
    sources = sorted(p for p in (app / "src").rglob("*") if p.suffix in (".cpp", ".hpp", ".h", ".c"))
    templates = sorted((app / "resources").rglob("*.ui"))
    failures = []

    catalog = {e["msgid"]: e for e in parse_po((app / "po" / "en.po").read_text(encoding="utf-8"))}
    for key, entry in catalog.items():
        if not all(s.strip() for s in entry["msgstr"]) or not entry["msgstr"]:
            failures.append(f"en.po: {key} has no English text")

    used = extract(root, [str(p.relative_to(root)) for p in sources + templates])

    listed = {line.strip() for line in (app / "po" / "POTFILES").read_text(encoding="utf-8").splitlines()
              if line.strip() and not line.startswith("#")}
    template = extract(root, sorted(path for path in listed if (root / path).exists()))
    for key in sorted(catalog):
        if key not in template:
            failures.append(f"en.po: {key} is missing from the template that xgettext extracts from the files "
                            "of po/POTFILES (unmarked, or its file is not listed)")
    using_files = set()
    for key, e in sorted(used.items()):
        where = ", ".join(e["refs"]) or "?"
        using_files.update(ref.rsplit(":", 1)[0] for ref in e["refs"])
        if not KEY.match(key):
            failures.append(f"{where}: the visible text {key!r} is not a message key")
            continue
        if key not in catalog:
            failures.append(f"{where}: the key {key} has no English entry in po/en.po")
            continue
        plural = e.get("msgid_plural")
        if plural and plural != key + "_plural":
            failures.append(f"{where}: the plural key of {key} is {plural}, not {key}_plural")
        if plural != catalog[key].get("msgid_plural"):
            failures.append(f"{where}: {key} is used with plural {plural}, the catalog has "
                            f"{catalog[key].get('msgid_plural')}")
    for path in sorted(using_files - listed):
        failures.append(f"{path} uses message keys but po/POTFILES does not list it")
    for path in sorted(listed):
        if not (root / path).exists():
            failures.append(f"po/POTFILES lists {path}, which does not exist")

    for failure in failures:
        print(failure)
    print(f"{len(used)} keys used, {len(catalog)} catalog entries, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
