#!/usr/bin/env python3
"""Fails when a package's binaries hold the folder they were built in.

Every ELF file the given Debian packages (.deb, and the -dbgsym .ddeb) ship
is read section by section, its debug sections decompressed, for
- the absolute path of the source or the build folder, and
- a relative path from the build folder into the source tree (`../../sip/x.cpp`,
  what the compiler writes when the compiler cache has rewritten the paths it
  was given and no prefix map fits them).
Either makes two builds in two folders, or with and without the cache,
differ. The file names the compiler writes are meant to be relative to the
source folder (`sip/x.cpp`).

--compiler-records: the binaries come from clang 14 (the CI build), which
writes two kinds of file names without the prefix maps: the address
sanitizer's record of each source file and of the file of each global it
guards (a string that is the name of an existing source file, as the
compiler was given it), and the type name of a lambda or an unnamed type
("(lambda at FILE:L:C)", "(unnamed struct at FILE:L:C)", in
__PRETTY_FUNCTION__, Qt's function names and sanitizer type records). Outside the debug sections
those two are let through; the debug sections are held to the rule in full
in every build. g++, which builds the Debian package, writes neither.

Usage: shipped_paths_check.py --source DIR --build DIR [--compiler-records] ITEM...
(an ITEM is a .deb or .ddeb package, a folder standing for the packages in
it, or an ELF file such as an object, read as it is)
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

# A relative path at the start of a string or after a character that cannot
# be part of a path: "../../sip/x.cpp", not "/usr/bin/../lib".
RELATIVE = re.compile(rb"(?<![\w./+-])((?:\.\./)+[\w.+-][^\x00\s\"'<>]*)")
# The name clang 14 gives a lambda's or an unnamed type's type, the file name
# unmapped: "(lambda at FILE:L:C)", "(unnamed struct at FILE:L:C)".
UNNAMED = re.compile(rb"\((?:lambda|(?:anonymous|unnamed) (?:struct|union|class|enum)) at $")
LOCATION = re.compile(r":[0-9]+:[0-9]+\).*$")
PATH_REST = rb"[^\x00\s\"'<>]*"


def sections(path):
    """(name, bytes) of each section of an ELF file that has contents."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError(f"{path}: not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):
        return struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)

    names = header(shstrndx)
    names_at, names_size = names[4], names[5]
    for i in range(1, shnum):
        name_off, kind, _, _, offset, size = header(i)[:6]
        if kind == 8 or size == 0:  # SHT_NOBITS
            continue
        end = data.index(b"\x00", names_at + name_off, names_at + names_size)
        yield data[names_at + name_off:end].decode(), data[offset:offset + size]


def whole_string(blob, start, end):
    """True when blob[start:end] is a whole NUL-delimited string."""
    return (start == 0 or blob[start - 1] == 0) and (end == len(blob) or blob[end] == 0)


def findings(elf, source, build, compiler_records):
    """The offending strings of one ELF file: {(section, string)}."""
    found = set()
    absolute = re.compile(b"(?:" + re.escape(build.encode()) + b"|" + re.escape(source.encode()) + b")(?=/|\\x00|$)" +
                          PATH_REST)
    for name, blob in sections(elf):
        debug = name.startswith(".debug")

        def compiler_record(text, start, end):
            # What clang 14 writes unmapped, outside the debug sections.
            if debug or not compiler_records:
                return False
            if UNNAMED.search(blob[max(0, start - 24):start]):
                text = LOCATION.sub("", text)
            elif not whole_string(blob, start, end):
                return False
            path = os.path.normpath(os.path.join(build, text))
            return path.startswith(source + "/") and os.path.isfile(path)

        for m in absolute.finditer(blob):
            text = m.group(0).decode(errors="replace")
            if not compiler_record(text, m.start(), m.end()):
                found.add((name, text))
        for m in RELATIVE.finditer(blob):
            text = m.group(1).decode(errors="replace")
            target = os.path.normpath(os.path.join(build, LOCATION.sub("", text)))
            # Only a path into the source tree is the build's: the program may
            # well hold relative paths of its own ("../share/...").
            if not (target == source or target.startswith(source + "/")) or not os.path.exists(target):
                continue
            if not compiler_record(text, m.start(1), m.end(1)):
                found.add((name, text))
    return found


def is_elf(path):
    with open(path, "rb") as fh:
        return fh.read(4) == b"\x7fELF"


def check_elf(path, shown, args, source, build):
    """Prints each finding of one ELF file; returns their number."""
    with tempfile.TemporaryDirectory(prefix="shipped-paths-") as scratch:
        plain = os.path.join(scratch, "plain")
        subprocess.run(["objcopy", "--decompress-debug-sections", path, plain], check=True)
        bad = sorted(findings(plain, source, build, args.compiler_records))
    for section, text in bad:
        print(f"{shown} [{section}]: {text}")
    return len(bad)


def items(args):
    """The packages and ELF files named (a folder: its packages)."""
    for item in args:
        if os.path.isdir(item):
            for f in sorted(os.listdir(item)):
                if f.endswith((".deb", ".ddeb")):
                    yield os.path.join(item, f)
        else:
            yield item


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--compiler-records", action="store_true")
    parser.add_argument("--expect", default=None,
                        help="a string each ELF file named directly must hold (the file name as it should be written)")
    parser.add_argument("items", nargs="+")
    args = parser.parse_args()
    # As the build was given them (a folder reached through a link is named
    # by the link's path in what the build wrote).
    source = os.path.abspath(args.source)
    build = os.path.abspath(args.build)
    named = list(items(args.items))
    if not named:
        print("shipped paths: no package or file given or found", file=sys.stderr)
        return 2
    bad = 0
    checked = 0
    for item in named:
        if not item.endswith((".deb", ".ddeb")):
            if not is_elf(item):
                print(f"shipped paths: {item} is no ELF file", file=sys.stderr)
                return 2
            bad += check_elf(item, item, args, source, build)
            checked += 1
            if args.expect is not None:
                with open(item, "rb") as fh:
                    if args.expect.encode() not in fh.read():
                        print(f"{item}: holds no '{args.expect}'")
                        bad += 1
            continue
        with tempfile.TemporaryDirectory(prefix="shipped-paths-") as root:
            subprocess.run(["dpkg-deb", "-x", item, root], check=True)
            for folder, _, files in os.walk(root):
                for f in sorted(files):
                    path = os.path.join(folder, f)
                    if os.path.islink(path) or not os.path.isfile(path) or not is_elf(path):
                        continue
                    shown = f"{os.path.basename(item)}: /{os.path.relpath(path, root)}"
                    bad += check_elf(path, shown, args, source, build)
                    checked += 1
    if checked == 0:
        print("shipped paths: the packages hold no ELF file", file=sys.stderr)
        return 2
    if bad:
        print(f"shipped paths: {bad} strings name the build's folders ({source}, {build}) in {checked} ELF files",
              file=sys.stderr)
        return 1
    print(f"shipped paths: {checked} ELF files name neither folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
