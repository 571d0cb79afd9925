#!/usr/bin/env bash
# The main job: builds the `movara` program, the stand-in Movara and the two
# plug-ins (the `release` preset, no tests), then runs the demo: an animation
# exported through Orlune and imported back through Vestan.
# Installs only what that build needs (scripts/setup.sh --release: CMake, g++,
# make and the program's libraries, as Debian packages, when missing and run
# as root); needs no root when they are there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --release
cmake --preset release >/dev/null
cmake --build --preset release --target movara movara_host vestan orlune >/dev/null
build/release/movara demo "${1:-build/release/demo}"
