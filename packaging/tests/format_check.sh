#!/bin/sh
# scripts/check-format.sh in a scratch repository with the house's .clang-format: it passes a
# tree that keeps the style, fails naming the one file that does not (and only that one), and
# after --fix passes again.
# Usage: format_check.sh SOURCE_DIR
set -u
src=${1:?usage: format_check.sh SOURCE_DIR}
command -v clang-format >/dev/null 2>&1 || { echo "SKIP: no clang-format"; exit 0; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir -p "$scratch/scripts" "$scratch/src"
cp "$src/.clang-format" "$scratch/"
cp "$src/scripts/check-format.sh" "$scratch/scripts/"
cd "$scratch" || exit 1
printf 'int Kept(int a) {\n    if (a > 1) return a;\n    return 0;\n}\n' >src/kept.cpp
printf 'int Off(int a){\n  return a;}\n' >src/off.h
git init -q . && git add . || fail "git"
scripts/check-format.sh >out 2>&1 && fail "passed a file out of style: $(cat out)"
grep -q 'src/off.h' out || fail "did not name the file out of style: $(cat out)"
grep -q 'src/kept.cpp' out && fail "named a file that keeps the style: $(cat out)"
scripts/check-format.sh --fix || fail "--fix failed"
scripts/check-format.sh >out 2>&1 || fail "still out of style after --fix: $(cat out)"
echo "ok"
