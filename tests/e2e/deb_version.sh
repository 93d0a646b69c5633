#!/bin/bash
# deb_version.sh CHANGELOG VERSION
#
# The Debian package's version, from the newest entry of debian/changelog, is
# the project's (project() in CMakeLists.txt), which the program's version
# record, the AppStream file and the Windows installer carry.
set -euo pipefail
changelog=$1
version=$2
packaged=$(dpkg-parsechangelog -l "$changelog" -S Version)
[ "$packaged" = "$version" ] ||
  { echo "FAIL: debian/changelog's newest entry is $packaged, the project's version $version" >&2; exit 1; }
echo "ok ($version)"
