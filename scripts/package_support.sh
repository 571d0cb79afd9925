# Sourced by the set-up scripts: installs the Debian packages of a list that
# are missing (as root; without root, names them and fails). Node.js and
# npm count as there when their commands are, whichever package brought
# them (another distribution of Node.js carries npm itself and conflicts
# with Debian's npm package).
#
#   packages_missing_install WHO PACKAGE...
packages_missing_install() {
  local who=$1
  shift
  local missing=() package
  for package in "$@"; do
    case $package in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  echo "$who: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}
