#!/usr/bin/env bash
# Makes the release archives in build/archives/ (or the folder given), each
# with its .sha256 file:
#   vestan-orlune-VERSION-linux-x86_64.tar.gz  the installed tree of the
#                                              `release` preset (no tests)
#   vestan-orlune-VERSION-win32.zip            the two 32-bit plug-in DLLs of
#                                              the `win32` preset, movara.exe,
#                                              README.txt and LICENSE.txt
# and beside each its -debug archive (the stripped files' debug information).
# The DLLs import Movara's functions from the Movara executable named by the
# win32 build's MOVARA_EXECUTABLE_NAME (Movara.exe unless that build was
# configured with -DMOVARA_EXECUTABLE_NAME=OTHER.exe); README.txt names it.
# Only the shipped targets are built. The win32 archive needs the mingw-w64
# cross compiler; it is installed with apt when missing and this runs as root.
# The test suites check both archives (ctest: packaging_linux_archive, and
# packaging_windows_archive of the win32 preset).
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-build/archives}")

scripts/setup.sh --release
# The manual page is made from the program's help by help2man.
if ! command -v help2man >/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "release: help2man is missing (Debian: help2man): the archive would have no manual page" >&2
    exit 1
  fi
  echo "release: installing help2man"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq help2man >/dev/null
fi
mkdir -p "$output"

cmake --preset release >/dev/null
cmake --build --preset release --target movara movara_host vestan orlune man_page >/dev/null
cmake -DOUTPUT_DIRECTORY="$output" -P build/release/release_archive.cmake

if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "release: no win32 archive: i686-w64-mingw32-g++-posix is missing (Debian: g++-mingw-w64-i686)" >&2
    exit 1
  fi
  echo "release: installing g++-mingw-w64-i686"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-mingw-w64-i686 >/dev/null
fi
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target movara vestan orlune >/dev/null
cmake -DOUTPUT_DIRECTORY="$output" -P build/win32/release_archive.cmake
executable_name=$(sed -n 's/^MOVARA_EXECUTABLE_NAME:[A-Z]*=//p' build/win32/CMakeCache.txt)
echo "release: the win32 DLLs import Movara's functions from ${executable_name:-Movara.exe}"
