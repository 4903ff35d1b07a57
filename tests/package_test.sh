#!/usr/bin/env bash
# package_test.sh: ./package.sh as a user runs it on a fresh clone: the checkout's files copied into a
# folder whose name has a blank and Chinese in it, no build folder there, then the packages made.
# Usage: package_test.sh SOURCE_DIR OUT_DIR [WINDOWS_DEPS_DIR]
# With WINDOWS_DEPS_DIR (a Windows build's deps/, libraries that take minutes to build) the Windows
# zip is made too. Leaves OUT_DIR/源码 副本/packages for the tests that install and unpack them.
set -euo pipefail
src=$1 out=$2 windows_deps=${3:-}
copy="$out/源码 副本"
rm -rf "$out"
mkdir -p "$copy"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What a clone holds: the tracked files, and new ones not ignored, as they are in the work tree.
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [ -e "$src/$file" ] || continue  # deleted, not yet committed
      mkdir -p "$copy/$(dirname "$file")"
      cp -a "$src/$file" "$copy/$file"
    done
else
  tar -C "$src" --exclude='./build*' --exclude=./packages --exclude=./demo-downloads -cf - . | tar -C "$copy" -xf -
fi
windows=0
if [ -n "$windows_deps" ] && [ -f "$windows_deps/curl.done" ]; then
  windows=1
  mkdir -p "$copy/build-windows"
  cp -a "$windows_deps" "$copy/build-windows/deps"
fi
cd "$copy"
# Relative paths for ccache, so the test build's objects serve this copy's build.
export CCACHE_BASEDIR="$copy"
COURSEDL_WINDOWS=$windows ./package.sh
version=$(sed -n 's/^project(coursedl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expected=("packages/coursedl_${version}_amd64.deb")
[ "$windows" = 1 ] && expected+=("packages/coursedl-${version}-windows-x64.zip")
status=0
for file in "${expected[@]}"; do
  if [ -s "$file" ]; then echo "made: $file"; else echo "FAILED: package.sh made no $file"; status=1; fi
done
exit "$status"
