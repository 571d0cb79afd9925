#!/usr/bin/env bash
# The Windows leg of the tests: cross-builds the 32-bit Windows plug-ins
# (build/win32: vestan.dll and orlune.dll under plugins/, which import
# Movara's functions from the Movara executable; movara.exe, which carries the
# stand-in Movara and exports them; the test programs, those that load
# plug-ins under hosts/NAME/Movara.exe), checks the DLLs' export tables, imports,
# resources and object code, runs the test suites under Wine, and checks that
# SEQ files cross between Windows and Linux unchanged.
#
# Set-up, as root and only for what is missing: installs the mingw-w64 cross
# compilers with apt, and the Wine that can run here. 32-bit Wine (the i386
# architecture and wine32:i386, some hundreds of packages, about 3 GB, and
# upgrades of installed ones such as libc6) is installed only where this
# machine's kernel runs 32-bit programs itself, so that the shipped DLLs run;
# WINDOWS_LEG_WIN32_INSTALL=0 keeps it off the machine. Elsewhere no foreign
# architecture is added, and 64-bit Wine with the 64-bit cross compiler is
# installed for the 64-bit run below. When the leg cannot set up, it prints
# one line "Windows leg skipped: <why>" and exits 0, or 1 when
# WINDOWS_LEG_REQUIRED=1.
#
# The 32-bit DLLs run under 32-bit Wine where the kernel runs 32-bit programs
# itself and wine32 is installed. Elsewhere they are built and checked as
# files, and the test suites and the cross-platform check run on the same tree
# built for 64-bit Windows (build/win64) under 64-bit Wine.
# WINDOWS_LEG_REQUIRE_WIN32=1 makes that case a failure instead.
#
# The cross-platform check needs the Linux build's `movara`: LINUX_BUILD names
# that build tree (default: build/ci, else build/default; built when missing).
# The 32-bit Linux `movara` of LINUX32_BUILD (default build/linux32, made by
# scripts/linux32_leg.sh) takes part when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
leg_name="Windows leg"
leg_required=${WINDOWS_LEG_REQUIRED:-0}
log_directory=$root/build/windows_leg
. scripts/leg_support.sh

# i386_probe_write FILE: a static 32-bit x86 Linux program of 109 bytes (ELF
# header, one loadable segment, 25 bytes of code) that reads one byte from its
# standard input, or its end, and exits 0.
i386_probe_write() {
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x6d\x00\x00\x00\x6d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x03\x00\x00\x00\x31\xdb\x89\xe1\xba\x01\x00\x00\x00\xcd\x80' \
    '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$1"
  chmod +x "$1"
}

# Does this machine's kernel run 32-bit x86 programs itself? Starts the probe
# and looks at what the kernel runs for it: the probe itself, or an emulator
# registered with binfmt_misc for 32-bit programs (qemu-i386-static, which
# scripts/linux32_leg.sh registers where the kernel cannot), which would make
# any start-and-see test succeed without telling anything about the kernel.
# Sets i386_runner to that emulator's file, empty when the start failed.
i386_runner=""
kernel_runs_i386_f() {
  local directory probe pid executable shell_executable answer=1
  directory=$(mktemp -d)
  probe=$(cd "$directory" && pwd -P)/i386_probe
  i386_probe_write "$probe"
  mkfifo "$directory/input"
  "$probe" <"$directory/input" 2>/dev/null &
  pid=$!
  exec 8>"$directory/input"
  shell_executable=$(readlink "/proc/$$/exe")
  for _ in $(seq 100); do
    # Gone (the start failed) or a zombie: no link.
    executable=$(readlink "/proc/$pid/exe" 2>/dev/null) || break
    if [ "$executable" = "$probe" ]; then
      answer=0
      break
    elif [ "$executable" != "$shell_executable" ]; then
      i386_runner=$executable
      break
    fi
    sleep 0.05  # still the shell that is about to start it
  done
  exec 8>&-
  wait "$pid" 2>/dev/null || true
  rm -rf "$directory"
  return $answer
}

if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  step "installing the mingw-w64 cross compiler for 32-bit Windows"
  apt_install g++-mingw-w64-i686 || true
  command -v i686-w64-mingw32-g++-posix >/dev/null ||
    skip "i686-w64-mingw32-g++-posix is missing and could not be installed" \
         "(as root: apt-get install g++-mingw-w64-i686; see $log_directory/apt.log)"
fi

# Debian's `wine` falls back on the 64-bit loader when the 32-bit one
# (package wine32:i386) is missing, so that package is looked for too.
wine32_package_present() {
  command -v dpkg-query >/dev/null &&
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"
}
win32_runs=0
if ! kernel_runs_i386_f; then
  if [ -n "$i386_runner" ]; then
    # 32-bit Wine does not work under a user-mode emulator.
    win32_why="32-bit programs run here only under $i386_runner, registered with binfmt_misc"
  else
    win32_why="this machine's kernel runs no 32-bit programs (32-bit emulation is off)"
  fi
elif ! wine32_package_present && [ "${WINDOWS_LEG_WIN32_INSTALL:-1}" = 1 ]; then
  step "installing 32-bit Wine (the i386 architecture and wine32:i386)"
  apt_install wine wine32:i386 || true
fi
if [ -z "${win32_why:-}" ]; then
  if ! wine32_package_present; then
    win32_why="32-bit Wine (wine32:i386) is not installed (WINDOWS_LEG_WIN32_INSTALL=0, or apt could not install it: see $log_directory/apt.log)"
  elif ! wine_version=$(wine --version 2>&1); then
    win32_why="wine does not start: $(echo "$wine_version" | tail -1)"
  else
    win32_runs=1
  fi
fi
if [ "$win32_runs" = 0 ] && [ "${WINDOWS_LEG_REQUIRE_WIN32:-0}" = 1 ]; then
  echo "Windows leg FAILED: $win32_why, and WINDOWS_LEG_REQUIRE_WIN32=1 asks for the 32-bit run"
  exit 1
fi

preset_build win32
for file in build/win32/plugins/vestan.dll build/win32/plugins/orlune.dll build/win32/movara.exe; do
  [ -f "$file" ] || { echo "Windows leg FAILED: $file was not built"; exit 1; }
done

# The build whose test programs run under Wine.
if [ "$win32_runs" = 1 ]; then
  step "running the win32 tests under Wine"
  ctest --preset win32
  run_preset=win32
  wine_program=wine
else
  echo "Windows leg: $win32_why;" \
       "the 32-bit DLLs are checked as files, the tests run on the 64-bit Windows build under 64-bit Wine"
  step "checking the win32 DLLs as files"
  ctest --preset win32 -L build_machine
  wine64_present() { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! wine64_present; then
    step "installing the 64-bit mingw-w64 cross compiler and 64-bit Wine"
    apt_install g++-mingw-w64-x86-64-posix wine64 || true
  fi
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! wine64_present; then
    skip "$win32_why, and x86_64-w64-mingw32-g++-posix or wine64 is missing for the 64-bit run"
  fi
  preset_build win64
  step "running the win64 tests under 64-bit Wine"
  ctest --preset win64
  run_preset=win64
  wine_program=wine64
  [ -x /usr/lib/wine/wine64 ] && wine_program=/usr/lib/wine/wine64
fi

linux_build=${LINUX_BUILD:-}
if [ -z "$linux_build" ]; then
  for candidate in build/ci build/default; do
    if [ -x "$candidate/movara" ]; then
      linux_build=$candidate
      break
    fi
  done
fi
if [ -z "$linux_build" ]; then
  linux_build=build/ci
  step "building the Linux movara in $linux_build (log: $log_directory/linux_build.log)"
  { cmake --preset ci && cmake --build --preset ci --target movara vestan orlune; } \
    >"$log_directory/linux_build.log" 2>&1 ||
    { echo "Windows leg FAILED: the Linux build for the cross-platform check failed"; exit 1; }
fi
linux32_build=${LINUX32_BUILD:-build/linux32}
linux32_arguments=()
if [ -x "$linux32_build/movara" ] && command -v qemu-i386-static >/dev/null; then
  linux32_arguments=(--linux32 "$linux32_build")
  step "cross-platform SEQ files: Linux movara, 32-bit Linux movara under qemu-i386-static," \
       "$run_preset movara.exe under $wine_program"
else
  step "cross-platform SEQ files: Linux movara, $run_preset movara.exe under $wine_program" \
       "(no 32-bit Linux movara in $linux32_build: scripts/linux32_leg.sh builds it)"
fi
tests/windows/cross_platform_check.sh "${linux32_arguments[@]}" "$linux_build" "build/$run_preset" \
  "$wine_program" "build/$run_preset/cross_platform"

echo "Windows leg passed ($(($(date +%s) - started)) s)"
