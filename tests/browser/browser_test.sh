#!/usr/bin/env bash
# Runs the player test (player_test.mjs) in Debian's chromium. Without node,
# chromium or this folder's node_modules (scripts/browser_setup.sh installs
# them) it is skipped with one line and exit code 77; with
# BROWSER_TEST_REQUIRED=1 (CI) a missing piece is a failure instead.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
missing=()
command -v node >/dev/null 2>&1 || missing+=("node")
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || missing+=("${CHROMIUM:-/usr/bin/chromium}")
[ -f "$here/node_modules/playwright-core/package.json" ] || missing+=("tests/browser/node_modules")
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${BROWSER_TEST_REQUIRED:-0}" = 1 ]; then
    echo "browser test: missing ${missing[*]} (scripts/browser_setup.sh installs them)" >&2
    exit 1
  fi
  echo "browser test skipped: missing ${missing[*]} (scripts/browser_setup.sh installs them)"
  exit 77
fi
exec node "$here/player_test.mjs" "$@"
