#!/usr/bin/env bash
# Builds one libFuzzer target in the clang tree build-fuzz/ and runs it RUNS times with a fixed
# seed from its seed corpus; new inputs go to a scratch folder, so a run is repeatable.
# Usage: scripts/fuzz.sh TARGET RUNS   (the targets are the keys of dir below)
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs build at once (default: ninja's).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz.sh TARGET RUNS}
runs=${2:?usage: fuzz.sh TARGET RUNS}
build="$top/build-fuzz"
# Each target's folder in the build tree, and its seed corpus: one the build writes, or one kept
# in the source tree.
declare -A dir=([xdr_fuzz]=xdr/fuzz [rpc_fuzz]=platform/fuzz [datalink_fuzz]=driver/fuzz
                [protocols_fuzz]=stack/protocols/fuzz [profile_fuzz]=platform/files/fuzz
                [csv_fuzz]=utilities/fuzz [remote_sites_fuzz]=driver/ui/fuzz
                [nvm_loc_fuzz]=manager/nvm/fuzz [nvm_archive_fuzz]=manager/nvm/fuzz
                [modem_answers_fuzz]=driver/ui/fuzz)
declare -A corpus_of=([rpc_fuzz]="$build/platform/fuzz/corpus" [datalink_fuzz]="$build/driver/fuzz/corpus"
                      [protocols_fuzz]="$build/stack/protocols/fuzz/corpus"
                      [profile_fuzz]="$top/platform/files/fuzz/corpus" [csv_fuzz]="$top/utilities/fuzz/corpus"
                      [remote_sites_fuzz]="$top/driver/ui/fuzz/corpus" [nvm_loc_fuzz]="$top/manager/nvm/fuzz/loc_corpus"
                      [nvm_archive_fuzz]="$top/manager/nvm/fuzz/archive_corpus"
                      [modem_answers_fuzz]="$top/driver/ui/fuzz/modem_corpus")
declare -A maxlen=([xdr_fuzz]=1100 [rpc_fuzz]=9000 [datalink_fuzz]=2048 [protocols_fuzz]=4096)
[[ -n ${dir[$target]:-} ]] || { echo "fuzz.sh: unknown target $target" >&2; exit 2; }
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_FUZZ=ON -DTKV_BENCH=OFF >/dev/null
fi
cmake --build "$build" ${CMAKE_BUILD_PARALLEL_LEVEL:+-j "$CMAKE_BUILD_PARALLEL_LEVEL"} --target "$target"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
args=(-runs="$runs" -seed=1)
[[ -n ${maxlen[$target]:-} ]] && args+=(-max_len="${maxlen[$target]}")
args+=("$scratch")
[[ -n ${corpus_of[$target]:-} && -d ${corpus_of[$target]} ]] && args+=("${corpus_of[$target]}")
echo "$target: $runs runs"
"$build/${dir[$target]}/$target" "${args[@]}" 2>&1 | tail -n 2
