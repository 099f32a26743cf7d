#!/bin/bash
# Fills pictures/ with the driver's dialogs in each state of zenthost's picture scenarios, taken headless
# under Wine's null graphics driver in the build's own prefix. With --x11 they are taken once more under
# Xvfb with the normal graphics driver into pictures/x11/, a cross-check outside CI (xvfb-run is needed; the
# caption is lost there in a window-DC blit).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/win64"
OUT="$ROOT/pictures"
X11=0
for arg in "$@"; do
    case "$arg" in
    --x11) X11=1 ;;
    *) echo "usage: scripts/pictures.sh [--x11]" >&2; exit 2 ;;
    esac
done
[ -x "$BUILD/wine-run.sh" ] || { echo "pictures: build first (scripts/setup.sh)" >&2; exit 1; }
mkdir -p "$OUT"
winepath() { WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all /usr/lib/wine/wine64 winepath -w "$1" 2>/dev/null; }
"$BUILD/wine-run.sh" "$BUILD/bin/zenthost.exe" pictures "$(winepath "$OUT")"
# The gamma editor needs a catalogue with its settings and a sheet's panels need templates of their own,
# both of which this model lacks: their pictures come from the user-interface tests' fake driver.
KEL_PICTURE_DIR="$(winepath "$OUT")" "$BUILD/wine-run.sh" "$BUILD/bin/ui_tests.exe" \
    --gtest_filter='GammaTest.PicturesOfTheCurveEditor:GammaTest.TheHistogramDrawsItsGridAndBarsOverTheBackdrop'\
':PanelSheetTest.ALeftPanel*:PanelSheetTest.TwoTopPanels*:PreviewSubWindowTest.ADragged*' \
    --gtest_brief=1 >/dev/null
if [ "$X11" = 1 ]; then
    command -v xvfb-run >/dev/null || { echo "pictures: --x11 needs xvfb-run" >&2; exit 1; }
    PREFIX="$BUILD/wineprefix-x11"
    [ -d "$PREFIX" ] || cp -a "$BUILD/wineprefix" "$PREFIX"
    export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11 /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    mkdir -p "$OUT/x11"
    xvfb-run -a /usr/lib/wine/wine64 "$BUILD/bin/zenthost.exe" pictures "$(WINEPREFIX="$PREFIX" /usr/lib/wine/wine64 winepath -w "$OUT/x11")"
fi
