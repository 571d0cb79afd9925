#!/usr/bin/env bash
# linux_release_check.sh install|archive BUILD_DIRECTORY VERSION SCRATCH
#
# install: `cmake --install` of BUILD_DIRECTORY into a scratch prefix, then
#          the prefix is moved out of the build tree and checked there.
# archive: packs the release archive (<build>/release_archive.cmake) into
#          SCRATCH, checks its name (vestan-orlune-VERSION-linux-ARCH.tar.gz,
#          ARCH read from the installed program), its SHA-256 file and that
#          everything sits in one folder named like it, unpacks it outside the
#          build tree and checks the unpacked tree; the same for the debug
#          archive (NAME-debug.tar.gz: a NAME.debug file for each program and
#          library, which the stripped one links to). The archive's tree is
#          also: stripped (no .debug_ or .symtab sections); free of the
#          source and build folders' absolute paths; topped by a README.md
#          whose stated glibc and GLIBCXX versions are at least the newest
#          symbol versions the binaries ask for, and which names every shared
#          library they need (but the tree's own).
#
# The check of a tree: exactly the expected files (nothing of the tests); no
# absolute RPATH or RUNPATH in any installed program or library; `movara
# --version` and each plug-in's version record say VERSION; and the installed
# `movara demo`, started with no --plugins and no LD_LIBRARY_PATH from a
# folder outside the build tree, succeeds with the stand-in library and both
# plug-ins loaded from the tree itself (the dynamic loader's own record,
# LD_DEBUG=files, says from where).
#
# Both trees carry bash completion, which completes verbs and a verb's
# options from the installed program, and (where the build made one) the
# manual page, with a section for every verb.
#
# The layout comes from the environment: INSTALL_BINDIR, INSTALL_LIBDIR,
# INSTALL_PLUGINDIR, INSTALL_DOCDIR, INSTALL_DATADIR, INSTALL_MANDIR,
# INSTALL_COMPLETIONDIR.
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

binaries="$INSTALL_BINDIR/movara $INSTALL_LIBDIR/libmovara_host.so $INSTALL_PLUGINDIR/vestan.so $INSTALL_PLUGINDIR/orlune.so"
source_directory=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")

# What a user gets in the archive beyond the installed tree.
shipped_check() {
  local tree=$1
  local file sections link
  for file in $binaries; do
    sections=$(readelf -S -W "$tree/$file" | grep -o '\.debug_[a-z_]*\|\.symtab' | sort -u | tr '\n' ' ' || true)
    [ -z "$sections" ] || fail "$file is not stripped: it holds $sections"
    # Read whole before matching: `readelf | grep -q` under pipefail fails
    # whenever grep stops before readelf has written its last block.
    link=$(readelf -p .gnu_debuglink "$tree/$file" 2>/dev/null || true)
    grep -qF "$(basename "$file").debug" <<<"$link" ||
      fail "$file does not link to $(basename "$file").debug"
  done
  # A sanitizer build (never a release) keeps absolute source paths in its
  # instrumentation's source locations, which the compiler's path mapping does
  # not reach; its tree is checked for everything but those paths.
  local folder dynamic sanitized=""
  for file in $binaries; do
    dynamic=$(readelf -d "$tree/$file")
    if grep -qE 'NEEDED.*\[lib(a|ub|l|t)san\.so' <<<"$dynamic"; then
      sanitized=$file
    fi
  done
  if [ -n "$sanitized" ]; then
    echo "$sanitized is a sanitizer build: its source paths are not checked"
  else
    for folder in "$source_directory" "$build"; do
      if grep -rlaF "$folder" "$tree" >/dev/null; then
        fail "$(grep -rlaF "$folder" "$tree" | head -3 | tr '\n' ' ')carry the build's folder $folder"
      fi
    done
  fi
  [ -f "$tree/README.md" ] || fail "no README.md at the top of the archive"
  local stated_glibc stated_glibcxx asked
  stated_glibc=$(grep -o 'glibc [0-9.]*[0-9]' "$tree/README.md" | head -1 | cut -d' ' -f2)
  stated_glibcxx=$(grep -o 'GLIBCXX [0-9.]*[0-9]' "$tree/README.md" | head -1 | cut -d' ' -f2)
  [ -n "$stated_glibc" ] && [ -n "$stated_glibcxx" ] || fail "README.md states no glibc or GLIBCXX version"
  for file in $binaries; do
    for kind in GLIBC GLIBCXX; do
      asked=$(objdump -T "$tree/$file" | grep -o "${kind}_[0-9.]*[0-9]" | sed "s/^${kind}_//" | sort -V | tail -1 || true)
      [ -n "$asked" ] || continue
      local stated=$stated_glibc
      [ "$kind" = GLIBCXX ] && stated=$stated_glibcxx
      [ "$(printf '%s\n%s\n' "$asked" "$stated" | sort -V | tail -1)" = "$stated" ] ||
        fail "$file asks for ${kind}_$asked; README.md states $kind $stated"
    done
    for library in $(readelf -d "$tree/$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ "$library" = libmovara_host.so ] && continue
      # A sanitizer build's runtime comes with that build, never with a release.
      case $library in libasan.so* | libubsan.so* | liblsan.so* | libtsan.so*) continue ;; esac
      grep -qF "$library" "$tree/README.md" || fail "$file needs $library, which README.md does not name"
    done
  done
}

debug_check() {
  local tree=$1
  local file headers
  for file in $binaries; do
    [ -f "$tree/$file.debug" ] || fail "the debug archive has no $file.debug"
    headers=$(readelf -S -W "$tree/$file.debug")
    grep -q '\.debug_info' <<<"$headers" || fail "$file.debug holds no debug information"
  done
}

tree_check() {
  local tree=$1
  local top=${2:-}
  local manual=""
  [ -f "$build/movara.1" ] && manual="$INSTALL_MANDIR/man1/movara.1"
  local expected actual
  expected=$(printf '%s\n' "$INSTALL_BINDIR/movara" "$INSTALL_LIBDIR/libmovara_host.so" \
               "$INSTALL_PLUGINDIR/vestan.so" "$INSTALL_PLUGINDIR/orlune.so" \
               "$INSTALL_DOCDIR/README.md" "$INSTALL_DOCDIR/LICENSE" "$INSTALL_DOCDIR/docs/demo_walk.png" \
               "$INSTALL_DOCDIR/docs/DEVELOPING.md" \
               "$INSTALL_DATADIR/animation.schema.json" "$INSTALL_COMPLETIONDIR/movara" $manual $top | sort)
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

  local completed
  completed=$(cd "$outside" && env -u LD_LIBRARY_PATH bash -c '
    source "$1"
    COMP_WORDS=("$2" con); COMP_CWORD=1; _movara; printf "%s " "${COMPREPLY[@]}"
    COMP_WORDS=("$2" convert --ra); COMP_CWORD=2; _movara; printf "%s " "${COMPREPLY[@]}"' \
    completion "$tree/$INSTALL_COMPLETIONDIR/movara" "$tree/$INSTALL_BINDIR/movara")
  [ "$completed" = "convert --rate " ] || fail "bash completion of 'movara con' and 'movara convert --ra' gave '$completed'"
  if [ -n "$manual" ]; then
    grep -q '^\.SH "VERB CONVERT"' "$tree/$manual" || fail "the manual page has no section for convert"
  fi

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
    [ "$archives" = "$(printf '%s\n' "$name-debug.tar.gz" "$name-debug.tar.gz.sha256" "$name.tar.gz" "$name.tar.gz.sha256")" ] ||
      fail "packing left
$archives
expected $name.tar.gz, $name-debug.tar.gz and their .sha256 files"
    for archive in "$name" "$name-debug"; do
      (cd "$scratch" && sha256sum --check --strict --quiet "$archive.tar.gz.sha256") ||
        fail "$archive.tar.gz does not match its SHA-256 file"
      if tar -tzf "$scratch/$archive.tar.gz" | grep -v "^$archive/"; then
        fail "the entries above of $archive.tar.gz lie outside the folder $archive/"
      fi
      tar -xzf "$scratch/$archive.tar.gz" -C "$outside"
    done
    shipped_check "$outside/$name"
    debug_check "$outside/$name-debug"
    tree_check "$outside/$name" README.md
    ;;
  *)
    fail "unknown mode $mode (install or archive)"
    ;;
esac
echo "$mode check passed"
