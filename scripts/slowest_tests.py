#!/usr/bin/env python3
"""Prints the slowest tests of a CTest run from its JUnit report.

Usage: slowest_tests.py <junit.xml> [count]
"""
import sys
import xml.etree.ElementTree as ET


def main(argv):
    if len(argv) < 2:
        print("usage: slowest_tests.py <junit.xml> [count]", file=sys.stderr)
        return 2
    count = int(argv[2]) if len(argv) > 2 else 20
    try:
        root = ET.parse(argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"slowest tests: no report ({e})", file=sys.stderr)
        return 1
    rows = []
    for case in root.iter("testcase"):
        try:
            t = float(case.get("time", "0"))
        except ValueError:
            continue
        rows.append((t, case.get("name", "?")))
    rows.sort(reverse=True)
    total = sum(t for t, _ in rows)
    print(f"Slowest {min(count, len(rows))} of {len(rows)} tests "
          f"(sum of test times {total:.1f} s):")
    for t, name in rows[:count]:
        print(f"  {t:8.2f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
