#!/usr/bin/env bash
# Builds the `fuzz` preset and runs every fuzz target for a bounded time
# (default 60 s each; FUZZ_SECONDS or the first argument changes it). Each
# target starts from its seeds (fuzzing/seeds/<target>/) and the corpus of
# earlier runs in build/fuzz/corpus/<target>/, with its dictionary. Any
# finding fails the run; libFuzzer leaves the input in
# build/fuzz/findings/<target>/, which then belongs in fuzzing/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
fuzz_targets=(seq_import_fuzz bvh_read_fuzz json_read_fuzz gltf_read_fuzz)

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${fuzz_targets[@]}"

status=0
for target in "${fuzz_targets[@]}"; do
  name="${target%_fuzz}"
  corpus="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
           -artifact_prefix="$findings/")
  if [ -f "fuzzing/$target.dict" ]; then
    options+=(-dict="fuzzing/$target.dict")
  fi
  echo "fuzz: $target for $seconds s"
  if ! "build/fuzz/$target" "${options[@]}" "$corpus" "fuzzing/seeds/$name" \
       >"build/fuzz/$target.log" 2>&1; then
    echo "fuzz: $target found a fault; the input is in $findings/" >&2
    grep -E "finding|ERROR|SUMMARY" "build/fuzz/$target.log" | head -20 >&2 || true
    status=1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "build/fuzz/$target.log" || true
done
exit "$status"
