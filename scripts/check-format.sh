#!/usr/bin/env bash
# Fails, naming each file, when a C or C++ source of the tree does not keep the house style
# (.clang-format). With --fix, rewrites those files in place instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
# A style file clang-format cannot read would make every file look wrong; say that instead.
clang-format --style=file --dump-config >/dev/null
if [[ ${1:-} == --fix ]]; then
  git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 -r -P "$jobs" -n 20 clang-format -i
  exit 0
fi
# One line per file that differs from its formatted self (one short write each, so the
# parallel checks do not mix their lines).
bad=$(git ls-files -z -- '*.c' '*.cpp' '*.h' |
      xargs -0 -r -P "$jobs" -n 20 sh -c \
        'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh | sort)
if [[ -n $bad ]]; then
  echo "These files do not keep the house style (.clang-format); scripts/check-format.sh --fix rewrites them:" >&2
  sed 's/^/  /' <<<"$bad" >&2
  exit 1
fi
echo "Every C and C++ file keeps the house style."
