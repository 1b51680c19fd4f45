#!/usr/bin/env bash
# The thread-sanitizer check: builds the ThreadSanitizer tree build-tsan/ (TKV_SANITIZE=thread)
# and runs every test of platform/, manager/ and client/ in it, each case in a process of its
# own, the programs the end-to-end cases start included. Every report goes to a log file of its
# process in build-tsan/tsan-logs/ (what lies inside Qt is suppressed: cmake/tsan.supp); the run
# fails when a case fails or any report was written, and names the logs.
# Usage: scripts/tsan.sh [cmake options...] [-- ctest options...]   e.g. -- -R ClockTest
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-tsan"
cmake_args=() ctest_args=()
while (($#)); do
  if [[ $1 == -- ]]; then shift; ctest_args=("$@"); break; fi
  cmake_args+=("$1"); shift
done
# Only what those tests need: the three folders' targets and what they depend on, and the data
# directory a new suite directory of the end-to-end cases is filled from.
TKV_TARGETS="platform/all manager/all client/all tkv_data" \
  "$top/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_SANITIZE=thread -DTKV_BENCH=OFF \
  "${cmake_args[@]}"

logs="$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen
# ignore_noninstrumented_modules: see cmake/tsan.supp.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$top/cmake/tsan.supp:ignore_noninstrumented_modules=1:log_path=$logs/tsan:second_deadlock_stack=1:history_size=4}
status=0
for dir in platform manager client; do
  ctest --test-dir "$build/$dir" --output-on-failure -j "$(nproc)" --timeout 600 "${ctest_args[@]}" || status=1
done

reports=$(grep -l 'WARNING: ThreadSanitizer' "$logs"/tsan.* 2>/dev/null || true)
if [[ -n $reports ]]; then
  echo "tsan.sh: ThreadSanitizer reports in $(wc -l <<<"$reports") processes:"
  grep -h 'SUMMARY: ThreadSanitizer' $reports | sort | uniq -c | sort -rn
  echo "$reports"
  status=1
fi
exit $status
