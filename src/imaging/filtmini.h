// The module bridge: the last driver of an image-manager or engine module chain, which turns the chain's
// driver messages into pipeline messages on the queue it was started with.
#pragma once

#include "api/kelapi.h"
#include "pipeline/sdkqueue.h"

// The bridge's open parameter: a word of its own and the queue its messages go to. It must outlive the chain.
struct FiltMiniStart {
    KelWord dwWord = 0;
    SDKQueueC* pQueue = nullptr;
};

// The bridge's entry, in the interface's form. Until a start record came (1312) it makes no message; one
// chain at a time is served.
KelResult KEL_CALLBACK FiltMiniCallback(KelWord hInstance, std::uint32_t dwMessage, KelWord lParam1,
                                        KelWord lParam2);
