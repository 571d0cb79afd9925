#!/usr/bin/env bash
# Installs what the player's browser test needs when it is missing: Debian's
# chromium, node and npm (as root), and playwright-core at the version that
# tests/browser/package-lock.json pins (`npm ci`: it drives the installed
# chromium and downloads no browser of its own). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=package_support.sh
source scripts/package_support.sh
packages_missing_install browser_setup chromium nodejs npm

# node_modules is installed again whenever the lock file is newer than it.
browser=tests/browser
if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
   [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
  echo "browser_setup: npm ci in $browser"
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
