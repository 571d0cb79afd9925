#!/bin/sh
# man_page.sh MOVARA OUT
#
# Writes the manual page movara(1) to OUT from the program's own help, with
# Debian's help2man: the program's help, then a section for each verb that
# `movara --help` lists, holding `movara VERB --help`. Made from the help,
# the page cannot drift from the program.
set -eu
program=$1
out=$2
include=$out.include
trap 'rm -f "$include" "$out.part"' EXIT
: >"$include"
verbs=$("$program" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')
for verb in $verbs; do
  {
    printf '[VERB %s]\n.nf\n' "$(echo "$verb" | tr '[:lower:]' '[:upper:]')"
    # help2man reads lines starting with a dot as requests: escape them.
    "$program" "$verb" --help | sed 's/^\./\\\&./'
    printf '.fi\n'
  } >>"$include"
done
cat >>"$include" <<'TEXT'
[SEE ALSO]
The user guide: README.md in share/doc/vestan-orlune (or the project's repository).
TEXT
help2man --no-info --no-discard-stderr --name "convert, retarget and preview character motion; run Movara's SEQ plug-ins" \
  --section 1 --include "$include" --output "$out.part" "$program"
mv "$out.part" "$out"
