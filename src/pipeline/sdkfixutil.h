// Helpers the fix-up stages share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "pipeline/sdkfixup.h"
#include "pipeline/sdkmsg.h"

namespace fixup {

const SDKMsgTagLongC* LongTag(const SDKMsgC& msg);
bool IsLongTag(const SDKMsgC& msg, std::uint16_t wTag);
bool IsBatchSeparator(const SDKMsgC& msg);
// An error other than the batch separator, or the scan's end: stages drop what they hold.
bool EndsScan(const SDKMsgC& msg);
SDKMsgC* NewLong(std::uint16_t wTag, std::int32_t lValue);
// Logs why and throws -4433.
[[noreturn]] void Fail(const char* pszWhy);

// Gathers the bytes of a data message into lines of lLineBytes, across messages, and hands each
// whole line to onLine; lFill keeps how much of the current line has come.
template <class OnLine>
void CollectLines(const SDKMsgDataBaseC& data, std::vector<std::uint8_t>& line, std::int32_t lLineBytes,
                  std::int32_t& lFill, OnLine onLine) {
    const std::uint8_t* p = data.GetBuffer();
    std::int32_t cb = data.GetByteCount();
    while (cb > 0) {
        const std::int32_t n = std::min(cb, lLineBytes - lFill);
        std::memcpy(line.data() + lFill, p, static_cast<std::size_t>(n));
        lFill += n;
        p += n;
        cb -= n;
        if (lFill == lLineBytes) {
            lFill = 0;
            onLine();
        }
    }
}

// A stage's GetBuffer: hands out what the stage holds, else pulls from the stage below and fixes that.
template <class Pull, class FixMsg> SDKMsgC* PopOrFix(SDKMsgListC& out, Pull pull, FixMsg fix) {
    for (;;) {
        if (SDKMsgC* p = out.Pop()) return p;
        SDKMsgC* pMsg = pull();
        if (!pMsg) return nullptr;
        fix(SDKMsgPtr(pMsg));
    }
}

} // namespace fixup
