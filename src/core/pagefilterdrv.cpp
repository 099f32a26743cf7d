// The driver's side of the page filtering: what the loops reach through KelPageFilterDriverI and the slots
// that forward to the loops.
#include "base/sdkprint.h"
#include "core/sdkdrvbase.h"
#include "imaging/imagingdefs.h"
#include "imaging/pagefilter.h"
#include "tags/sdktags.h"

// The queues form a chain: the output of Main is the input of Additional, whose output is the
// input of Post. A queue changed in one case must be changed in its neighbour too, or pages stop
// between the loops.
KelFilterQueues SDKDriverBaseC::FilterQueues(KelFilterThread which) {
    switch (which) {
    case KelFilterThread::Main:
        return {m_Scan.GetFilterInput(), m_Scan.GetFilterOutput()};
    case KelFilterThread::Additional:
        return {m_Scan.GetFilterOutput(), &m_Scan.GetAdditionalOutputQueue()};
    case KelFilterThread::Post:
        return {&m_Scan.GetAdditionalOutputQueue(), &m_Scan.GetPostFilterOutputQueue()};
    }
    return {};
}

// lAbsent stands for a missing tag only; a tag that holds 0 gives 0.
std::int32_t SDKDriverBaseC::FilterTagLong(const char* pszName, std::int32_t lAbsent) {
    SDKTagBaseC* pTag = FindTagByName(pszName);
    return pTag ? pTag->GetLong(0) : lAbsent;
}

std::int32_t SDKDriverBaseC::FilterTagLong(std::uint16_t wTag, std::int32_t lAbsent) {
    SDKTagBaseC* pTag = FindTagById(wTag);
    return pTag ? pTag->GetLong(0) : lAbsent;
}

// A null text, from the tag or from pszAbsent, becomes "". The result is a copy, so later changes
// to the tag do not reach it.
std::string SDKDriverBaseC::FilterTagText(const char* pszName, const char* pszAbsent) {
    SDKTagBaseC* pTag = FindTagByName(pszName);
    const char* pszText = pTag ? pTag->GetAscii() : pszAbsent;
    return pszText ? pszText : "";
}

std::string SDKDriverBaseC::FilterTagText(std::uint16_t wTag, const char* pszAbsent) {
    SDKTagBaseC* pTag = FindTagById(wTag);
    const char* pszText = pTag ? pTag->GetAscii() : pszAbsent;
    return pszText ? pszText : "";
}

SDKTagBaseC* SDKDriverBaseC::BarcodeTypeTag() { return FindTagById(keltag::BarcodeType); }

// ---- Slots that forward to the page-filtering loops ----

std::int32_t SDKDriverBaseC::FromKelm(KelWord lParam1, KelWord lParam2) {
    // lParam2 carries the address of a queue, and lParam1 is cut to 32 bits.
    return imaging::FromKelm(static_cast<std::uint32_t>(lParam1), reinterpret_cast<SDKQueueC*>(lParam2));
}
// The thread argument is not used, because the loop gets the driver itself.
void SDKDriverBaseC::RunFilterThread(void*) { imaging::RunFilterThread(*this); }
void SDKDriverBaseC::CustomFilterPages() { imaging::CustomFilterPages(*this); }
void SDKDriverBaseC::PostFilterPages() { imaging::PostFilterPages(*this); }
