#!/usr/bin/env bash
# The lines a change touches follow the repository's .clang-format; old code
# around them is left as it is.
#
#   scripts/format_check.sh [--fix] [folder]
#
# The change is what the working tree has beyond the merge base with main
# (origin/main when it exists, else main). When HEAD is that base (a clone of
# main, as CI has), the change is the uncommitted work when there is any, else
# the last commit on main (against its first parent). Without git, without a
# main branch or without a previous commit (a shallow clone) there is nothing
# to compare and the check passes quietly.
#
# Exits 1 and prints clang-format's diff when a touched line is off-format;
# --fix rewrites those lines in the working tree instead.
set -uo pipefail

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi
dir=${1:-"$(dirname "${BASH_SOURCE[0]}")/.."}

command -v git >/dev/null 2>&1 || exit 0
cd "$dir" 2>/dev/null || exit 0
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 0
cd "$(git rev-parse --show-toplevel)" || exit 0

main_ref=
for ref in origin/main main; do
  if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
    main_ref=$ref
    break
  fi
done
[ -n "$main_ref" ] || exit 0
head=$(git rev-parse -q --verify 'HEAD^{commit}') || exit 0
base=$(git merge-base HEAD "$main_ref" 2>/dev/null) || exit 0
if [ "$base" = "$head" ] && git diff --quiet HEAD --; then
  base=$(git rev-parse -q --verify 'HEAD^1^{commit}') || exit 0
fi

tool=
for t in git-clang-format git-clang-format-14; do
  if command -v "$t" >/dev/null 2>&1; then
    tool=$t
    break
  fi
done
if [ -z "$tool" ]; then
  echo "format check: git-clang-format is missing (Debian package clang-format)" >&2
  exit 1
fi

# Tables the ASN.1 generator writes are compared with its output, not with
# the style.
paths=(-- . ':(exclude)platform/h323/src/generated')
exts=c,cc,cpp,cxx,h,hh,hpp,hxx

if [ "$fix" -eq 1 ]; then
  "$tool" --quiet --force --extensions "$exts" "$base" "${paths[@]}" >/dev/null
  exit 0
fi

# The tool's exit status does not tell a clean change from a dirty one in
# every version; with --quiet it prints only the diff, and only when there is one.
out=$("$tool" --quiet --diff --extensions "$exts" "$base" "${paths[@]}" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  [ -z "$out" ] || printf '%s\n' "$out"
  echo
  echo "format check: lines changed since $(git rev-parse --short "$base") are off the .clang-format style" \
       "(scripts/format_check.sh --fix rewrites them)."
  exit 1
fi
exit 0
