#!/usr/bin/env bash
# Sets up, builds and runs the suite's main job: the interface manager, Trellan32.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
# Arguments go to the configure step (-DTKV_PACKAGE_MAINTAINER="Name <address>", ...).
"$top/scripts/setup.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
manager="$top/build/bin/Trellan32"
# The report tool's database, once per suite directory (an existing one is kept).
if [[ -x $top/build/bin/lorrim_setup ]]; then
  "$top/build/bin/lorrim_setup" || echo "The report database could not be set up (see above)."
fi
if [[ -x $manager ]]; then
  # Without a display Qt cannot show the window; a platform chosen by the caller is kept.
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting Trellan32 offscreen."
    export QT_QPA_PLATFORM=offscreen
  fi
  exec "$manager"
fi
echo
echo "Built everything that exists so far in $top/build."
echo "The interface manager (Trellan32) is not built yet, so there is no main job to start."
echo "What can be run now:"
echo "  the tests:      ./test.sh"
[[ -d $top/build/bench ]] && echo "  the benchmarks: $top/build/bench/tkv_bench"
exit 0
