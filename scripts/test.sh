#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (warnings are errors),
# the 32-bit Linux leg under qemu-i386-static and then the Windows leg under
# Wine. Does its own set-up (see README.md for what it installs and changes).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/browser_setup.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
scripts/linux32_leg.sh
scripts/windows_leg.sh
