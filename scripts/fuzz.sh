#!/usr/bin/env bash
# Builds one libFuzzer target in the clang tree build-fuzz/ and runs it RUNS times with a fixed
# seed from its seed corpus; new inputs go to a scratch folder, so a run is repeatable.
# Usage: scripts/fuzz.sh TARGET RUNS   (targets: xdr_fuzz rpc_fuzz datalink_fuzz protocols_fuzz)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz.sh TARGET RUNS}
runs=${2:?usage: fuzz.sh TARGET RUNS}
build="$top/build-fuzz"
declare -A dir=([xdr_fuzz]=xdr/fuzz [rpc_fuzz]=platform/fuzz [datalink_fuzz]=driver/fuzz [protocols_fuzz]=stack/protocols/fuzz)
declare -A maxlen=([xdr_fuzz]=1100 [rpc_fuzz]=9000 [datalink_fuzz]=2048 [protocols_fuzz]=4096)
[[ -n ${dir[$target]:-} ]] || { echo "fuzz.sh: unknown target $target" >&2; exit 2; }
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_FUZZ=ON -DTKV_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "$target"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
corpus=()
[[ -d $build/${dir[$target]}/corpus ]] && corpus=("$build/${dir[$target]}/corpus")
echo "$target: $runs runs"
"$build/${dir[$target]}/$target" -runs="$runs" -seed=1 -max_len="${maxlen[$target]}" "$scratch" "${corpus[@]}" 2>&1 | tail -n 2
