# Sourced by the test legs (scripts/linux32_leg.sh, scripts/windows_leg.sh)
# from the repository's root, after they set:
#   leg_name       how the leg names itself in its messages ("Windows leg")
#   leg_required   1 when a leg that cannot set itself up must fail
#   log_directory  where the set-up and build logs go (made here)
# Defines skip, step, apt_install and preset_build, and sets `started` to the
# leg's start in seconds.

mkdir -p "$log_directory"
started=$(date +%s)

# skip WHY...: prints "<leg> skipped: WHY" and ends the leg, with exit status 0,
# or 1 when the leg is required.
skip() {
  echo "$leg_name skipped: $*"
  if [ "$leg_required" = 1 ]; then
    exit 1
  fi
  exit 0
}

step() { echo "== $leg_name: $*"; }

# apt_install PACKAGE...: quietly into $log_directory/apt.log, as root only;
# answers whether it worked. A package of the i386 architecture adds that
# architecture first.
apt_install() {
  [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null || return 1
  {
    if printf '%s\n' "$@" | grep -q ':i386$' &&
       ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$@"
  } >>"$log_directory/apt.log" 2>&1
}

# preset_build PRESET: configures and builds the preset, its output in
# $log_directory/PRESET_build.log; when that fails, shows the log's end and
# fails the leg.
preset_build() {
  local log=$log_directory/$1_build.log
  step "building the $1 preset (log: $log)"
  if ! { cmake --preset "$1" && cmake --build --preset "$1"; } >"$log" 2>&1; then
    tail -40 "$log"
    echo "$leg_name FAILED: the $1 build failed (log: $log)"
    exit 1
  fi
}
