#!/usr/bin/env bash
# Sets up the sanitizer build and runs every test headless, after a short fixed-length fuzz run.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTKV_SANITIZE=ON -DTKV_BENCH=OFF
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# Fontconfig's process-long caches are not leaks of ours (cmake/lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/cmake/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The XDR decoders and the local RPC request parser under libFuzzer: a clang tree that builds
# only the fuzz targets. New inputs go to a scratch folder, so every run starts from the same seeds.
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_FUZZ=ON -DTKV_BENCH=OFF >/dev/null
cmake --build "$top/build-fuzz" --target xdr_fuzz rpc_fuzz
"$top/build-fuzz/xdr/fuzz/xdr_fuzz" -runs=200000 -seed=1 -max_len=1100 2>&1 | tail -n 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$top/build-fuzz/platform/fuzz/rpc_fuzz" -runs=200000 -seed=1 -max_len=9000 "$scratch" \
  "$top/build-fuzz/platform/fuzz/corpus" 2>&1 | tail -n 3
ctest --test-dir "$top/build-asan" --output-on-failure -j "$(nproc)" --timeout 300
