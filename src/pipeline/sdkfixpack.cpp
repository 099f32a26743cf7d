// Fix-up stages 5 to 7: line packing, mirroring and cropping, 8-to-4-bit grey.
#include <algorithm>
#include <cstring>

#include "base/sdkprint.h"
#include "pipeline/sdkfixup.h"
#include "pipeline/sdkfixutil.h"

using namespace fixup;

namespace {

// Capacity of one output message. It also bounds the longest line that stages 5 and 6 accept,
// because they do not split an output line between messages.
constexpr std::int32_t kLineMessageBytes = SDKMsgData65536C::kCapacity;

// The byte count starts at 0 because callers use it as the fill position. The caller owns the
// message until it is queued or deleted.
SDKMsgDataBaseC* NewLineMessage() {
    auto* p = new SDKMsgData65536C(0);
    p->SetByteCount(0);
    return p;
}

// Emits pOutput with its filled bytes, or deletes it when it holds none.
void EmitOrDelete(SDKMsgListC& out, SDKMsgDataBaseC*& pOutput) {
    if (!pOutput) return;
    if (pOutput->GetByteCount() > 0)
        out.Push(pOutput);
    else
        delete pOutput;
    // The list now owns the message, or it is gone. A stale pointer here would be deleted again by
    // DropPartial or a destructor.
    pOutput = nullptr;
}

// Reads iBits bits starting at bit llBit, where bit 0 is the top bit of p[0]. With p[0] = 0xA7,
// four bits from bit 4 give 7.
std::uint32_t ReadBits(const std::uint8_t* p, std::int64_t llBit, int iBits) {
    std::uint32_t v = 0;
    for (int i = 0; i < iBits; ++i, ++llBit)
        v = (v << 1) | ((p[llBit >> 3] >> (7 - (llBit & 7))) & 1u);
    return v;
}

// The counterpart of ReadBits, with the same bit order. It only sets bits and clears none, so the
// target must be zeroed first. Writing 0xB as four bits at bit 4 turns a zero byte into 0x0B.
void WriteBits(std::uint8_t* p, std::int64_t llBit, int iBits, std::uint32_t v) {
    for (int i = iBits - 1; i >= 0; --i, ++llBit)
        if ((v >> i) & 1u) p[llBit >> 3] |= static_cast<std::uint8_t>(0x80u >> (llBit & 7));
}

} // namespace

// ---- 5. SDKFixPackQueueC
// ------------------------------------------------------------------------------------------

SDKMsgC* SDKFixPackQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                     std::uint32_t dwLogMask) {
    // The base call is qualified to reach the stage below; an unqualified GetBuffer would call
    // this method again.
    return PopOrFix(
        m_Out, [&] { return SDKFixPhotometricQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Fix(std::move(msg)); });
}

SDKFixPackQueueC::~SDKFixPackQueueC() { delete m_pOutput; }

// Forgets the unfinished output message and the position within the input line. Messages already
// in m_Out stay queued.
void SDKFixPackQueueC::DropPartial() {
    delete m_pOutput;
    m_pOutput = nullptr;
    m_lLinePos = 0;
}

// Picks the mode for the page from the tags seen so far. Each early return before a mode is set
// leaves the data passing unchanged.
void SDKFixPackQueueC::StartPage() {
    m_Mode = Mode::Pass;
    if (m_Image.lCompression != FIX_COMPRESSION_NONE) return;
    const std::int64_t llWidth = m_Image.lWidth;
    const std::int64_t llBits = m_Image.lBitsPerSample;
    if (m_Image.lSamplesPerPixel == 3 && m_Image.lPlanar == FIX_PLANAR_LINES) {
        // Computed in 64 bits so that a large width cannot overflow before the check. Only the end
        // of the packed line is padded to a byte: 5 pixels of 4 bits give 60 bits, so 8 bytes.
        const std::int64_t llOut = (llWidth * llBits * 3 + 7) / 8;
        if (llWidth < 1 || llBits < 1 || llOut > kLineMessageBytes)
            Fail("SDKFixPackQueueC - line does not fit an output message");
        // Queued ahead of the first packed line, so that readers learn the new layout before the
        // data.
        m_Out.Push(NewLong(keltag::PlanarConfiguration, 1));
        m_Mode = Mode::Interleave;
        m_lLineBytes = static_cast<std::int32_t>(llOut);
        // On input each plane line is rounded up to whole bytes separately. The 5 pixels of 4 bits
        // take 3 bytes per plane, 9 together, against 8 bytes packed.
        m_lPaddedBytes = static_cast<std::int32_t>((llWidth * llBits + 7) / 8) * 3;
        m_Line.assign(static_cast<std::size_t>(m_lPaddedBytes), 0);
        m_lLinePos = 0;
        return;
    }
    // Line alignment 0 counts as 1: no padding.
    const std::int32_t lAlign = m_lAlignment < 1 ? 1 : m_lAlignment;
    const std::int64_t llLine = (m_Image.lSamplesPerPixel * llWidth * llBits + 7) / 8;
    // Nothing needs stripping when lines already end on the alignment. The last test keeps the
    // rounded-up length below within 32 bits.
    if (lAlign == 1 || llLine <= 0 || llLine % lAlign == 0 || llLine > 0x7FFFFFFF - lAlign) return;
    m_Mode = Mode::Unpad;
    m_lLineBytes = static_cast<std::int32_t>(llLine);
    // A 10-byte line with alignment 4 leaves a remainder of 2, so 2 bytes are added and the padded
    // length is 12.
    m_lPaddedBytes = m_lLineBytes + (lAlign - static_cast<std::int32_t>(llLine % lAlign));
    m_lLinePos = 0;
}

void SDKFixPackQueueC::EmitOutput() { EmitOrDelete(m_Out, m_pOutput); }

// Turns three plane lines, stored one after another in m_Line, into one line of pixels with their
// three samples side by side. The line position is a member, so a line may span several data
// messages.
void SDKFixPackQueueC::Interleave(const SDKMsgDataBaseC& data) {
    const int iBits = m_Image.lBitsPerSample;
    const std::int32_t lPlaneBytes = m_lPaddedBytes / 3;
    CollectLines(data, m_Line, m_lPaddedBytes, m_lLinePos, [&] {
        // A line that no longer fits goes whole into a new message. StartPage has checked that one
        // line fits an empty message.
        if (m_pOutput && m_pOutput->GetByteCount() + m_lLineBytes > kLineMessageBytes) EmitOutput();
        if (!m_pOutput) m_pOutput = NewLineMessage();
        std::uint8_t* pOut = m_pOutput->GetBuffer() + m_pOutput->GetByteCount();
        const std::uint8_t* planes[3] = {m_Line.data(), m_Line.data() + lPlaneBytes,
                                         m_Line.data() + 2 * lPlaneBytes};
        // Samples of 8 bits are whole bytes and can be copied directly. Every other depth goes
        // through the bit routines.
        if (iBits == 8) {
            for (std::int32_t x = 0; x < m_Image.lWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    *pOut++ = planes[c][x];
        } else {
            // WriteBits relies on zeroed bytes, and this also leaves the padding bits at the end
            // of the line at 0.
            std::memset(pOut, 0, static_cast<std::size_t>(m_lLineBytes));
            // The 64-bit x keeps the bit offsets from overflowing. With 4-bit samples, sample 2 of
            // pixel 1 lands at bit (1 * 3 + 2) * 4 = 20.
            for (std::int64_t x = 0; x < m_Image.lWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    WriteBits(pOut, (x * 3 + c) * iBits, iBits, ReadBits(planes[c], x * iBits, iBits));
        }
        m_pOutput->SetByteCount(m_pOutput->GetByteCount() + m_lLineBytes);
    });
}

// Removes the padding in place, moving the kept bytes towards the front. m_lLinePos survives
// between calls, so a message may end inside a line or its padding. With 10-byte lines padded to
// 12, a 24-byte message starting on a line shrinks to 20.
void SDKFixPackQueueC::Unpad(SDKMsgDataBaseC& data) {
    std::uint8_t* p = data.GetBuffer();
    const std::int32_t cb = data.GetByteCount();
    std::int32_t lKept = 0;
    for (std::int32_t i = 0; i < cb;) {
        if (m_lLinePos < m_lLineBytes) {
            const std::int32_t n = std::min(cb - i, m_lLineBytes - m_lLinePos);
            // Source and target can overlap, which memmove allows and memcpy does not. lKept never
            // passes i, so unread bytes are not overwritten.
            if (lKept != i) std::memmove(p + lKept, p + i, static_cast<std::size_t>(n));
            lKept += n;
            i += n;
            m_lLinePos += n;
        } else {
            // Within the padding only the read position advances. The next kept bytes therefore
            // close the gap.
            const std::int32_t n = std::min(cb - i, m_lPaddedBytes - m_lLinePos);
            i += n;
            m_lLinePos += n;
        }
        if (m_lLinePos == m_lPaddedBytes) m_lLinePos = 0;
    }
    // A message that held nothing but padding ends with 0 bytes and is still passed on.
    data.SetByteCount(lKept);
}

void SDKFixPackQueueC::Fix(SDKMsgPtr msg) {
    // Noted before anything else, so that StartPage works with the values of all tags that came
    // before the data.
    m_Image.Note(*msg);
    switch (msg->GetType()) {
    case SDK_MSG_WINDOW_START:
        DropPartial();
        m_bFirstDataPending = true;
        m_Mode = Mode::Pass;
        break;
    case SDK_MSG_TAG_LONG:
        // The tag is consumed here, since this stage removes the padding it describes. The value
        // holds for later pages until another tag replaces it.
        if (IsLongTag(*msg, keltag::LineAlignment)) {
            m_lAlignment = static_cast<const SDKMsgTagLongC&>(*msg).GetLong();
            return;
        }
        break;
    case SDK_MSG_DATA: {
        // The mode is chosen at the first data message rather than at the window start, because
        // tags that decide it can arrive in between.
        if (m_bFirstDataPending) {
            m_bFirstDataPending = false;
            StartPage();
        }
        auto& data = static_cast<SDKMsgDataBaseC&>(*msg);
        if (m_Mode == Mode::Interleave) {
            Interleave(data);
            // The samples now live in the output message, so the input is not queued.
            return;
        }
        if (m_Mode == Mode::Unpad) Unpad(data);
        break;
    }
    case SDK_MSG_WINDOW_DONE:
        // The last lines must be queued before the window-done message. A line still incomplete at
        // this point is not output.
        EmitOutput();
        m_Mode = Mode::Pass;
        break;
    default:
        // A scan end or a real error discards the partial output, while the message itself still
        // goes on below. A batch separator does not count as an end.
        if (EndsScan(*msg)) DropPartial();
        break;
    }
    m_Out.Push(std::move(msg));
}

// ---- 6. SDKFixMirrorQueueC
// -----------------------------------------------------------------------------------------

namespace {

// Line bytes of w pixels at the depths the mirror knows; 0 for any other depth.
std::int64_t MirrorLineBytes(std::int32_t lDepth, std::int64_t w) {
    switch (lDepth) {
    case 1:
        // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, and in the next case 5
        // pixels of 4 bits take 3.
        return (w + 7) / 8;
    case 4:
        return (w + 1) / 2;
    case 8:
        return w;
    case 24:
        return 3 * w;
    default:
        return 0;
    }
}

// Lookup tables that mirror the pixels inside one byte. For 1-bit pixels all bits are reversed, so
// 0x16 becomes 0x68; for 4-bit pixels the two halves trade places, so 0x3A becomes 0xA3.
struct ByteTables {
    std::uint8_t reversed[256];
    std::uint8_t swapped[256];
    ByteTables() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 0x80 >> b;
            reversed[i] = static_cast<std::uint8_t>(r);
            swapped[i] = static_cast<std::uint8_t>(((i & 0x0F) << 4) | (i >> 4));
        }
    }
};
const ByteTables g_Tables;

} // namespace

SDKFixMirrorQueueC::~SDKFixMirrorQueueC() { delete m_pOutput; }

SDKMsgC* SDKFixMirrorQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                       std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKFixPackQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Fix(std::move(msg)); });
}

// Resets both positions: m_lPos counts bytes written to the output message, m_lLineFill bytes
// collected for the current input line.
void SDKFixMirrorQueueC::DropPartial() {
    delete m_pOutput;
    m_pOutput = nullptr;
    m_lPos = 0;
    m_lLineFill = 0;
}

void SDKFixMirrorQueueC::StartPage() {
    m_bActive = false;
    // A crop width of 0 means no crop, and one equal to the line width changes nothing.
    const bool bCrop = m_lCropWidth != 0 && m_lCropWidth != m_Image.lWidth;
    if (m_Image.lCompression != FIX_COMPRESSION_NONE || (!m_bMirror && !bCrop)) return;
    m_lDepth = m_Image.lSamplesPerPixel * m_Image.lBitsPerSample;
    const std::int64_t llIn = MirrorLineBytes(m_lDepth, m_Image.lWidth);
    // Other depths, and crops wider than the line, pass as they are.
    if (MirrorLineBytes(m_lDepth, 1) == 0 || m_lCropWidth > m_Image.lWidth) return;
    if (m_Image.lWidth < 1 || llIn > kLineMessageBytes)
        Fail("SDKFixMirrorQueueC - line does not fit an output message");
    const std::int32_t lOutWidth = m_lCropWidth != 0 ? m_lCropWidth : m_Image.lWidth;
    if (lOutWidth < 1) Fail("SDKFixMirrorQueueC - crop width below 1");
    // The new width goes out before the first shortened line, so that stage 7 counts its pixels by
    // it.
    if (bCrop) m_Out.Push(NewLong(keltag::ImageWidth, lOutWidth));
    m_bActive = true;
    m_lInLineBytes = static_cast<std::int32_t>(llIn);
    m_lOutLineBytes = static_cast<std::int32_t>(MirrorLineBytes(m_lDepth, lOutWidth));
    // Counted by input lines even when a crop makes output lines shorter. With a capacity of 60000
    // and 2500-byte lines this gives 24 lines; cropped to 1000 bytes, a message goes out at 24000
    // bytes. It is at least 1 because the line length was checked above.
    m_lLinesPerMessage = kLineMessageBytes / m_lInLineBytes;
    m_Line.assign(static_cast<std::size_t>(m_lInLineBytes), 0);
    m_lLineFill = 0;
    m_lPos = 0;
}

void SDKFixMirrorQueueC::EmitOutput() {
    // EmitOrDelete decides by the byte count, so it must be current before the call.
    if (m_pOutput) m_pOutput->SetByteCount(m_lPos);
    EmitOrDelete(m_Out, m_pOutput);
    m_lPos = 0;
}

// Appends the line in m_Line to the output message. Without mirroring a crop keeps the start of
// the input line; with mirroring it keeps the end, because output is filled from the last input
// byte backwards.
void SDKFixMirrorQueueC::PutLine() {
    if (!m_pOutput) {
        m_pOutput = NewLineMessage();
        m_lPos = 0;
    }
    std::uint8_t* pOut = m_pOutput->GetBuffer() + m_lPos;
    const std::uint8_t* pIn = m_Line.data();
    const std::int32_t b = m_lInLineBytes;
    if (!m_bMirror) {
        std::memcpy(pOut, pIn, static_cast<std::size_t>(m_lOutLineBytes));
    } else {
        // Mirrored line i is input byte B - 1 - i (each reversed inside); only its first O bytes are kept.
        switch (m_lDepth) {
        case 1:
            for (std::int32_t i = 0; i < m_lOutLineBytes; ++i)
                pOut[i] = g_Tables.reversed[pIn[b - 1 - i]];
            break;
        case 4:
            for (std::int32_t i = 0; i < m_lOutLineBytes; ++i)
                pOut[i] = g_Tables.swapped[pIn[b - 1 - i]];
            break;
        case 8:
            for (std::int32_t i = 0; i < m_lOutLineBytes; ++i)
                pOut[i] = pIn[b - 1 - i];
            break;
        // Only depth 24 gets here, since StartPage turns away depths other than 1, 4, 8 and 24.
        default:
            // Pixels change order but the three bytes of each stay in sequence. For a 9-byte line,
            // bytes 6 to 8 come first, then 3 to 5, then 0 to 2.
            for (std::int32_t i = 0; i < m_lOutLineBytes; i += 3)
                std::memcpy(pOut + i, pIn + b - 3 - i, 3);
            break;
        }
    }
    m_lPos += m_lOutLineBytes;
    m_pOutput->SetByteCount(m_lPos);
    if (m_lPos >= m_lLinesPerMessage * m_lOutLineBytes) EmitOutput();
}

void SDKFixMirrorQueueC::Fix(SDKMsgPtr msg) {
    m_Image.Note(*msg);
    switch (msg->GetType()) {
    case SDK_MSG_WINDOW_START:
        DropPartial();
        m_bFirstDataPending = true;
        m_bActive = false;
        break;
    case SDK_MSG_TAG_LONG: {
        const auto& tag = static_cast<const SDKMsgTagLongC&>(*msg);
        // Both tags are settings for this stage and are not passed on. Mirroring stays as set for
        // later pages.
        if (tag.GetTag() == keltag::Mirror) {
            m_bMirror = tag.GetValue() != 0;
            return;
        }
        if (tag.GetTag() == keltag::CropWidth) {
            m_lCropWidth = tag.GetLong();
            return;
        }
        break;
    }
    case SDK_MSG_DATA: {
        if (m_bFirstDataPending) {
            m_bFirstDataPending = false;
            StartPage();
        }
        // Break leads to the push at the end, so the data of an inactive page passes unchanged.
        if (!m_bActive) break;
        CollectLines(static_cast<const SDKMsgDataBaseC&>(*msg), m_Line, m_lInLineBytes, m_lLineFill,
                     [this] { PutLine(); });
        return;
    }
    case SDK_MSG_WINDOW_DONE:
        EmitOutput();
        m_lLineFill = 0;
        m_bActive = false;
        m_lCropWidth = 0; // a crop serves one page
        break;
    default:
        if (EndsScan(*msg)) DropPartial();
        break;
    }
    m_Out.Push(std::move(msg));
}

// ---- 7. SDKConvert8to4C
// ------------------------------------------------------------------------------------------------

SDKConvert8to4C::~SDKConvert8to4C() { delete m_pOutput; }

SDKMsgC* SDKConvert8to4C::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield, std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKFixMirrorQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Fix(std::move(msg)); });
}

void SDKConvert8to4C::DropPartial() {
    delete m_pOutput;
    m_pOutput = nullptr;
    m_lPixel = 0;
}

void SDKConvert8to4C::EmitOutput() { EmitOrDelete(m_Out, m_pOutput); }

// Appends one byte and hands the message on as soon as it is full, so an existing message has room
// for at least one more. Unlike in the earlier stages, a line may continue in the next message.
void SDKConvert8to4C::PutByte(std::uint8_t b) {
    if (!m_pOutput) m_pOutput = NewLineMessage();
    const std::int32_t n = m_pOutput->GetByteCount();
    m_pOutput->GetBuffer()[n] = b;
    m_pOutput->SetByteCount(n + 1);
    if (n + 1 == kLineMessageBytes) EmitOutput();
}

void SDKConvert8to4C::Fix(SDKMsgPtr msg) {
    m_Image.Note(*msg);
    switch (msg->GetType()) {
    case SDK_MSG_WINDOW_START:
        DropPartial();
        m_bFirstDataPending = true;
        m_bActive = false;
        break;
    case SDK_MSG_TAG_LONG: {
        const auto& tag = static_cast<const SDKMsgTagLongC&>(*msg);
        if (tag.GetTag() == keltag::EightToFour) {
            m_bEnabled = tag.GetValue() != 0;
            return;
        }
        if (tag.GetTag() == keltag::LineAlignment) return;
        break;
    }
    case SDK_MSG_DATA: {
        if (m_bFirstDataPending) {
            m_bFirstDataPending = false;
            // Evaluated once per page, so an enabling tag that arrives after the first data takes
            // effect on the next page.
            m_bActive = m_bEnabled && m_Image.lSamplesPerPixel == 1 && m_Image.lBitsPerSample == 8 &&
                        m_Image.lCompression == FIX_COMPRESSION_NONE;
            if (m_bActive) {
                if (m_Image.lWidth < 1) Fail("SDKConvert8to4C - width below 1");
                m_lPixelsPerLine = m_Image.lWidth;
                m_lPixel = 0;
                m_Out.Push(NewLong(keltag::BitsPerSample, 4));
            }
        }
        if (!m_bActive) break;
        const auto& data = static_cast<const SDKMsgDataBaseC&>(*msg);
        const std::uint8_t* p = data.GetBuffer();
        for (std::int32_t i = 0; i < data.GetByteCount(); ++i) {
            // Keeps the upper four bits without rounding, so 0x9F becomes 9.
            const std::uint8_t nibble = p[i] >> 4;
            // Even pixels wait in m_bHigh for their partner. As a member it lets a pair straddle
            // two data messages.
            if ((m_lPixel & 1) == 0) {
                m_bHigh = nibble;
                // With an odd width the last pixel has no partner and takes a byte of its own,
                // with the low half 0. A line of 5 pixels gives 3 bytes.
                if (m_lPixel + 1 == m_lPixelsPerLine) PutByte(static_cast<std::uint8_t>(m_bHigh << 4));
            } else {
                // Pixels 0x9F and 0x3C together become 0x93.
                PutByte(static_cast<std::uint8_t>((m_bHigh << 4) | nibble));
            }
            // Restarting at 0 makes each line begin on a new byte.
            if (++m_lPixel == m_lPixelsPerLine) m_lPixel = 0;
        }
        return;
    }
    case SDK_MSG_WINDOW_DONE:
        // Sends the partly filled message ahead of the window-done message that is queued below.
        EmitOutput();
        m_bActive = false;
        break;
    default:
        if (EndsScan(*msg)) DropPartial();
        break;
    }
    m_Out.Push(std::move(msg));
}
