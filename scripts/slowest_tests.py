#!/usr/bin/env python3
"""Prints the slowest tests of a CTest run from its JUnit report, or the
tests' time per label.

Usage: slowest_tests.py <junit.xml> [count]
       slowest_tests.py --labels <junit.xml> <tests.json>
       slowest_tests.py --start-first <junit.xml> [count] > scripts/slow_tests.txt
       slowest_tests.py --cost-data scripts/slow_tests.txt > <build>/Testing/Temporary/CTestCostData.txt

<tests.json> is `ctest --show-only=json-v1` of the same tests: the JUnit
report carries no labels. A test with several labels counts under each.

--start-first writes the list of the slowest tests (name and seconds) that
scripts/test.sh hands to ctest as its cost data, so that a parallel run of a
fresh build starts them first instead of ending on one of them alone.
"""
import json
import sys
import xml.etree.ElementTree as ET


def read_times(path):
    """{test name: seconds} of a JUnit report."""
    root = ET.parse(path).getroot()
    times = {}
    for case in root.iter("testcase"):
        try:
            times[case.get("name", "?")] = float(case.get("time", "0"))
        except ValueError:
            continue
    return times


def read_labels(path):
    """{test name: [labels]} of ctest's json-v1 listing."""
    with open(path, encoding="utf-8") as f:
        listing = json.load(f)
    labels = {}
    for test in listing.get("tests", []):
        names = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                names = list(prop.get("value", []))
        labels[test.get("name", "?")] = names or ["(none)"]
    return labels


def by_label(times, labels):
    """[(label, tests, seconds)], the label with the most time first."""
    totals = {}
    for name, secs in times.items():
        for label in labels.get(name, ["(unlisted)"]):
            count, total = totals.get(label, (0, 0.0))
            totals[label] = (count + 1, total + secs)
    return sorted(((l, c, t) for l, (c, t) in totals.items()), key=lambda r: -r[2])


def read_start_first(path):
    """[(name, seconds)] of a start-first list: "<seconds> <name>" lines,
    '#' comments."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            secs, name = line.split(None, 1)
            rows.append((name, float(secs)))
    return rows


def main(argv):
    if len(argv) >= 2 and argv[1] == "--start-first":
        if len(argv) not in (3, 4):
            print("usage: slowest_tests.py --start-first <junit.xml> [count]", file=sys.stderr)
            return 2
        count = int(argv[3]) if len(argv) > 3 else 30
        times = read_times(argv[2])
        print("# The slowest tests of a CI run (seconds, name), started first by")
        print("# scripts/test.sh; written by scripts/slowest_tests.py --start-first.")
        for name, secs in sorted(times.items(), key=lambda r: -r[1])[:count]:
            print(f"{secs:.1f} {name}")
        return 0
    if len(argv) >= 2 and argv[1] == "--cost-data":
        if len(argv) != 3:
            print("usage: slowest_tests.py --cost-data <list>", file=sys.stderr)
            return 2
        # ctest's cost file: "<name> <runs> <seconds>" lines, then "---" and
        # the names of tests that failed last time (none here).
        for name, secs in read_start_first(argv[2]):
            print(f"{name} 1 {secs:g}")
        print("---")
        return 0
    if len(argv) >= 2 and argv[1] == "--labels":
        if len(argv) != 4:
            print("usage: slowest_tests.py --labels <junit.xml> <tests.json>", file=sys.stderr)
            return 2
        try:
            rows = by_label(read_times(argv[2]), read_labels(argv[3]))
        except (OSError, ET.ParseError, ValueError) as e:
            print(f"tests by label: no report ({e})", file=sys.stderr)
            return 1
        print("Tests by label (sum of test times; tests run in parallel):")
        for label, count, total in rows:
            print(f"  {label:<10} {count:6d} tests {total:9.1f} s")
        return 0
    if len(argv) < 2:
        print("usage: slowest_tests.py <junit.xml> [count]", file=sys.stderr)
        return 2
    count = int(argv[2]) if len(argv) > 2 else 20
    try:
        times = read_times(argv[1])
    except (OSError, ET.ParseError) as e:
        print(f"slowest tests: no report ({e})", file=sys.stderr)
        return 1
    rows = sorted(((t, n) for n, t in times.items()), reverse=True)
    total = sum(t for t, _ in rows)
    print(f"Slowest {min(count, len(rows))} of {len(rows)} tests "
          f"(sum of test times {total:.1f} s):")
    for t, name in rows[:count]:
        print(f"  {t:8.2f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
