#!/bin/sh
# Compiles the locales the tests switch to into DIR, never into the system.
# Each is compiled beside its place and moved there whole, so that a run cut
# short leaves nothing that a later run would take for a compiled locale.
set -eu
dir=$1
mkdir -p "$dir"
for name in en_GB fa_IR de_DE; do
  out=$dir/$name.UTF-8
  [ ! -d "$out" ] || continue
  rm -rf "$out.partial"
  localedef -i "$name" -f UTF-8 "$out.partial"
  mv "$out.partial" "$out"
done
