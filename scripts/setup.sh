#!/usr/bin/env bash
# Installs what the Linux build needs when it is missing (Debian packages, as
# root). Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libfast-float-dev libeigen3-dev binutils python3 python3-jsonschema
          clang-14 libclang-rt-14-dev gcovr
          blender python3-numpy assimp-utils nodejs npm)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The Khronos glTF validator the glTF tests run, at the version its
# package-lock.json pins (tests/gltf/validator/node_modules, not committed).
validator="$(dirname "$0")/../tests/gltf/validator"
if [ ! -f "$validator/node_modules/gltf-validator/package.json" ]; then
  echo "setup: installing the glTF validator (npm ci in tests/gltf/validator)"
  (cd "$validator" && npm ci --no-audit --no-fund --silent)
fi
