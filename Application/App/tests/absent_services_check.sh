#!/bin/bash
# Fails when a weak stand-in of an absent service sits in the program while a
# library of the build defines the same entry point for real: the stand-in
# would win whenever the link order let it, and the real service would never
# start. Usage: absent_services_check.sh <program> <stand-in archive> <build dir>
set -euo pipefail
program=$1 standins=$2 build=$3
weak=$(nm --defined-only "$standins" | awk '$2 == "W" { print $3 }' | sort -u)
[ -n "$weak" ] || { echo "no stand-ins found in $standins" >&2; exit 1; }
# The stand-ins the program actually carries.
carried=$(comm -12 <(echo "$weak") <(nm "$program" | awk '$2 == "W" { print $3 }' | sort -u))
# Every strong definition in the build's libraries (test doubles excluded).
strong=$(find "$build" -name '*.a' ! -path '*/tests/*' ! -samefile "$standins" -print0 |
    xargs -0 -r nm --defined-only 2>/dev/null | awk '$2 == "T" { print $3 }' | sort -u)
shadowed=$(comm -12 <(echo "$carried") <(echo "$strong"))
if [ -n "$shadowed" ]; then
    echo "stand-ins shadow real services in $program:" >&2
    echo "$shadowed" | c++filt >&2
    exit 1
fi
echo "$(echo "$carried" | grep -c .) stand-ins carried, none shadows a real service"
