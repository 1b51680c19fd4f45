#!/usr/bin/env bash
# Installs the missing Debian packages, then configures and builds one build tree.
# Usage: scripts/setup.sh BUILD_DIR [cmake options...]
# TKV_TARGETS (space-separated): build only these targets instead of all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: setup.sh BUILD_DIR [cmake options...]}; shift

# What the suite's programs run on; also the dependencies of its Debian package (packaging/).
runtime_packages=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6 libsqlite3-0 libstdc++6)
# What building and testing it needs beside them.
build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libsqlite3-dev
                libgtest-dev libgmock-dev libbenchmark-dev libtirpc-dev rpcsvc-proto clang libclang-rt-14-dev python3
                xvfb openbox xdotool x11-utils x11-apps)
packages=("${runtime_packages[@]}" "${build_packages[@]}")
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
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
