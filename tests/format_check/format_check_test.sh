#!/usr/bin/env bash
# scripts/format_check.sh over throw-away repositories: it fails with the diff
# on an off-format line a change touches, passes when the touched lines are in
# style however the old code around them looks, checks the last commit of a
# clone of main, and is quiet where there is nothing to compare.
#   format_check_test.sh <source folder>
set -uo pipefail
src=$(cd "$1" && pwd)
check="$src/scripts/format_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@localhost GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@localhost
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect <name> <exit status> <text the output must hold, or ''> <folder>
expect() {
  local name=$1 want=$2 text=$3 folder=$4 out status
  out=$(bash "$check" "$folder" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit $status, expected $want; output:"
    printf '%s\n' "$out"
  elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    fail "$name: output lacks '$text'; output:"
    printf '%s\n' "$out"
  elif [ -z "$text" ] && [ -n "$out" ]; then
    fail "$name: expected no output; got:"
    printf '%s\n' "$out"
  fi
}

# A repository whose main holds one file in style and one old file that is not.
new_repo() {
  local r=$1
  git init -q -b main "$r"
  cp "$src/.clang-format" "$r/"
  printf 'int good(int a)\n{\n    return a + 1;\n}\n' >"$r/good.cpp"
  printf 'int  old( int a ){return a;}\n' >"$r/old.cpp"
  git -C "$r" add -A
  git -C "$r" commit -qm base
}

# A new repository with a branch "feature" whose one commit writes <text>
# (printf's escapes) to <file>.
feature_commit() {
  local r=$1 file=$2 text=$3
  new_repo "$r"
  git -C "$r" checkout -qb feature
  printf '%b' "$text" >"$r/$file"
  git -C "$r" add "$file"
  git -C "$r" commit -qm "$file"
}

# A new repository whose main's last commit adds late.cpp holding <text>,
# and a clone of it in <clone>.
late_commit_clone() {
  local r=$1 text=$2 clone=$3
  new_repo "$r"
  printf '%b' "$text" >"$r/late.cpp"
  git -C "$r" add late.cpp
  git -C "$r" commit -qm late
  git clone -q "$r" "$clone"
}

# A branch with an off-format line: fails and shows clang-format's fix.
r="$work/branch_bad"
feature_commit "$r" good.cpp 'int good(int a)\n{\n    return a + 1;\n}\nint  added( int b ){return b;}\n'
expect "committed off-format line" 1 "int added(int b)" "$r"

# The same line uncommitted on a branch that has none of its own commits yet.
r="$work/worktree_bad"
new_repo "$r"
git -C "$r" checkout -qb feature
printf 'void  w( ){}\n' >>"$r/good.cpp"
expect "uncommitted off-format line" 1 "void w()" "$r"

# A change in style beside old off-format code: the old code is not checked.
r="$work/branch_good"
feature_commit "$r" old.cpp 'int  old( int a ){return a;}\n\nint fresh(int b)\n{\n    return b;\n}\n'
expect "change in style beside old code" 0 "" "$r"

# Files clang-format does not read are not checked.
r="$work/other_files"
feature_commit "$r" notes.txt 'int  x( ){ }\n'
expect "text file" 0 "" "$r"

# A clone of main, as CI has it: the last commit is what is checked.
late_commit_clone "$work/origin_bad" 'int  late( ){return 0;}\n' "$work/clone_bad"
expect "last commit of a clone of main" 1 "int late()" "$work/clone_bad"

late_commit_clone "$work/origin_good" 'int late()\n{\n    return 0;\n}\n' "$work/clone_good"
expect "clean clone of main" 0 "" "$work/clone_good"

# A shallow clone has no previous commit: nothing to compare.
git clone -q --depth 1 "file://$work/origin_bad" "$work/shallow"
expect "shallow clone" 0 "" "$work/shallow"

# A repository without main, and a folder without git.
r="$work/no_main"
git init -q -b trunk "$r"
printf 'int  y( ){ }\n' >"$r/y.cpp"
git -C "$r" add -A
git -C "$r" commit -qm y
expect "no main branch" 0 "" "$r"
mkdir "$work/plain"
printf 'int  z( ){ }\n' >"$work/plain/z.cpp"
expect "no git" 0 "" "$work/plain"

# --fix rewrites only the touched lines.
r="$work/fix"
new_repo "$r"
git -C "$r" checkout -qb feature
printf 'int  f( ){return 2;}\n' >>"$r/old.cpp"
bash "$check" --fix "$r"
grep -qxF 'int  old( int a ){return a;}' "$r/old.cpp" || fail "--fix touched the old line"
grep -qxF 'int f()' "$r/old.cpp" || fail "--fix left the new line: $(cat "$r/old.cpp")"
expect "after --fix" 0 "" "$r"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
