#!/usr/bin/env bash
# Runs every benchmark and writes the table: builds the `default` preset
# (optimised, with debug information), runs each *_benchmarks program of the
# build, times the peer (Debian's Assimp reading the same motion as BVH,
# converted with `movara convert`) and writes benchmarks/results.md, the
# table with the machine it was measured on. Does its own set-up: what
# scripts/setup.sh installs, plus assimp-utils for the peer.
#
#   scripts/benchmark.sh [GOOGLE-BENCHMARK-OPTIONS...]   e.g. --benchmark_min_time=1
#
# BENCHMARK_PROGRAMS="json_benchmarks kinematics_benchmarks" runs only those
# programs; the table then takes the other programs' results from their last
# run in this build (build/default/benchmark_results/), and says when each
# ran. BENCHMARK_STATE="..." says in the table how busy the machine was.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
if ! command -v assimp >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "benchmark: installing assimp-utils (the peer)"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq assimp-utils >/dev/null ||
      echo "benchmark: assimp-utils could not be installed; the peer is skipped"
  else
    echo "benchmark: assimp is missing and cannot be installed here; the peer is skipped"
  fi
fi

build=build/default
cmake --preset default >/dev/null
# Every benchmark program the build knows (another may join seq_benchmarks),
# and the host that converts the peer's motion.
mapfile -t programs < <(cmake --build --preset default --target help |
                        grep -oE '[A-Za-z0-9_]+_benchmarks' | sort -u)
if [ ${#programs[@]} -eq 0 ]; then
  echo "benchmark: no benchmark program in the build (Google Benchmark missing?)" >&2
  exit 1
fi
if [ -n "${BENCHMARK_PROGRAMS:-}" ]; then
  read -r -a chosen <<<"$BENCHMARK_PROGRAMS"
else
  chosen=("${programs[@]}")
fi
cmake --build --preset default --target movara "${chosen[@]}"

load_before=$(cut -d' ' -f1-3 /proc/loadavg | sed 's| | / |g')
out=$build/benchmark_results
mkdir -p "$out"
for program in "${chosen[@]}"; do
  path=$(find "$build" -maxdepth 3 -type f -name "$program" -perm -u+x | head -n 1)
  if [ -z "$path" ]; then
    echo "benchmark: $program was not built; left out" >&2
    continue
  fi
  echo "benchmark: running $program"
  # Three repetitions by default (the table takes the median one); options
  # given to this script come last and win.
  "$path" --benchmark_out="$out/$program.json" --benchmark_out_format=json \
    --benchmark_counters_tabular=true --benchmark_repetitions=3 "$@"
done
# The results of every program of the build, this run's or an earlier one's.
json=()
for program in "${programs[@]}"; do
  if [ -f "$out/$program.json" ]; then
    json+=(--json "$out/$program.json")
  fi
done

repetitions=3
for option in "$@"; do
  case $option in --benchmark_repetitions=*) repetitions=${option#*=} ;; esac
done
[ "$repetitions" = 1 ] && repetitions=once || repetitions="$repetitions times"
python3 benchmarks/results_table.py --build "$build" "${json[@]}" --load-before "$load_before" \
  --repetitions "$repetitions" --state "${BENCHMARK_STATE:-}" \
  --out benchmarks/results.md >/dev/null
echo "benchmark: wrote benchmarks/results.md"
