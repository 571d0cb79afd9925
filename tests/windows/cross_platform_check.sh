#!/usr/bin/env bash
# cross_platform_check.sh [--linux32 LINUX32_BUILD] LINUX_BUILD WINDOWS_BUILD WINE WORK [FIXTURE]
#
# SEQ files cross between the platforms unchanged: every build writes
# big-endian, and every build of the plug-ins computes the same bits. The
# command-line host of each build exports the same animations (FIXTURE, by
# default fixtures/cross_platform.json beside this script) through its own
# Orlune: LINUX_BUILD/movara natively (the reference, "linux64"),
# LINUX32_BUILD/movara under qemu-i386-static ("linux32", when given) and
# WINDOWS_BUILD/movara.exe under the Wine loader WINE (labelled with the
# build folder's name, e.g. "win64"). Then, for every other platform:
# - its files have the reference's bytes, except in values that Movara itself
#   computed (the stand-in's maths from each platform's C library): each
#   differing field is printed with the function that made it
#   (seq_difference_trace.py), and a differing byte that the plug-ins
#   computed fails the check;
# - its files import through the reference's Vestan into the same animation
#   (the same JSON document) as the reference's own files;
# - the reference's files import through its Vestan into that same animation;
# "the same animation": the same document from `movara import --json`, numbers
# equal to within single-precision rounding (animation_json_compare.py).
# Files go to WORK, which is made afresh. Exit status 0 when all hold.
set -euo pipefail
usage() {
  echo "usage: $0 [--linux32 LINUX32_BUILD] LINUX_BUILD WINDOWS_BUILD WINE WORK [FIXTURE]" >&2
  exit 2
}
linux32_build=""
if [ "${1:-}" = "--linux32" ]; then
  [ $# -ge 2 ] || usage
  linux32_build=$(cd "$2" && pwd)
  shift 2
fi
[ $# -ge 4 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
wine_program=$3
work=$4
fixture_argument=${5:-$here/fixtures/cross_platform.json}
fixture=$(cd "$(dirname "$fixture_argument")" && pwd)/$(basename "$fixture_argument")
wine_run=$here/../../cmake/wine_run.sh
compare=$here/animation_json_compare.py
trace=$here/seq_difference_trace.py

windows_label=$(basename "$windows_build")
platforms=(linux64)
[ -n "$linux32_build" ] && platforms+=(linux32)
platforms+=("$windows_label")

# platform_movara PLATFORM ARGUMENT...: that platform's command-line host.
platform_movara() {
  local platform=$1
  shift
  case "$platform" in
    linux64) "$linux_build/movara" "$@" ;;
    linux32) qemu-i386-static "$linux32_build/movara" "$@" ;;
    *) "$wine_run" "$wine_program" "$windows_build/wine_prefix" "$windows_build/movara.exe" "$@" ;;
  esac
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$fixture" animation.json

failures=0
fail() {
  echo "cross-platform check FAILED: $*" >&2
  failures=$((failures + 1))
}

for platform in "${platforms[@]}"; do
  platform_movara "$platform" export animation.json "$platform.seq" >"${platform}_export.log" 2>&1 ||
    fail "$platform export ($work/${platform}_export.log)"
done

figure_files=$(ls linux64_*.seq 2>/dev/null || true)
if [ -z "$figure_files" ]; then
  fail "the linux64 export wrote no linux64_<figure>.seq files"
fi
identical=0
traced=0
for reference_file in $figure_files; do
  figure=${reference_file#linux64_}
  figure=${figure%.seq}
  platform_movara linux64 import "$reference_file" --json "linux64_file_on_linux64_$figure.json" \
    >/dev/null 2>&1 || fail "linux64 import of $reference_file"
  for platform in "${platforms[@]:1}"; do
    file=${platform}_$figure.seq
    if [ ! -f "$file" ]; then
      fail "the $platform export wrote no $file"
      continue
    fi
    if cmp -s "$reference_file" "$file"; then
      identical=$((identical + 1))
    else
      traced=$((traced + 1))
      echo "note: $file differs from $reference_file:"
      "$trace" linux64 "$reference_file" "$platform" "$file" | sed 's/^/  /' ||
        fail "$file differs from $reference_file in bytes that the plug-ins computed (listed above)"
    fi

    platform_movara linux64 import "$file" --json "${platform}_file_on_linux64_$figure.json" \
      >/dev/null 2>&1 || fail "linux64 import of $file"
    platform_movara "$platform" import "$reference_file" \
      --json "linux64_file_on_${platform}_$figure.json" >/dev/null 2>&1 ||
      fail "$platform import of $reference_file"
    "$compare" "linux64_file_on_linux64_$figure.json" "${platform}_file_on_linux64_$figure.json" ||
      fail "figure $figure: the $platform-written file imports on linux64 into another animation" \
           "(see $work/${platform}_file_on_linux64_$figure.json)"
    "$compare" "linux64_file_on_linux64_$figure.json" "linux64_file_on_${platform}_$figure.json" ||
      fail "figure $figure: the linux64-written file imports on $platform into another animation" \
           "(see $work/linux64_file_on_${platform}_$figure.json)"
  done
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
count=$(echo "$figure_files" | wc -w)
compared=$((count * (${#platforms[@]} - 1)))
echo "cross-platform check passed: ${platforms[*]}; $count SEQ files each;" \
     "files compared with linux64's: $compared, byte for byte the same: $identical," \
     "differing only in values Movara computed (listed above): $traced;" \
     "every file imports into the same animations on every platform"
