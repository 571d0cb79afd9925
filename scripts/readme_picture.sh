#!/usr/bin/env bash
# Makes docs/demo_walk.png, the contact sheet at the top of the README's
# user guide: the demo's walk (the stock male of `movara demo`, exported
# through Orlune and read back through Vestan) drawn by `movara preview`.
# Builds the `default` preset's program when it is missing; BUILD names
# another build tree. The test readme_picture_is_what_the_command_makes
# checks that the committed picture is what the command makes now.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/default}
if [ ! -x "$build/movara" ]; then
  cmake --preset default
  cmake --build --preset default --target movara
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$build/movara" demo "$folder" >/dev/null
mkdir -p docs
"$build/movara" preview "$folder/walk_0.seq" docs/demo_walk.png --force
