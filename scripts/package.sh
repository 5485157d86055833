#!/usr/bin/env bash
# Builds the Debian package of the program:
#   bash scripts/package.sh [BUILD_DIR]
# Configures BUILD_DIR (default ./build) when it has no build yet, builds the
# program, and has CPack write norvik-backup_<version>_<arch>.deb into
# BUILD_DIR. The package's path is the last line printed.
# Needs dpkg-shlibdeps (dpkg-dev) and file, which scripts/setup-deps.sh installs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

for tool in dpkg-shlibdeps file cpack; do
  command -v "$tool" >/dev/null || {
    echo "package: $tool is missing; run scripts/setup-deps.sh" >&2
    exit 1
  }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target norvik_backup norvik_package_docs

# Reads one variable of the generated CPack configuration.
cpack_var() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake"; }
name=$(cpack_var CPACK_PACKAGE_NAME)
version=$(cpack_var CPACK_PACKAGE_VERSION)
deb=$build/${name}_${version}_$(dpkg --print-architecture).deb
rm -f -- "$deb"

(cd "$build" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build")
[ -f "$deb" ] || { echo "package: CPack wrote no $deb" >&2; exit 1; }
echo "$deb"
