#!/bin/bash
# Everything a fresh machine needs: packages, both builds, and the Wine prefix the tests run in.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="${KEL_JOBS:-$(nproc)}"

PACKAGES=(wine wine64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest cmake ninja-build)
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

for arch in win64 win32; do
    if [ ! -f "$BUILD/$arch/build.ninja" ]; then
        cmake -S "$ROOT" -B "$BUILD/$arch" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake"
    fi
    cmake --build "$BUILD/$arch" -j "$JOBS"
done

export WINEPREFIX="$BUILD/win64/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/.kel-ready" ]; then
    echo "setup: making the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    $WINE wineboot -i >/dev/null 2>&1 || true
    # Headless windows and dialogs: the null graphics driver.
    $WINE reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.kel-ready"
fi
# The scan engine's registry value points at this build's engine folder, on every run.
$WINE "$BUILD/win64/bin/zenthost.exe" setup >/dev/null
# The imaging engine stand-in's classes, registered as an engine's installer registers them (HKLM, 64-bit).
$WINE regsvr32 /s "Z:$BUILD/win64/bin/ipengine.dll"
# Wine's own wnaspi32.dll would win even over a full path; the tests load the stand-in beside the module.
$WINE reg add 'HKCU\Software\Wine\DllOverrides' /v wnaspi32 /t REG_SZ /d native,builtin /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
