#!/usr/bin/env bash
# linux_release_check.sh install|archive BUILD_DIRECTORY VERSION SCRATCH
#
# install: `cmake --install` of BUILD_DIRECTORY into a scratch prefix, then
#          the prefix is moved out of the build tree and checked there.
# archive: packs the release archive (<build>/release_archive.cmake) into
#          SCRATCH, checks its name (vestan-orlune-VERSION-linux-ARCH.tar.gz,
#          ARCH read from the installed program), its SHA-256 file and that
#          everything sits in one folder named like it, unpacks it outside the
#          build tree and checks the unpacked tree.
#
# The check of a tree: exactly the expected files (nothing of the tests); no
# absolute RPATH or RUNPATH in any installed program or library; `movara
# --version` and each plug-in's version record say VERSION; and the installed
# `movara demo`, started with no --plugins and no LD_LIBRARY_PATH from a
# folder outside the build tree, succeeds with the stand-in library and both
# plug-ins loaded from the tree itself (the dynamic loader's own record,
# LD_DEBUG=files, says from where).
#
# The layout comes from the environment: INSTALL_BINDIR, INSTALL_LIBDIR,
# INSTALL_PLUGINDIR, INSTALL_DOCDIR, INSTALL_DATADIR.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
version=$3
scratch=$4

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

outside=$(mktemp -d "${TMPDIR:-/tmp}/linux_release_check.XXXXXX")
trap 'rm -rf "$outside"' EXIT
rm -rf "$scratch"
mkdir -p "$scratch"

tree_check() {
  local tree=$1
  local expected actual
  expected=$(printf '%s\n' "$INSTALL_BINDIR/movara" "$INSTALL_LIBDIR/libmovara_host.so" \
               "$INSTALL_PLUGINDIR/vestan.so" "$INSTALL_PLUGINDIR/orlune.so" \
               "$INSTALL_DOCDIR/README.md" "$INSTALL_DOCDIR/LICENSE" \
               "$INSTALL_DATADIR/animation.schema.json" | sort)
  actual=$(cd "$tree" && find . ! -type d | sed 's|^\./||' | sort)
  if [ "$actual" != "$expected" ]; then
    fail "the tree holds
$actual
expected
$expected"
  fi

  local file paths
  for file in "$INSTALL_BINDIR/movara" "$INSTALL_LIBDIR/libmovara_host.so" \
              "$INSTALL_PLUGINDIR/vestan.so" "$INSTALL_PLUGINDIR/orlune.so"; do
    paths=$(readelf -d "$tree/$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' '\n')
    while IFS= read -r path; do
      case $path in
        '' | '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "$file searches $path for libraries: the tree depends on where it was built" ;;
      esac
    done <<<"$paths"
  done

  local program_version record
  program_version=$(cd "$outside" && env -u LD_LIBRARY_PATH "$tree/$INSTALL_BINDIR/movara" --version)
  [ "$program_version" = "movara $version" ] || fail "movara --version says '$program_version', expected 'movara $version'"
  for file in vestan.so orlune.so; do
    record=$(readelf -p .plugin_version "$tree/$INSTALL_PLUGINDIR/$file" | sed -n 's/.*FileVersion=//p')
    [ "$record" = "$version.0" ] || fail "$file has FileVersion '$record' in its version record, expected '$version.0'"
  done

  local run=$outside/run
  mkdir -p "$run"
  if ! (cd "$run" && env -u LD_LIBRARY_PATH LD_DEBUG=files LD_DEBUG_OUTPUT="$run/loader" \
          "$tree/$INSTALL_BINDIR/movara" demo "$run/demo" >"$run/demo.log" 2>&1); then
    cat "$run/demo.log" >&2
    fail "the installed movara demo failed"
  fi
  grep -q "^demo succeeded" "$run/demo.log" || fail "the installed movara demo did not say it succeeded"
  local real_tree loaded name
  real_tree=$(realpath "$tree")
  for name in libmovara_host.so vestan.so orlune.so; do
    loaded=$(cat "$run"/loader.* | sed -n "s|.*calling init: \(.*/$name\)\$|\1|p" | sort -u)
    [ -n "$loaded" ] || fail "the loader never initialised $name"
    while IFS= read -r path; do
      case $(realpath "$path") in
        "$real_tree"/*) ;;
        *) fail "$name was loaded from $path, outside the tree $tree" ;;
      esac
    done <<<"$loaded"
  done
}

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" ||
      { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
    mv "$scratch/prefix" "$outside/moved_prefix"
    tree_check "$outside/moved_prefix"
    ;;
  archive)
    cmake -DOUTPUT_DIRECTORY="$scratch" -P "$build/release_archive.cmake" >"$outside/pack.log" ||
      { cat "$outside/pack.log" >&2; fail "packing the release archive failed"; }
    case $(readelf -h "$build/movara" | sed -n 's/^ *Machine: *//p') in
      *X86-64) arch=x86_64 ;;
      *80386) arch=i686 ;;
      *) arch=unknown ;;
    esac
    name=vestan-orlune-$version-linux-$arch
    archives=$(cd "$scratch" && ls)
    [ "$archives" = "$(printf '%s\n' "$name.tar.gz" "$name.tar.gz.sha256")" ] ||
      fail "packing left
$archives
expected $name.tar.gz and $name.tar.gz.sha256"
    (cd "$scratch" && sha256sum --check --strict --quiet "$name.tar.gz.sha256") ||
      fail "$name.tar.gz does not match its SHA-256 file"
    if tar -tzf "$scratch/$name.tar.gz" | grep -v "^$name/"; then
      fail "the entries above of $name.tar.gz lie outside the folder $name/"
    fi
    tar -xzf "$scratch/$name.tar.gz" -C "$outside"
    tree_check "$outside/$name"
    ;;
  *)
    fail "unknown mode $mode (install or archive)"
    ;;
esac
echo "$mode check passed"
