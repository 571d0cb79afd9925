#!/usr/bin/env bash
# Installs what the Linux build needs when it is missing (Debian packages, as
# root). Safe to run again: it installs nothing that is already there, and
# needs no root when everything is.
#
#   scripts/setup.sh            everything the tests, benchmarks, fuzzing and
#                               coverage need (the README's test command)
#   scripts/setup.sh --release  only what the `release` build of the program
#                               and the plug-ins needs (the main job, demo.sh)
set -euo pipefail

# The release build: compiler, CMake, and the libraries the program uses.
release_packages=(cmake g++ make pkg-config nlohmann-json3-dev libcli11-dev libfast-float-dev libeigen3-dev
                  libcairo2-dev libgif-dev)
# Beyond it, for tests and the developers' tools (the glTF oracles among them:
# Blender with the numpy its glTF add-on needs, Assimp, Node.js for the
# Khronos validator).
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev binutils python3 python3-jsonschema
               clang-14 libclang-rt-14-dev gcovr help2man blender python3-numpy assimp-utils nodejs npm)

release=0
[ "${1:-}" = "--release" ] && release=1
packages=("${release_packages[@]}")
if [ "$release" = 0 ]; then
  packages+=("${test_packages[@]}")
fi
# shellcheck source=package_support.sh
source "$(dirname "$0")/package_support.sh"
packages_missing_install setup "${packages[@]}"

[ "$release" = 1 ] && exit 0
# The Khronos glTF validator the glTF tests run, at the version its
# package-lock.json pins (tests/gltf/validator/node_modules, not committed).
validator="$(dirname "$0")/../tests/gltf/validator"
if [ ! -f "$validator/node_modules/gltf-validator/package.json" ]; then
  echo "setup: installing the glTF validator (npm ci in tests/gltf/validator)"
  (cd "$validator" && npm ci --no-audit --no-fund --silent)
fi
