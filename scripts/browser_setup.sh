#!/usr/bin/env bash
# Installs what the player's browser test needs when it is missing: Debian's
# chromium, node and npm (as root), and playwright-core at the version that
# tests/browser/package-lock.json pins (`npm ci`: it drives the installed
# chromium and downloads no browser of its own). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(chromium nodejs npm)
missing=()
for package in "${packages[@]}"; do
  # Node.js and npm count as there when their commands are, whichever
  # package brought them (another distribution of Node.js carries npm
  # itself and conflicts with Debian's npm package).
  case $package in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "browser_setup: missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  echo "browser_setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# node_modules is installed again whenever the lock file is newer than it.
browser=tests/browser
if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
   [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
  echo "browser_setup: npm ci in $browser"
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
