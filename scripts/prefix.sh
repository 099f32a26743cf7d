#!/bin/bash
# prefix.sh PREFIX BUILD: makes the Wine prefix PREFIX ready for the programs of the build folder BUILD, once:
# the null graphics driver for headless windows, the scan engine's registry value pointing at BUILD's engine,
# the ASPI stand-in's DLL override, the imaging engine stand-in's classes and the elevation program in the
# Windows folder's kelwork. A prefix that is ready is left alone; several callers at once wait for the first one.
set -euo pipefail
PREFIX="$1"
BUILD="$2"
# The ready mark holds the version of what a prefix gets; raised when that changes, so that older prefixes are
# made again.
VERSION=2
ready() { [ "$(cat "$PREFIX/.kel-ready" 2>/dev/null)" = "$VERSION" ]; }
ready && exit 0
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
ready && exit 0
echo "prefix: making the Wine prefix $PREFIX"
export WINEPREFIX="$PREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
rm -rf "$PREFIX"
$WINE wineboot -i >/dev/null 2>&1 || true
# Headless windows and dialogs: the null graphics driver.
$WINE reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# The scan engine's registry value and the wnaspi32 override (Wine's own would win even over a full path).
$WINE "$BUILD/bin/zenthost.exe" setup >/dev/null
# The imaging engine stand-in's classes, as an engine's installer registers them (HKLM, the 64-bit view).
[ -f "$BUILD/bin/ipengine.dll" ] && $WINE regsvr32 /s "Z:$BUILD/bin/ipengine.dll"
mkdir -p "$PREFIX/drive_c/windows/kelwork"
[ -f "$BUILD/bin/kelelev.exe" ] && cp "$BUILD/bin/kelelev.exe" "$PREFIX/drive_c/windows/kelwork/"
/usr/lib/wine/wineserver -w
echo "$VERSION" >"$PREFIX/.kel-ready"
