#!/bin/sh
# Fails when a shared library exports a name it must not: for every library, a name of the C++
# library or its extensions (std:: and its abbreviations St, Sa, Sb, Ss, Si, So, Sd, or
# __gnu_cxx:: as a name's first part, with the type information, vtables, thunks, guards and
# local statics made of them) or the type information of a function type; for a library of C
# functions (named c:LIBRARY), any C++ name at all.
# Usage: cxx_exports.sh [c:]LIBRARY...
status=0
for arg in "$@"; do
  so=${arg#c:}
  pattern='^_Z(T[VISTC]|Th[^_]*_|Tv[^_]*_[^_]*_|GV|Z)?(N[KVRO]*)?(S[tabsiod]|9__gnu_cxx)|^_ZT[IS]P?F'
  [ "$so" = "$arg" ] || pattern='^_Z'
  names=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | grep -E "$pattern")
  if [ -n "$names" ]; then
    status=1
    echo "$(basename "$so") exports $(echo "$names" | wc -l) names it must not:"
    echo "$names" | head -n 20 | sed 's/^/  /'
  fi
done
exit $status
