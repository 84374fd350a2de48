#!/usr/bin/python3
"""Writes the pinyin table "chars.txt" from the Unihan readings.

The table holds one block "[4e00-9fa6]" and one line per code point
U+4E00..U+9FA5: the toneless readings, comma-separated, the preferred one
(kMandarin) first, then the other readings of kHanyuPinyin and kXHC1983 in
their order; a character without a reading has an empty line. Tone marks are
dropped and u-umlaut is written "v", as pinyin keyboards type it. A line
stays within 127 bytes (later readings are left out when it would not).
"""
import argparse
import bz2
import re
import sys
import unicodedata

FIRST = 0x4E00
LAST = 0x9FA6  # the block covers FIRST .. LAST - 1
LINE_LIMIT = 127


def toneless(reading):
    text = unicodedata.normalize("NFD", reading.strip().lower())
    out = []
    for ch in text:
        if ch == "\u0308":  # combining diaeresis: u-umlaut
            if out and out[-1] == "u":
                out[-1] = "v"
            continue
        if unicodedata.combining(ch):
            continue
        out.append(ch)
    word = "".join(out)
    return word if re.fullmatch(r"[a-z]+", word) else ""


def readings_of(fields):
    """The readings of one character from its Unihan fields, in order."""
    ordered = []
    ordered += fields.get("kMandarin", "").split()
    for item in fields.get("kHanyuPinyin", "").split():
        ordered += item.split(":", 1)[-1].split(",")
    for item in fields.get("kXHC1983", "").split():
        ordered += item.split(":", 1)[-1].split(",")
    result = []
    for r in ordered:
        word = toneless(r)
        if word and word not in result:
            result.append(word)
    return result


def load_unihan(path):
    opener = bz2.open if path.endswith(".bz2") else open
    table = {}
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            code = int(parts[0][2:], 16)
            if FIRST <= code < LAST:
                table.setdefault(code, {})[parts[1]] = parts[2]
    return table


def render_line(readings):
    line = ""
    for r in readings:
        candidate = r if not line else line + "," + r
        if len(candidate) + 1 > LINE_LIMIT:  # the line end counts
            break
        line = candidate
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--unihan", required=True, help="Unihan_Readings.txt(.bz2)")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    table = load_unihan(args.unihan)
    lines = ["[%x-%x]" % (FIRST, LAST)]
    for code in range(FIRST, LAST):
        lines.append(render_line(readings_of(table.get(code, {}))))
    with open(args.out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
