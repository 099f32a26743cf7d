// Driver operations that do nothing, or answer a neutral value, until an area that is not built yet or
// a model gives them a body: callers go on without them.
#include "core/sdkdrvbase.h"

// ---- dialogs and panels ----
void SDKDriverBaseC::ResetPanelFlag() {}
void SDKDriverBaseC::PanelLayoutBegin(HWND) {}
void SDKDriverBaseC::PanelLayoutItem(HWND, HWND) {}
void SDKDriverBaseC::PanelLayoutEnd(HWND) {}
void SDKDriverBaseC::SetUpControls(HWND) {}
void SDKDriverBaseC::PanelFrameCreate(HWND) {}
void SDKDriverBaseC::PanelFrameSize(HWND) {}
void SDKDriverBaseC::PanelFramePaint(HWND) {}
void SDKDriverBaseC::PanelNotice(int) {}
void SDKDriverBaseC::PanelFrameDestroy(HWND) {}
bool SDKDriverBaseC::ProbeTemplate(const char*) { return false; }

// ---- network configuration ----

// ---- driver life ----
bool SDKDriverBaseC::AcceptDevice(const char*) { return true; }

// ---- scan pipeline ----
void SDKDriverBaseC::EndOfScanReset() {}

// ---- gamma, dither, counters, endorser ----
void SDKDriverBaseC::ReapplyGammaList() {}
const char* SDKDriverBaseC::GetGammaKeyName(int) { return ""; }
