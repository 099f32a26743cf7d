// The push functions the module exports for its dialogs' buttons, called with (driver, control window).
#include <windows.h>

#include "api/kelapi.h"
#include "base/winkit.h"
#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"

// Every setting to its default, except the choice of the old dependency rules, which the user keeps.
extern "C" std::int32_t KEL_CALLBACK SDKDefaultFunc(KelWord pDriver, KelWord) {
    auto* pDriverObject = reinterpret_cast<SDKDriverBaseC*>(pDriver);
    if (!pDriverObject) return KEL_ERR_BADPARAM;
    return static_cast<std::int32_t>(KelBarrier("SDKDefaultFunc", [&]() -> KelResult {
        {
            SDKTagBaseC* pKept = pDriverObject->FindTagByName("UseOldAffects");
            if (pKept) pKept->PushValues();
            KelScopeExit popKept([&] {
                if (pKept) pKept->PopValues();
            });
            pDriverObject->TagSetDefault(0);
        }
        pDriverObject->RefreshControls(1);
        return 0;
    }));
}

// Colour picking in the driver's preview.
extern "C" std::int32_t KEL_CALLBACK StaticSelectColorBegin(KelWord pDriver, KelWord hWnd) {
    auto* pDriverObject = reinterpret_cast<SDKDriverBaseC*>(pDriver);
    if (!pDriverObject) return KEL_ERR_BADPARAM;
    return static_cast<std::int32_t>(KelBarrier("_StaticSelectColorBegin@8", [&]() -> KelResult {
        pDriverObject->SelectColorBegin(pDriverObject, reinterpret_cast<HWND>(hWnd));
        return 0;
    }));
}
