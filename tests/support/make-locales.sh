#!/bin/sh
# Compiles the locales the tests switch to into DIR, never into the system.
set -eu
dir=$1
mkdir -p "$dir"
for name in en_GB fa_IR de_DE; do
  [ -d "$dir/$name.UTF-8" ] || localedef -i "$name" -f UTF-8 "$dir/$name.UTF-8"
done
