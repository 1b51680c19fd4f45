#!/bin/sh
# The build and test scripts' parallelism: scripts/setup.sh, test.sh and scripts/fuzz.sh, each
# copied into a scratch tree of stand-ins (cmake, ctest, nproc, dpkg-query and the programs they
# would start record their arguments), run without and with CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL. Without them a build takes one job per processor (fuzz.sh: ninja's own
# choice, no -j) and ctest as many tests; with them, the numbers they give. Also: run.sh hands
# its arguments to the configure step.
# Usage: parallelism.sh SOURCE_DIR
set -u
src=${1:?usage: parallelism.sh SOURCE_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
top=$scratch/top
stand=$scratch/stand
log=$scratch/log
mkdir -p "$top/scripts" "$stand" "$top/build-fuzz/xdr/fuzz"
cp "$src/scripts/setup.sh" "$src/scripts/fuzz.sh" "$top/scripts/"
cp "$src/test.sh" "$src/run.sh" "$top/"
# The style check that test.sh runs first is checked on its own (format_check.sh).
printf '#!/bin/sh\n' >"$top/scripts/check-format.sh"
chmod +x "$top/scripts/check-format.sh"
: >"$top/build-fuzz/build.ninja"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$log" >"$stand/$tool"
done
printf '#!/bin/sh\necho 7\n' >"$stand/nproc"
# Every package counts as installed.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$stand/dpkg-query"
printf '#!/bin/sh\necho "fuzzer $*" >>"%s"\n' "$log" >"$top/build-fuzz/xdr/fuzz/xdr_fuzz"
chmod +x "$stand"/* "$top/build-fuzz/xdr/fuzz/xdr_fuzz"
# test.sh runs the real fuzz.sh for every target; one stand-in target is enough here.
sed -i 's|^"$top/scripts/fuzz.sh" [a-z_]* [0-9]*$|"$top/scripts/fuzz.sh" xdr_fuzz 10|' "$top/test.sh"

status=0
check() {  # check WHAT PATTERN: a line of the log matches the extended pattern
  if ! grep -Eq -- "$2" "$log"; then
    echo "FAIL: $1: no line matching '$2' in:"
    sed 's/^/  /' "$log"
    status=1
  fi
}
run() {  # run ENV... : test.sh with the stand-ins first on PATH
  : >"$log"
  env -u CMAKE_BUILD_PARALLEL_LEVEL -u CTEST_PARALLEL_LEVEL PATH="$stand:$PATH" "$@" "$top/test.sh" \
    >"$scratch/out" 2>&1 || { echo "FAIL: test.sh ended $?:"; cat "$scratch/out"; status=1; }
}

run
check "default build" '^cmake --build .*/build-asan -j 7 --target all$'
check "default fuzz build" '^cmake --build .*/build-fuzz --target xdr_fuzz$'
check "default tests" '^ctest .* -j 7 '
check "fuzz run" '^fuzzer -runs=10 '

run CMAKE_BUILD_PARALLEL_LEVEL=2 CTEST_PARALLEL_LEVEL=3
check "limited build" '^cmake --build .*/build-asan -j 2 --target all$'
check "limited fuzz build" '^cmake --build .*/build-fuzz -j 2 --target xdr_fuzz$'
check "limited tests" '^ctest .* -j 3 '

# run.sh hands its arguments to the configure step (no manager is built here: it only says so).
: >"$log"
env -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$stand:$PATH" "$top/run.sh" "-DTKV_PACKAGE_MAINTAINER=A B <a@b.example>" \
  >"$scratch/out" 2>&1 || { echo "FAIL: run.sh ended $?:"; cat "$scratch/out"; status=1; }
check "run.sh's arguments" '^cmake -S .* -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_PACKAGE_MAINTAINER=A B <a@b.example>$'
exit $status
