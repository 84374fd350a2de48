#!/usr/bin/env python3
"""Process-wide state built into more than one shipped object.

A static library's variables (a "started once" flag, a singleton, a registry,
a function's static) exist once per shared object or program it is linked
into: two shared objects that link it each keep their own, and a process that
loads both has two. This check reads the built files: the state symbols each
static archive defines (objects in .bss and .data, static locals' guards) and
the symbol tables of the shipped objects (the program and its shared
libraries). A symbol of state found in two of them is state built twice.

The core's hidden twins (<name>_sysbase, linked into libsysbase only, their
symbols kept out of its dynamic symbol table) are that on purpose: a pair of
the program and libsysbase is allowed when the symbol is a twin's and
libsysbase does not export it.

  shared_state_check.py --archives <dir> [--exclude <regex>] <object>...
Exit 0 when every state symbol lives in one object; 1 with one line per
library and symbol otherwise.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

SYSBASE_SUFFIX = "_sysbase"
SYSBASE_OBJECT = "libsysbase.so"
# Sections that hold a variable's state (not .data.rel.ro: fixed after
# relocation, as a vtable is).
STATE_SECTION = re.compile(r"^\.(bss|data|tbss|tdata)(\.|$)")
READ_ONLY_AFTER_RELOCATION = re.compile(r"^\.data\.rel\.ro")
# Compiler-made objects every C++ unit has alike, not a library's state.
NOT_STATE = re.compile(r"^DW\.ref\.|^(_ZStL8__ioinit|__dso_handle|completed\.\d+|__TMC_END__|_GLOBAL_OFFSET_TABLE_)$|^\.L|"
                       r"__asan|__ubsan|__sancov|___asan_gen_|__odr_asan|^__unnamed_\d+$")


def symbols(path):
    """(name, binding) of the state objects `path` defines: binding 'l' for a
    local one, 'g' for a global or weak one. An archive's members together."""
    out = subprocess.run(["objdump", "-t", "-w", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{path}: objdump failed: {out.stderr.strip()}")
    found = []
    member = None
    for line in out.stdout.splitlines():
        if line.startswith("In archive") or not line.strip():
            continue
        if line.endswith(":") and "file format" not in line:
            member = line[:-1]
            continue
        if " file format " in line:
            member = line.split(":", 1)[0]
            continue
        # value flags section size [visibility] name
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\.hidden |\.protected |\.internal )?(\S+)$", line)
        if not m:
            continue
        flags, section, name = m.groups()
        if "O" not in flags and not name.startswith("_ZGV"):
            continue
        if not STATE_SECTION.match(section) or READ_ONLY_AFTER_RELOCATION.match(section):
            continue
        if NOT_STATE.search(name):
            continue
        binding = "l" if flags[0] == "l" else "g"
        found.append((name, binding, member))
    return found


def dynamic_names(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True)
    return {line.split()[-1] for line in out.stdout.splitlines() if line.strip()}


def library_name(archive):
    base = os.path.basename(archive)
    return base[3:-2] if base.startswith("lib") and base.endswith(".a") else base


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--archives", required=True, help="folder searched for static archives")
    ap.add_argument("--exclude", help="archives and objects whose path matches are left out")
    ap.add_argument("objects", nargs="+", help="the program and shared libraries that ship")
    args = ap.parse_args()
    exclude = re.compile(args.exclude) if args.exclude else None

    # The archives that define each state symbol; a local symbol counts only
    # when one object file of all the archives defines that name (the same
    # local name in two files is two variables).
    defined = collections.defaultdict(set)
    local_members = collections.defaultdict(set)
    archives = []
    for root, _, files in os.walk(args.archives):
        for f in files:
            path = os.path.join(root, f)
            if f.endswith(".a") and not (exclude and exclude.search(path)):
                archives.append(path)
    for a in sorted(archives):
        lib = library_name(a)
        for name, binding, member in symbols(a):
            defined[name].add(lib)
            if binding == "l":
                # A twin archives the same files again: one member.
                origin = lib[: -len(SYSBASE_SUFFIX)] if lib.endswith(SYSBASE_SUFFIX) else lib
                local_members[name].add((origin, member))
    markers = {n: libs for n, libs in defined.items() if len(local_members.get(n, ())) <= 1}

    where = collections.defaultdict(list)
    checked = 0
    for obj in args.objects:
        if exclude and exclude.search(obj):
            continue
        checked += 1
        for name, _, _ in symbols(obj):
            if name in markers:
                where[name].append(obj)

    exported = {}
    problems = collections.defaultdict(set)
    for name, objs in where.items():
        objs = sorted(set(objs))
        if len(objs) < 2:
            continue
        libs = markers[name]
        twin = all(l.endswith(SYSBASE_SUFFIX) or l + SYSBASE_SUFFIX in libs for l in libs)
        sysbase = [o for o in objs if os.path.basename(o) == SYSBASE_OBJECT]
        if twin and len(objs) == 2 and sysbase:
            if sysbase[0] not in exported:
                exported[sysbase[0]] = dynamic_names(sysbase[0])
            if name not in exported[sysbase[0]]:
                continue
            what = "exported by libsysbase, so its twin merges with the program's"
        else:
            what = "in " + ", ".join(os.path.basename(o) for o in objs)
        origin = sorted(l for l in libs if not l.endswith(SYSBASE_SUFFIX)) or sorted(libs)
        problems[(", ".join(origin), what)].add(name)
    if problems:
        print("process-wide state built into more than one object:")
        for (lib, what), names in sorted(problems.items()):
            shown = sorted(names)
            more = f" and {len(shown) - 5} more" if len(shown) > 5 else ""
            print(f"  library {lib}: {', '.join(shown[:5])}{more} {what}")
        return 1
    print(f"shared state: {checked} object(s), {len(markers)} state symbol(s) of {len(archives)} archive(s); "
          "each lives in one object")
    return 0


if __name__ == "__main__":
    sys.exit(main())
