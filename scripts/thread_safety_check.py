#!/usr/bin/env python3
"""The lock-contract check: clang's thread-safety analysis over the sources of
the libraries that state their lock contracts, from a build's compile commands.

    python3 scripts/thread_safety_check.py COMPILE_COMMANDS.json TARGETS_FILE [JOBS]

TARGETS_FILE names the checked libraries, one a line (the configure step
writes thread_safety_targets.txt into the build folder from
CONFCLIENT_THREAD_SAFETY_TARGETS). Every source that one of them compiles
itself runs through clang++ -fsyntax-only with its own command's options
(sanitizer, optimisation, output and precompiled-header options dropped, as
scripts/syntax_pass.py does) and the thread-safety preset's compiler flags
from CMakePresets.json, so every warning is an error, as in that preset. The
analysis runs in clang's front end: no code is generated and no second
configure is needed. Prints each finding and exits 1 when there was one.
"""
import json
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import syntax_pass  # noqa: E402

PRESETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakePresets.json")


def preset_flags():
    """The thread-safety preset's CMAKE_CXX_FLAGS, split into arguments."""
    with open(PRESETS) as f:
        presets = json.load(f)
    for p in presets["configurePresets"]:
        if p["name"] == "thread-safety":
            return shlex.split(p["cacheVariables"]["CMAKE_CXX_FLAGS"])
    raise SystemExit("thread_safety_check: CMakePresets.json has no thread-safety preset")


def target_of(entry):
    """The target whose object the entry writes (its CMakeFiles/<target>.dir folder)."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    if "-o" not in args:
        return None
    out = args[args.index("-o") + 1]
    if "CMakeFiles/" not in out or ".dir/" not in out:
        return None
    return out.split("CMakeFiles/")[-1].split(".dir/")[0]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    db_path, targets_path = sys.argv[1], sys.argv[2]
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count() or 2
    with open(db_path) as f:
        db = json.load(f)
    with open(targets_path) as f:
        targets = {line.strip() for line in f if line.strip()}
    flags = preset_flags()
    seen = set()
    runs = []
    for e in db:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        if target_of(e) in targets and path.endswith((".cpp", ".cc", ".cxx")) and path not in seen:
            seen.add(path)
            args = syntax_pass.compiler_args(e)
            # Warnings on, as the preset has them: its flags where the syntax pass turns them off.
            runs.append((e, args[:2] + flags + args[3:]))
    if not runs:
        print(f"thread_safety_check: no source of {sorted(targets)} in {db_path}", file=sys.stderr)
        return 2
    failed = syntax_pass.run_checks(runs, jobs)
    print(f"thread_safety_check: {len(runs) - failed} of {len(runs)} sources of {len(targets)} libraries "
          "keep their lock contracts")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
