#!/usr/bin/env bash
# Installs the missing Debian packages, then configures and builds one build tree.
# Usage: scripts/setup.sh BUILD_DIR [cmake options...]
# TKV_TARGETS (space-separated): build only these targets instead of all.
# CMAKE_BUILD_PARALLEL_LEVEL: how many jobs build at once (default: one per processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: setup.sh BUILD_DIR [cmake options...]}; shift

# What the suite's programs run on.
runtime_packages=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6 libsqlite3-0 libstdc++6)
# What they load at run time, which the libraries they link do not show: the X library the
# manager reads the keyboard lamps through. (Qt's platform plugins, xcb and offscreen, come with
# libqt6gui6, which the programs link, so dpkg-shlibdeps names it already.) The Debian package
# (packaging/) depends on these beside what dpkg-shlibdeps finds.
runtime_loaded_packages=(libx11-6)
# What building, packaging and testing it needs beside them.
build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libx11-dev libsqlite3-dev
                libgtest-dev libgmock-dev libbenchmark-dev libtirpc-dev rpcsvc-proto clang libclang-rt-14-dev python3
                clang-format xvfb openbox xdotool x11-utils x11-apps dpkg-dev file lintian poppler-utils)
packages=("${runtime_packages[@]}" "${runtime_loaded_packages[@]}" "${build_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$top" -B "$build" -G Ninja "$@"
read -r -a targets <<<"${TKV_TARGETS:-all}"
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
