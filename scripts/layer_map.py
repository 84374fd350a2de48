#!/usr/bin/env python3
"""The layer map of docs/ARCHITECTURE.md, made from the build's own targets.

The configure step writes build/<preset>/layer-map.txt: every area of the tree
and every link from a product target of one area to a product target of
another (cmake/LayerMap.cmake). This script turns it into the map the
architecture page shows: each area's layer (one above the highest area it
links), what it links, and any circle of areas that link each other.

  layer_map.py MAP                  print the map
  layer_map.py --write DOC MAP      replace the map in DOC
  layer_map.py --check DOC MAP      fail when DOC's map differs from the build
"""
import sys

BEGIN = "<!-- layer-map: begin (scripts/layer_map.py --write docs/ARCHITECTURE.md build/ci/layer-map.txt) -->"
END = "<!-- layer-map: end -->"


def read_map(path):
    areas, links = [], {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("area "):
                areas.append(line[5:])
            elif line.startswith("link "):
                edge = line[5:].split(" (", 1)[0]
                src, dst = (x.strip() for x in edge.split("->"))
                links.setdefault(src, set()).add(dst)
    for a in areas:
        links.setdefault(a, set())
    return sorted(set(areas)), links


def circles(links):
    """Strongly connected groups of more than one area (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(links.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    for v in sorted(links):
        if v not in index:
            visit(v)
    return sorted(out)


def layers(links, groups):
    """Layer of each area: 1 for an area that links none, else one above the
    highest area it links; the areas of a circle share one layer."""
    rep = {a: a for a in links}
    for g in groups:
        for a in g:
            rep[a] = g[0]
    level = {}

    def of(a, seen=()):
        r = rep[a]
        if r in level:
            return level[r]
        members = [m for m in links if rep[m] == r]
        below = [rep[d] for m in members for d in links[m] if rep[d] != r]
        level[r] = 1 + max((of(d) for d in below), default=0)
        return level[r]

    return {a: of(a) for a in links}


def render(path):
    areas, links = read_map(path)
    groups = circles(links)
    lv = layers(links, groups)
    lines = ["```"]
    for n in sorted(set(lv.values()), reverse=True):
        lines.append(f"layer {n}")
        for a in sorted(x for x in areas if lv[x] == n):
            deps = ", ".join(sorted(links[a])) or "-"
            lines.append(f"  {a:34} -> {deps}")
    lines.append("```")
    if groups:
        lines.append("")
        lines.append("Circles (areas that link each other): " +
                     "; ".join(" <-> ".join(g) for g in groups) + ".")
    else:
        lines.append("")
        lines.append("No circles: no two areas link each other.")
    return "\n".join(lines) + "\n"


def splice(doc_text, block):
    if BEGIN not in doc_text or END not in doc_text:
        raise SystemExit("the page has no layer-map markers")
    head, rest = doc_text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return head + BEGIN + "\n" + block + END + tail


def main(argv):
    if len(argv) == 2:
        sys.stdout.write(render(argv[1]))
        return 0
    if len(argv) == 4 and argv[1] in ("--write", "--check"):
        doc, mp = argv[2], argv[3]
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        new = splice(text, render(mp))
        if argv[1] == "--write":
            with open(doc, "w", encoding="utf-8") as f:
                f.write(new)
            return 0
        if new != text:
            import difflib
            sys.stdout.writelines(difflib.unified_diff(
                text.splitlines(True), new.splitlines(True), doc, "from the build"))
            print("The layer map of the page differs from the build: run "
                  "python3 scripts/layer_map.py --write docs/ARCHITECTURE.md build/ci/layer-map.txt")
            return 1
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
