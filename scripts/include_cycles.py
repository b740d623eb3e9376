"""Include cycles between the folders of src/: the strongly connected
components of the graph whose edges are the #include lines from one folder
into another.

    python3 scripts/include_cycles.py             # every folder of src/
    python3 scripts/include_cycles.py --top       # sub-folders merged into their top folder
    python3 scripts/include_cycles.py --core      # without the *_py.cpp files of the module
"""
import os, re, sys, collections
args = [a for a in sys.argv[1:] if not a.startswith("--")]
root = args[0] if args else "src"
core_only = "--core" in sys.argv
top_level = "--top" in sys.argv
fold = (lambda f: f.split("/")[0]) if top_level else (lambda f: f)
edges = collections.defaultdict(set)
pat = re.compile(r'#include\s+"([^"]+)"')
for d, _, files in os.walk(root):
    for f in files:
        if not f.endswith((".h", ".cpp")): continue
        if core_only and f.endswith("_py.cpp"): continue
        src = fold(os.path.relpath(d, root))
        for line in open(os.path.join(d, f), encoding="utf-8"):
            m = pat.match(line.strip())
            if not m: continue
            inc = m.group(1)
            if not os.path.exists(os.path.join(root, inc)): continue
            dst = fold(os.path.dirname(inc) or ".")
            if dst != src: edges[src].add(dst)
nodes = set(edges) | {n for v in edges.values() for n in v}
index = {}; low = {}; stack = []; on = set(); sccs = []; c = [0]
sys.setrecursionlimit(10000)
def strong(v):
    index[v] = low[v] = c[0]; c[0] += 1; stack.append(v); on.add(v)
    for w in edges[v]:
        if w not in index: strong(w); low[v] = min(low[v], low[w])
        elif w in on: low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v: break
        sccs.append(sorted(comp))
for v in sorted(nodes):
    if v not in index: strong(v)
cycles = [s for s in sccs if len(s) > 1]
print(f"{len(nodes)} folders, {sum(len(v) for v in edges.values())} folder edges")
if not cycles: print("no include cycle between folders")
for s in cycles:
    print(f"cycle of {len(s)} folders: {', '.join(s)}")
    for a in s:
        for b in sorted(edges[a]):
            if b in s: print(f"   {a} -> {b}")
