#!/usr/bin/env python3
"""Compiles sources syntax only, with another compiler than the build's, from
a compile-commands file.

    python3 scripts/syntax_pass.py COMPILER COMPILE_COMMANDS.json PATH_PART [JOBS]

Takes every C and C++ source whose path holds PATH_PART (and lies outside the
build folder and outside every tests, bench and fuzz folder: what the run and
package builds compile), and every unity source of the build made only of
such sources (checked whole, as the build compiles it), runs its own command
with COMPILER (g++ or clang++; gcc or clang for C) and -fsyntax-only instead
of the build's compiler (sanitizer, output, optimisation and precompiled-header
options dropped, warnings off: only what the compiler refuses fails), JOBS at a
time. Prints each refusal and exits 1 when there was one. Cheap (no code is
generated; sources that share their macro and language options share one
precompiled header of the standard headers and the Qt headers the user
interface includes most, made once per run), so that a construct the build's
compiler takes and the other refuses cannot come back unnoticed: the CI build
is clang's, the run and package builds are gcc's. scripts/thread_safety_check.py
runs its sources the same way, through clang.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# What the sources of one option set share, parsed once.
# The whole QtWidgets module took longer to load into each source than the
# headers the sources include (cmake/LibraryPch.cmake's list: no application
# class, whose qApp would replace the one a source includes).
QT_HEADERS = ("QtCore/QDir QtCore/QFile QtCore/QObject QtCore/QPointer QtCore/QString QtCore/QStringList "
              "QtCore/QTimer QtCore/QVariant QtGui/QColor QtGui/QFont QtGui/QImage QtGui/QMouseEvent "
              "QtGui/QPainter QtGui/QPainterPath QtWidgets/QAbstractButton QtWidgets/QHBoxLayout "
              "QtWidgets/QLabel QtWidgets/QLineEdit QtWidgets/QPushButton QtWidgets/QVBoxLayout "
              "QtWidgets/QWidget").split()
PCH_TEXT = """#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#if __has_include(<QtWidgets/QWidget>)
""" + "".join(f"#include <{h}>\n" for h in QT_HEADERS) + "#endif\n"

# Folders whose sources only the test build compiles.
TEST_ONLY_FOLDERS = {"tests", "bench", "fuzz"}


def is_c(entry):
    return entry["file"].endswith(".c")


def compiler_for(compiler, entry):
    """The C compiler beside a C++ one for a C source (g++ -> gcc, clang++ -> clang)."""
    if not is_c(entry):
        return compiler
    return {"g++": "gcc", "clang++": "clang"}.get(os.path.basename(compiler), compiler)


def compiler_args(entry, compiler="clang++"):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = [compiler_for(compiler, entry), "-fsyntax-only", "-w"]
    skip = False
    for i, a in enumerate(args[1:], start=1):
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ") or (a == "-include" and args[i + 1].endswith((".hxx", ".h")) and "cmake_pch" in args[i + 1]):
            skip = True
            continue
        # gcc's own options, which clang does not take: its tuning (--param,
        # in either form) and a warning clang does not have; clang's own
        # (-Xclang, its precompiled header among them), which gcc does not.
        if a in ("--param", "-Xclang"):
            skip = True
            continue
        if a.startswith("--param=") or a == "-Wno-subobject-linkage":
            continue
        if a in ("-c", "-fpch-preprocess") or a.startswith(("-fsanitize", "-fno-sanitize", "-ffile-prefix-map",
                                                             "-Winvalid-pch", "-MD", "-MMD", "-O", "-g")):
            continue
        if a.startswith("-include") and "cmake_pch" in a:
            continue
        out.append(a)
    return out


def option_key(args):
    """The options a precompiled header must match: macros, language, code model."""
    return tuple(a for a in args[1:] if a.startswith(("-D", "-U", "-std", "-f", "-m")) and a != "-fsyntax-only")


def system_dirs(args):
    dirs = []
    for i, a in enumerate(args):
        if a == "-isystem" and i + 1 < len(args):
            dirs += ["-isystem", args[i + 1]]
    return dirs


def make_pch(folder, index, key, dirs, compiler):
    """The shared header of one option set, precompiled: the options that take
    it, or [] when it could not be made (its sources then parse their own)."""
    header = os.path.join(folder, f"shared{index}.h")
    with open(header, "w") as f:
        f.write(PCH_TEXT)
    gcc = "g++" in os.path.basename(compiler)
    # gcc finds header.gch beside the header an -include names.
    pch = header + (".gch" if gcc else ".pch")
    proc = subprocess.run([compiler, "-x", "c++-header", "-w", *key, *dirs, header, "-o", pch],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        return []
    return ["-include", header] if gcc else ["-include-pch", pch]


def check(job):
    entry, args = job
    proc = subprocess.run(args, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return entry["file"], proc.returncode, proc.stdout


def run_checks(jobs_list, jobs, compiler="clang++"):
    """Runs each (entry, compiler arguments) job, JOBS at a time; C++ jobs of an
    option set of several sources share one precompiled header. Prints each
    failure; returns how many failed."""
    failed = 0
    groups = {}
    for e, args in jobs_list:
        groups.setdefault((is_c(e), option_key(args)), []).append((e, args))
    with tempfile.TemporaryDirectory(prefix="syntax-pass-") as folder, \
            concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # One precompiled header per C++ option set of several sources.
        shared = [(key, members) for (c, key), members in groups.items() if not c and len(members) >= 4]
        pchs = pool.map(lambda kv: make_pch(folder, shared.index(kv), kv[0], system_dirs(kv[1][0][1]), compiler),
                        shared)
        runs = []
        for (key, members), pch in zip(shared, pchs):
            for e, args in members:
                runs.append((e, args[:2] + pch + args[2:]))
        for (c, key), members in groups.items():
            if c or len(members) < 4:
                runs += members
        name = os.path.basename(compiler)
        for path, rc, text in pool.map(check, runs):
            if rc != 0:
                failed += 1
                print(f"{name} refuses {path}:\n{text}", file=sys.stderr)
    return failed


UNITY_NAME = re.compile(r"/Unity/unity_[0-9]+_(cxx\.cxx|c\.c)$")
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def unity_members(path):
    """The sources a unity source of CMake's includes, or [] for any other file."""
    if not UNITY_NAME.search(path):
        return []
    try:
        with open(path) as f:
            return UNITY_INCLUDE.findall(f.read())
    except OSError:
        return []


def shipped(path, part, build):
    """Ours, under PATH_PART, and compiled by the run and package builds too."""
    if part not in path or path.startswith(build + os.sep):
        return False
    return not TEST_ONLY_FOLDERS.intersection(path.split(os.sep))


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    compiler, db_path, part = sys.argv[1], sys.argv[2], sys.argv[3]
    jobs = int(sys.argv[4]) if len(sys.argv) > 4 else os.cpu_count() or 2
    with open(db_path) as f:
        db = json.load(f)
    build = os.path.dirname(os.path.abspath(db_path))
    seen = set()
    entries = []
    sources = 0
    for e in db:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        if path in seen or not path.endswith((".cpp", ".cc", ".cxx", ".c")):
            continue
        if path.startswith(build + os.sep):
            # A unity source of the build stands for the sources it includes:
            # checked whole when they are all ours and shipped (other
            # generated sources, moc's and rcc's, are not ours).
            members = unity_members(path)
            if members and all(shipped(m, part, build) for m in members):
                seen.add(path)
                entries.append(e)
                sources += len(members)
        elif shipped(path, part, build):
            seen.add(path)
            entries.append(e)
            sources += 1
    if not entries:
        print(f"syntax_pass: no source holds {part!r} in {db_path}", file=sys.stderr)
        return 2
    failed = run_checks([(e, compiler_args(e, compiler)) for e in entries], jobs, compiler)
    print(f"syntax_pass: {len(entries) - failed} of {len(entries)} compile units under {part} "
          f"({sources} sources) pass {os.path.basename(compiler)}'s syntax check")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
