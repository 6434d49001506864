#!/usr/bin/env python3
"""Checks the include lines of src/ and cfg/ against the map in docs/architecture.md.

In src/, an include of another folder's header must go to a folder drawn lower in the
layer picture, unless the map lists that include among the upward ones; a listed
include that no longer exists fails too, so the list stays true. The folders must not
call each other in a circle, and every folder of src/ must be in the picture. cfg/
stands on the public headers only (its benchmarks also on bench/).

Usage: check_layers.py SOURCE_ROOT
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Layer picture: a fenced block whose lines start with "folder/".
LAYER_LINE = re.compile(r"^([a-z_]+)/\s")
# Upward includes: table rows "| `src/folder/file` | `folder/header.h` | reason |".
ALLOWED_ROW = re.compile(r"^\|\s*`(src/[^`]+)`\s*\|\s*`([^`]+)`\s*\|")


def read_map(path):
    layers, allowed = [], set()
    in_picture = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                # The first fenced block is the layer picture.
                if in_picture:
                    break
                if not layers:
                    in_picture = True
                continue
            if in_picture:
                m = LAYER_LINE.match(line)
                if m:
                    layers.append(m.group(1))
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ALLOWED_ROW.match(line)
            if m:
                allowed.add((m.group(1), m.group(2)))
    return layers, allowed


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def sources(folder):
    for directory, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".c")):
                yield os.path.join(directory, name)


def cycles(edges):
    """Strongly connected sets of more than one folder."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    map_path = os.path.join(root, "docs", "architecture.md")
    layers, allowed = read_map(map_path)
    errors = []
    if not layers:
        errors.append(f"{map_path}: no layer picture found")
    rank = {name: len(layers) - i for i, name in enumerate(layers)}  # higher: further up

    src = os.path.join(root, "src")
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in rank:
            errors.append(f"src/{folder}/ is not in the layer picture of docs/architecture.md")

    seen_allowed = set()
    edges = set()
    for folder in folders:
        for path in sources(os.path.join(src, folder)):
            rel = os.path.relpath(path, root)
            for number, header in includes(path):
                target = header.split("/", 1)[0] if "/" in header else None
                if target is None or target == folder or target not in folders:
                    continue
                if (rel, header) in allowed:
                    seen_allowed.add((rel, header))
                    continue
                edges.add((folder, target))
                if folder in rank and target in rank and rank[target] > rank[folder]:
                    errors.append(f"{rel}:{number}: upward include of {header} "
                                  f"({folder}/ is drawn below {target}/)")
    for rel, header in sorted(allowed - seen_allowed):
        errors.append(f"docs/architecture.md lists {rel} -> {header}, which is gone: "
                      "remove it from the list")
    for part in cycles(edges):
        errors.append("folders in a circle: " + " ".join(f + "/" for f in part))

    cfg = os.path.join(root, "cfg")
    public = os.path.join(root, "include")
    for path in sources(cfg):
        rel = os.path.relpath(path, root)
        for number, header in includes(path):
            here = os.path.join(os.path.dirname(path), header)
            if os.path.exists(here) or os.path.exists(os.path.join(cfg, header)):
                continue
            if os.path.exists(os.path.join(public, header)):
                continue
            # cfg's benchmarks share the helpers of the project's benchmarks.
            in_bench = os.path.relpath(path, cfg).startswith("bench" + os.sep)
            if in_bench and os.path.exists(os.path.join(root, "bench", header)):
                continue
            errors.append(f"{rel}:{number}: {header} is neither in cfg/ nor a public header")

    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} layering fault(s); the map is docs/architecture.md")
        return 1
    print(f"layers: {len(layers)} folders, {len(allowed)} listed upward includes, no faults")
    return 0


if __name__ == "__main__":
    sys.exit(main())
