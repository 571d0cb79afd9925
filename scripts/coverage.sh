#!/usr/bin/env bash
# Line and branch coverage of the plug-ins' code (frame/, seqformat/, import/,
# export/) by the whole test suite, with gcc's gcov and gcovr. Builds the
# `coverage` preset, runs every test but the benchmarks, and prints two
# tables: lines, then branches, each file with the lines of what is not
# covered ("Missing"). The same reports go to build/coverage/report/, with an
# HTML page per file. Branches the compiler makes for exceptions, and those on
# lines without code, are left out; a branch that cannot be reached is marked
# GCOVR_EXCL_BR_LINE with a comment that says why.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset coverage >/dev/null
cmake --build --preset coverage
find build/coverage -name '*.gcda' -delete
ctest --preset coverage -LE benchmark >build/coverage/ctest.log 2>&1 || {
  tail -30 build/coverage/ctest.log >&2
  echo "coverage: the tests failed; see build/coverage/ctest.log" >&2
  exit 1
}

report=build/coverage/report
mkdir -p "$report"
options=(--root . --filter 'frame/' --filter 'seqformat/' --filter 'import/' --filter 'export/'
         --exclude-unreachable-branches --exclude-throw-branches build/coverage)
gcovr "${options[@]}" --txt "$report/lines.txt" --html-details "$report/index.html"
gcovr "${options[@]}" --branches --txt "$report/branches.txt"
cat "$report/lines.txt" "$report/branches.txt"
