#!/usr/bin/env bash
# place_relay.sh: puts the test relay where the Windows program trusts a browser: a folder of the
# user's own, writable by no one else, on the wine prefix's C: drive. The build folder will not do
# wherever the checkout sits under a folder others may write (/tmp): Windows knows no sticky bit.
# Usage: place_relay.sh WINE_PREFIX RELAY_EXE FOLDER_ON_C
set -euo pipefail
prefix=$1 relay=$2 folder=$3
if [ ! -f "$prefix/system.reg" ]; then
  # A prefix made here, its server given no pipe of ours (it would hold the test's output open).
  WINEPREFIX=$prefix WINEDEBUG=-all wine wineboot -i </dev/null >/dev/null 2>&1
fi
place="$prefix/drive_c/$folder"
mkdir -p "$place"
chmod 700 "$place"
cp -f "$relay" "$place/browser-relay.exe"
echo "relay placed at C:\\$folder\\browser-relay.exe"
