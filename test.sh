#!/usr/bin/env bash
# Sets up the sanitizer build, checks the house style and runs every test headless, after a short
# fixed-length fuzz run.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, say how many jobs build and how
# many tests run at once (default: one per processor).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTKV_SANITIZE=ON -DTKV_BENCH=OFF
# Every C and C++ file keeps the house style (.clang-format).
"$top/scripts/check-format.sh"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# Fontconfig's process-long caches are not leaks of ours (cmake/lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/cmake/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The parsers of outside input under libFuzzer (the XDR decoders, the local RPC request parser, the
# datalink receive machine, the protocol layers from a frame up, the profile engine, the CSV, remote
# sites and NVM readers, the modem's answers): a clang tree that builds only the
# fuzz targets, each run briefly with a fixed seed. New inputs go to a scratch folder, so every run
# starts from the same seeds. A longer run of one: scripts/fuzz.sh TARGET RUNS.
"$top/scripts/fuzz.sh" xdr_fuzz 200000
"$top/scripts/fuzz.sh" rpc_fuzz 200000
"$top/scripts/fuzz.sh" datalink_fuzz 10000
"$top/scripts/fuzz.sh" protocols_fuzz 8000
"$top/scripts/fuzz.sh" profile_fuzz 5000
"$top/scripts/fuzz.sh" csv_fuzz 10000
"$top/scripts/fuzz.sh" remote_sites_fuzz 75000
"$top/scripts/fuzz.sh" nvm_loc_fuzz 8000
"$top/scripts/fuzz.sh" nvm_archive_fuzz 5000
"$top/scripts/fuzz.sh" modem_answers_fuzz 3000
ctest --test-dir "$top/build-asan" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
