"""Every name the libraries export is documented in the API reference: declared in
include/kvvix716.h or include/clser.h right below a Doxygen comment, and rendered by
Doxygen (docs/Doxyfile) as a documented function without any warning.

    python3 check_reference.py <source-dir>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

root = sys.argv[1]


def exported_names():
    names = set()
    with open(os.path.join(root, "src/api/kvvix716.exports")) as f:
        names |= {l.strip() for l in f if re.match(r"[A-Za-z_]", l)}
    with open(os.path.join(root, "clser/clser_kv.map")) as f:
        names |= set(re.findall(r"^\s+(\w+);", f.read(), re.M))
    return names


def header_docs():
    """Name -> text of the Doxygen comment right above its declaration."""
    docs = {}
    for header in ("include/kvvix716.h", "include/clser.h"):
        with open(os.path.join(root, header)) as f:
            text = f.read()
        for m in re.finditer(r"(/\*\*(?:(?!\*/).)*\*/)\s*(?:KV_API|CLSER_API)\s[^;(]*?\b(\w+)\(",
                             text, re.S):
            docs[m.group(2)] = m.group(1)
    return docs


failures = []
names = exported_names()
if len(names) < 170:
    failures.append(f"only {len(names)} exported names found")
docs = header_docs()
for name in sorted(names):
    doc = docs.get(name)
    if doc is None:
        failures.append(f"{name}: no Doxygen comment above its declaration")
    elif len(re.sub(r"[/*\s]", "", doc)) < 20:
        failures.append(f"{name}: comment says nothing")
    elif not name.startswith("kv__") and "@return" not in doc and "clSerialClose" != name \
            and "Not implemented" not in doc:
        failures.append(f"{name}: no @return (result and failure codes)")

doxygen = shutil.which("doxygen")
if doxygen:
    with tempfile.TemporaryDirectory() as out:
        config = open(os.path.join(root, "docs/Doxyfile")).read() + (
            f"\nOUTPUT_DIRECTORY={out}\nGENERATE_HTML=NO\nGENERATE_XML=YES\n"
            f"WARN_LOGFILE={out}/warnings.txt\n")
        subprocess.run([doxygen, "-"], input=config.encode(), cwd=root, check=True)
        # Warnings about the two headers; the pages of docs/ are prose, not reference.
        warnings = [l for l in open(os.path.join(out, "warnings.txt")).read().splitlines()
                    if re.search(r"include/(kvvix716|clser)\.h:", l)]
        if warnings:
            failures.append("doxygen warnings:\n" + "\n".join(warnings))
        rendered = set()
        for xml in ("kvvix716_8h.xml", "clser_8h.xml"):
            for member in ET.parse(os.path.join(out, "xml", xml)).iter("memberdef"):
                text = "".join(member.find("briefdescription").itertext()) + "".join(
                    member.find("detaileddescription").itertext())
                if member.get("kind") == "function" and text.strip():
                    rendered.add(member.findtext("name"))
        for name in sorted(names - rendered):
            failures.append(f"{name}: not in the rendered reference")
else:
    print("doxygen not found: only the headers were checked")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(names)} exported names documented")
