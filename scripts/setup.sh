#!/bin/bash
# Everything a fresh machine needs: packages, the builds and the Wine prefixes.
#   setup.sh          both architectures whole, zenthost's prefix and the tests' prefix (the test command, CI)
#   setup.sh --main   only what the main job runs: win64's host, module and stand-ins, and zenthost's prefix
# KEL_JOBS limits the build's parallel jobs (default: every core).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="${KEL_JOBS:-$(nproc)}"
MAIN_ONLY=0
[ "${1:-}" = "--main" ] && MAIN_ONLY=1

PACKAGES=(wine wine64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest cmake ninja-build)
[ $MAIN_ONLY -eq 1 ] && PACKAGES=(wine wine64 g++-mingw-w64-x86-64-posix googletest cmake ninja-build)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

ARCHS=(win64 win32)
[ $MAIN_ONLY -eq 1 ] && ARCHS=(win64)
for arch in "${ARCHS[@]}"; do
    if [ ! -f "$BUILD/$arch/build.ninja" ]; then
        cmake -S "$ROOT" -B "$BUILD/$arch" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake"
    fi
    if [ $MAIN_ONLY -eq 1 ]; then
        cmake --build "$BUILD/$arch" -j "$JOBS" --target mainjob
    else
        cmake --build "$BUILD/$arch" -j "$JOBS"
    fi
done

# zenthost's prefix, and the one every test program's own prefix is copied from.
"$ROOT/scripts/prefix.sh" "$BUILD/win64/wineprefix" "$BUILD/win64"
[ $MAIN_ONLY -eq 1 ] || "$ROOT/scripts/prefix.sh" "$BUILD/win64/testprefix" "$BUILD/win64"
