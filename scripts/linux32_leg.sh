#!/usr/bin/env bash
# The 32-bit Linux leg of the tests: builds the whole tree as 32-bit x86 code
# (preset linux32: 32-bit pointers, size_t and ptrdiff_t, the SSE2 floating-
# point model of the Windows DLLs) and runs every test suite with each test
# program under the user-mode emulator qemu-i386-static, so that it runs on a
# kernel that runs no 32-bit programs itself.
#
# Set-up, as root and only for what is missing:
# - installs g++-multilib (the 32-bit compiler and C library) and
#   qemu-user-static with apt;
# - when 32-bit programs cannot be started at all (a kernel with 32-bit
#   emulation turned off), mounts the binfmt_misc file system if needed and
#   registers qemu-i386-static for 32-bit x86 ELF programs (flag F), so that a
#   32-bit test program can start another one (the CLI tests start `movara`).
#   The registration lasts until the machine restarts; where 32-bit programs
#   already start, nothing is registered.
# When it cannot set up, it prints one line "Linux 32-bit leg skipped: <why>"
# and exits 0, or 1 when LINUX32_LEG_REQUIRED=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
leg_name="Linux 32-bit leg"
leg_required=${LINUX32_LEG_REQUIRED:-0}
log_directory=$root/build/linux32_leg
. scripts/leg_support.sh

probe_directory=$(mktemp -d)
trap 'rm -rf "$probe_directory"' EXIT
probe_program=$probe_directory/probe
# A 32-bit program from the multilib compiler: can it be built, and started?
probe_build() {
  echo 'int main() { return 0; }' >"$probe_directory/probe.cpp"
  g++ -m32 -o "$probe_program" "$probe_directory/probe.cpp" >/dev/null 2>&1
}
if ! probe_build || ! command -v qemu-i386-static >/dev/null; then
  step "installing g++-multilib and qemu-user-static"
  apt_install g++-multilib qemu-user-static || true
  if ! probe_build; then
    skip "g++ -m32 cannot build a 32-bit program (Debian: g++-multilib)" \
         "and installing it needs root (see $log_directory/apt.log)"
  fi
  command -v qemu-i386-static >/dev/null ||
    skip "qemu-i386-static is missing (Debian: qemu-user-static) and installing it needs root"
fi
qemu_program=$(command -v qemu-i386-static)

# Test programs start under the emulator, but a program they start is
# started by the kernel: without 32-bit emulation it needs qemu registered.
if ! "$probe_program" 2>/dev/null; then
  [ "$(id -u)" = 0 ] ||
    skip "this kernel runs no 32-bit programs and registering qemu-i386-static with binfmt_misc needs root"
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>>"$log_directory/binfmt.log" ||
      skip "cannot mount binfmt_misc on $binfmt (see $log_directory/binfmt.log)"
  fi
  if [ -e "$binfmt/qemu-i386" ]; then
    echo 1 >"$binfmt/qemu-i386"
  else
    step "registering $qemu_program for 32-bit x86 programs with binfmt_misc"
    # The ELF header of a 32-bit little-endian x86 executable or shared object.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:$qemu_program:F" >"$binfmt/register"
  fi
  "$probe_program" || skip "32-bit programs do not start even with qemu-i386-static registered"
fi

preset_build linux32
built=$(date +%s)

step "running every test under $qemu_program"
ctest --preset linux32
finished=$(date +%s)
echo "Linux 32-bit leg passed (set-up and build $((built - started)) s, tests $((finished - built)) s)"
