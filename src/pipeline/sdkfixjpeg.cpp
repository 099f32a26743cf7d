// Fix-up stages 8 and 9: palette indexes and JPEG markers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/sdkprint.h"
#include "pipeline/sdkfixup.h"
#include "pipeline/sdkfixutil.h"

using namespace fixup;

namespace {

// Two stages of a pull chain rewrite a page's image data: asking the JPEG stage for a message
// makes it ask the palette stage, which asks the stage before it. Each passes messages through its
// Fix, which notes the page's format in m_Image and puts results in an output queue. Both decide
// at the page's first data message, when the tags sent ahead of it are known. The palette stage
// then converts line by line as data arrives, while the JPEG stage holds the whole page and
// rewrites its headers once the page ends.
constexpr std::int32_t kPaletteMessageBytes = SDKMsgData8192C::kCapacity;
// Evenly spaced 16-bit levels: 65535 / 3 = 21845 apart here, 65535 / 5 = 13107 apart in the
// six-level table.
constexpr std::uint16_t kLevels4[4] = {0, 21845, 43690, 65535};
constexpr std::uint16_t kLevels6[6] = {0, 13107, 26214, 39321, 52428, 65535};
// 4-bit channel values to the nearest of the six levels.
constexpr std::uint16_t kFourBitLevels[16] = {0,     0,     13107, 13107, 13107, 26214, 26214, 26214,
                                              39321, 39321, 39321, 52428, 52428, 52428, 65535, 65535};
// Negative, so a code without a match stays distinct from palette index 0.
constexpr std::int32_t kNoIndex = -1;

// Reads iBits bits as one number, highest bit first, starting llBit bits after p and crossing byte
// borders where needed. From the byte 0xB4 (10110100), three bits at position 2 are 110, so 6.
std::uint32_t ReadBits(const std::uint8_t* p, std::int64_t llBit, int iBits) {
    std::uint32_t v = 0;
    for (int i = 0; i < iBits; ++i, ++llBit)
        v = (v << 1) | ((p[llBit >> 3] >> (7 - (llBit & 7))) & 1u);
    return v;
}

// The palette index of each colour code (three channels of iBits each), kNoIndex where none matches.
std::vector<std::uint8_t> BuildTable(int iBits, std::vector<std::int32_t>& index) {
    const int iCodes = 1 << (3 * iBits);
    index.assign(static_cast<std::size_t>(iCodes), kNoIndex);
    const std::uint32_t mask = (1u << iBits) - 1;
    for (int code = 0; code < iCodes; ++code) {
        std::uint16_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            // The first channel sits in the highest bits of the code, the same order in which
            // ReadBits delivers a pixel.
            const std::uint32_t v = (static_cast<std::uint32_t>(code) >> ((2 - c) * iBits)) & mask;
            rgb[c] = iBits == 2 ? kLevels4[v] : kFourBitLevels[v];
        }
        if (iBits == 2) {
            // The 64 entries are a 4 x 4 x 4 cube with the last channel varying fastest, so
            // channel values 1, 2, 3 give 16 + 8 + 3 = 27.
            for (int i = 0; i < 64; ++i)
                if (kLevels4[i / 16] == rgb[0] && kLevels4[(i / 4) % 4] == rgb[1] &&
                    kLevels4[i % 4] == rgb[2])
                    index[static_cast<std::size_t>(code)] = i;
        } else {
            // The 216 entries are a 6 x 6 x 6 cube. The 4-bit values 2, 8, 15 round to levels 1,
            // 3, 5 and give 36 + 18 + 5 = 59.
            for (int i = 0; i < 216; ++i)
                if (kLevels6[i / 36] == rgb[0] && kLevels6[(i % 36) / 6] == rgb[1] &&
                    kLevels6[i % 6] == rgb[2])
                    index[static_cast<std::size_t>(code)] = i;
        }
    }
    std::vector<std::uint8_t> table(index.size());
    // A miss becomes 0 here, which is also a real index; only the index vector still tells the two
    // apart.
    for (std::size_t i = 0; i < index.size(); ++i)
        table[i] = static_cast<std::uint8_t>(index[i] < 0 ? 0 : index[i]);
    return table;
}

} // namespace

// ---- 8. SDKFixPaletteQueueC
// -------------------------------------------------------------------------------------------

SDKFixPaletteQueueC::~SDKFixPaletteQueueC() { delete m_pOutput; }

SDKMsgC* SDKFixPaletteQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                        std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKConvert8to4C::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Fix(std::move(msg)); });
}

// Throws away the unsent output and the partly collected line, so nothing of an aborted page leaks
// into the next one.
void SDKFixPaletteQueueC::DropPartial() {
    delete m_pOutput;
    m_pOutput = nullptr;
    m_lLineFill = 0;
    m_bHalfByte = false;
}

// Hands the open message to the output queue, or deletes it when it holds no bytes. Clearing the
// pointer afterwards makes PutIndex start a new message and keeps the destructor from deleting a
// queued one.
void SDKFixPaletteQueueC::EmitOutput() {
    if (m_pOutput && m_pOutput->GetByteCount() > 0)
        m_Out.Push(m_pOutput);
    else
        delete m_pOutput;
    m_pOutput = nullptr;
    m_bHalfByte = false;
}

// Converts only three-sample pages with a palette mode above 1 and a depth of 1, 2, 4 or 8 bits;
// other pages pass unchanged.
void SDKFixPaletteQueueC::StartPage() {
    const std::int32_t lBits = m_Image.lBitsPerSample;
    m_bActive = m_lPaletteMode > 1 && m_Image.lSamplesPerPixel == 3 &&
                (lBits == 1 || lBits == 2 || lBits == 4 || lBits == 8);
    if (!m_bActive) return;
    if (m_Image.lWidth < 1) Fail("SDKFixPaletteQueueC - width below 1");
    // The new format is announced ahead of the converted data. These tags go straight to the
    // output and not through m_Image, which must keep the input depth because ConvertLine reads it
    // for each line.
    m_Out.Push(NewLong(keltag::SamplesPerPixel, 1));
    m_Out.Push(NewLong(keltag::BitsPerSample, lBits == 1 ? 4 : 8));
    m_Out.Push(NewLong(keltag::PhotoMetric, FIX_PHOTOMETRIC_PALETTE));
    m_Out.Push(NewLong(keltag::ColorMap, 0));
    // Rounded up to whole bytes: 10 pixels at 1 bit take 30 bits, so 4 bytes. The product is
    // formed in 64 bits to keep a large width from overflowing it.
    m_lInLineBytes = static_cast<std::int32_t>((3LL * lBits * m_Image.lWidth + 7) / 8);
    m_Line.assign(static_cast<std::size_t>(m_lInLineBytes), 0);
    m_lLineFill = 0;
    // The table depends on the depth alone, so it is kept from page to page until the other table
    // depth comes. Depths 1 and 8 compute their index directly.
    if ((lBits == 2 || lBits == 4) && m_lTableBits != lBits) {
        std::vector<std::int32_t> index;
        m_Table = BuildTable(lBits, index);
        // A code without an entry is marked so that ConvertLine can refuse it.
        m_Table.resize(index.size() * 2);
        // The first half of m_Table holds the indexes and the second half a flag for each code, 1
        // where the code has no entry.
        for (std::size_t i = 0; i < index.size(); ++i)
            m_Table[index.size() + i] = index[i] < 0 ? 1 : 0;
        m_lTableBits = lBits;
    }
}

// Appends one index, as a whole byte or as a nibble with the high half first. Lines start on a
// byte border: a line of three nibbles 5, 2, 7 becomes 0x52 0x70.
void SDKFixPaletteQueueC::PutIndex(std::uint8_t index, bool bNibble, bool bLineStart) {
    if (bNibble && bLineStart) m_bHalfByte = false;
    if (!m_pOutput) {
        m_pOutput = new SDKMsgData8192C(0);
        m_pOutput->SetByteCount(0);
        if (m_Image.lBitsPerSample != 8)
            std::memset(m_pOutput->GetBuffer(), 0, static_cast<std::size_t>(kPaletteMessageBytes));
        m_bHalfByte = false;
    }
    std::uint8_t* pOut = m_pOutput->GetBuffer();
    std::int32_t n = m_pOutput->GetByteCount();
    if (bNibble && m_bHalfByte) {
        // The byte was counted when its high half was written, so the count stays. A message that
        // this fills is sent by ConvertLine before the next index, or at the end of the window.
        pOut[n - 1] = static_cast<std::uint8_t>(pOut[n - 1] | (index & 0x0F));
        m_bHalfByte = false;
        return;
    }
    pOut[n] = bNibble ? static_cast<std::uint8_t>(index << 4) : index;
    m_pOutput->SetByteCount(++n);
    m_bHalfByte = bNibble;
    if (n == kPaletteMessageBytes && !m_bHalfByte) EmitOutput();
}

void SDKFixPaletteQueueC::ConvertLine() {
    const std::int32_t lBits = m_Image.lBitsPerSample;
    const std::uint8_t* p = m_Line.data();
    for (std::int32_t x = 0; x < m_Image.lWidth; ++x) {
        std::uint8_t index;
        if (lBits == 8) {
            const std::uint8_t* px = p + 3 * x;
            // Each 8-bit channel is scaled to 0..5 and the three are combined in base 6. The pixel
            // 255, 128, 0 gives levels 5, 3, 0 and so (5 * 6 + 3) * 6 + 0 = 198.
            index =
                static_cast<std::uint8_t>(((px[0] * 6 / 256) * 6 + px[1] * 6 / 256) * 6 + px[2] * 6 / 256);
        } else {
            const std::uint32_t code = ReadBits(p, static_cast<std::int64_t>(x) * 3 * lBits, 3 * lBits);
            if (lBits == 1) {
                // At 1 bit the three channel bits are themselves the index, 0 to 7.
                index = static_cast<std::uint8_t>(code);
            } else {
                const std::size_t codes = m_Table.size() / 2;
                if (m_Table[codes + code]) Fail("SDKFixPaletteQueueC - colour without a palette entry");
                index = m_Table[code];
            }
        }
        // A full message never splits a pair of 1-bit indexes.
        if (m_pOutput && m_pOutput->GetByteCount() == kPaletteMessageBytes && !m_bHalfByte) EmitOutput();
        PutIndex(index, lBits == 1, x == 0);
    }
}

void SDKFixPaletteQueueC::Fix(SDKMsgPtr msg) {
    m_Image.Note(*msg);
    switch (msg->GetType()) {
    case SDK_MSG_WINDOW_START:
        DropPartial();
        m_bFirstDataPending = true;
        m_bActive = false;
        break;
    case SDK_MSG_TAG_LONG:
        if (IsLongTag(*msg, keltag::PaletteMode))
            m_lPaletteMode = static_cast<const SDKMsgTagLongC&>(*msg).GetLong();
        break;
    case SDK_MSG_DATA: {
        // Waiting for the first data lets tags that arrive after the window start still count.
        if (m_bFirstDataPending) {
            m_bFirstDataPending = false;
            StartPage();
        }
        if (!m_bActive) break;
        CollectLines(static_cast<const SDKMsgDataBaseC&>(*msg), m_Line, m_lInLineBytes, m_lLineFill,
                     [this] { ConvertLine(); });
        // The source message is consumed here; its pixels leave through m_pOutput instead. A line
        // cut by the message's end waits in m_Line for the next one.
        return;
    }
    case SDK_MSG_WINDOW_DONE:
        // The last, usually part-filled message must go out before the window's end does.
        EmitOutput();
        m_bActive = false;
        break;
    default:
        if (EndsScan(*msg)) DropPartial();
        break;
    }
    m_Out.Push(std::move(msg));
}

// ---- 9. SDKFixJPEGQueueC
// ----------------------------------------------------------------------------------------------

namespace {

constexpr std::int32_t kJpegMessageBytes = SDKMsgData65550C::kCapacity;
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kMarkerTem = 0x01;
constexpr std::uint8_t kMarkerRst0 = 0xD0;
constexpr std::uint8_t kMarkerSoi = 0xD8;
constexpr std::uint8_t kMarkerSof0 = 0xC0;
constexpr std::uint8_t kMarkerApp0 = 0xE0;
// Two marker bytes plus a segment of 16 bytes, whose length word counts itself.
constexpr std::size_t kApp0Bytes = 18;
// The frame header after the length word: precision (1), lines (2), samples per line (2).
constexpr std::size_t kFrameHeaderBytes = 5;

std::uint16_t BigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Writes the low 16 bits, high byte first: 300 becomes 0x01 0x2C. Higher bits of the value are
// dropped.
void PutBigEndian16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

} // namespace

// Only logs what enters the queue; the fixing happens on the way out, in GetBuffer. The message is
// read before it is handed over, since a queued message may be taken at once.
void SDKFixJPEGQueueC::PutBuffer(SDKMsgC* pMsg) {
    const char* pszType = SDKMsgTypeName(pMsg->GetType());
    LogPrintf(LOG_SCAN_THRD, "%s got %s\n", "ScanQueue", pszType);
    if (const SDKMsgTagLongC* pTag = LongTag(*pMsg))
        LogPrintf(LOG_SCAN_THRD, "%s set tag %d to %d\n", "ScanQueue", pTag->GetTag(), pTag->GetLong());
    else if (pMsg->GetType() == SDK_MSG_ERROR)
        LogPrintf(LOG_SCAN_THRD, "%s got error %d\n", "ScanQueue",
                  static_cast<SDKMsgErrorC*>(pMsg)->GetCode());
    SDKScanQueueC::PutBuffer(pMsg);
}

SDKMsgC* SDKFixJPEGQueueC::GetBuffer(std::int32_t lTimeoutMs, SDKYieldProc pfnYield,
                                     std::uint32_t dwLogMask) {
    return PopOrFix(
        m_Out, [&] { return SDKFixPaletteQueueC::GetBuffer(lTimeoutMs, pfnYield, dwLogMask); },
        [this](SDKMsgPtr msg) { Fix(std::move(msg)); });
}

void SDKFixJPEGQueueC::DropCollected() {
    m_Data.Clear();
    m_Later.Clear();
    m_bCollecting = false;
}

// Passes messages straight on until a JPEG page with the fix enabled begins its data, then holds
// everything until that page ends.
void SDKFixJPEGQueueC::Fix(SDKMsgPtr msg) {
    m_Image.Note(*msg);
    const int iType = msg->GetType();
    // The switch is meant for this stage alone and is not passed on. It takes effect at the first
    // data of a page, so a change in mid-page waits for the next one.
    if (IsLongTag(*msg, keltag::FixJpeg)) {
        m_bFixJpeg = static_cast<const SDKMsgTagLongC&>(*msg).GetValue() != 0;
        return;
    }
    if (iType == SDK_MSG_WINDOW_START) {
        DropCollected();
        m_bFirstDataPending = true;
    } else if (iType == SDK_MSG_DATA && m_bFirstDataPending) {
        m_bFirstDataPending = false;
        if (m_Image.lCompression == FIX_COMPRESSION_JPEG && m_bFixJpeg) {
            LogPrintf(LOG_SCAN_APP, "SDKFixJPEGQueueC - JPEG compression filter activated\n");
            m_bCollecting = true;
        }
    }
    if (!m_bCollecting) {
        m_Out.Push(std::move(msg));
        return;
    }
    if (iType == SDK_MSG_DATA) {
        m_Data.Push(std::move(msg));
        return;
    }
    // A batch separator arrives as an error message but does not end the page, so it is held with
    // the rest.
    const bool bEnd = iType == SDK_MSG_WINDOW_DONE || iType == SDK_MSG_SCAN_DONE ||
                      (iType == SDK_MSG_ERROR && !IsBatchSeparator(*msg));
    m_Later.Push(std::move(msg));
    if (!bEnd) return;
    m_bCollecting = false;
    // The data goes out first, then the held messages in their order, the end message last. Since
    // m_Image also noted the held ones, values that came after the data are used in the headers.
    ProcessData();
    m_Out.Append(m_Later);
}

// Copies the bytes into as many messages as their capacity requires; zero bytes produce none.
void SDKFixJPEGQueueC::EmitSegment(const std::uint8_t* pBytes, std::size_t cb) {
    while (cb > 0) {
        const std::size_t n = std::min(cb, static_cast<std::size_t>(kJpegMessageBytes));
        auto* p = new SDKMsgData65550C(0);
        std::memcpy(p->GetBuffer(), pBytes, n);
        p->SetByteCount(static_cast<std::int32_t>(n));
        m_Out.Push(p);
        pBytes += n;
        cb -= n;
    }
}

// Writes a complete 18-byte JFIF header at p, with the horizontal resolution in both density words
// and no thumbnail.
void SDKFixJPEGQueueC::FillInApp0(std::uint8_t* p) const {
    const std::int32_t lDensity = m_Image.XResolution();
    LogPrintf(LOG_SCAN_APP, "SDKFixJPEGQueueC - FillInApp0 - Setting resolution to %ld\n",
              static_cast<long>(lDensity));
    static constexpr std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 2, 1};
    p[0] = kMarkerPrefix;
    p[1] = kMarkerApp0;
    PutBigEndian16(p + 2, 16);
    std::memcpy(p + 4, kJfif, sizeof kJfif);
    PutBigEndian16(p + 12, static_cast<std::uint32_t>(lDensity));
    PutBigEndian16(p + 14, static_cast<std::uint32_t>(lDensity));
    p[16] = 0;
    p[17] = 0;
}

// Joins the page's data, because a marker or segment may be split between messages, then walks the
// segments from the front. The walk stops where a marker is due and the byte is not 0xFF, normally
// at the compressed data after the scan header; the rest is copied unchanged.
void SDKFixJPEGQueueC::ProcessData() {
    std::vector<std::uint8_t> bytes;
    while (SDKMsgC* p = m_Data.Pop()) {
        SDKMsgPtr msg(p);
        const auto& data = static_cast<const SDKMsgDataBaseC&>(*msg);
        bytes.insert(bytes.end(), data.GetBuffer(), data.GetBuffer() + data.GetByteCount());
    }
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    bool bSeenApp0 = false;
    while (pos < n && bytes[pos] == kMarkerPrefix) {
        const std::size_t start = pos;
        // A marker may be preceded by extra 0xFF fill bytes. They stay part of the segment that is
        // sent, as start keeps pointing at the first.
        while (pos < n && bytes[pos] == kMarkerPrefix)
            ++pos;
        if (pos >= n) {
            pos = start;
            break;
        }
        const std::uint8_t code = bytes[pos++];
        std::size_t end = pos;
        // These markers have no length word, so the segment ends right after the code.
        const bool bAlone = code == kMarkerTem || (code >= kMarkerRst0 && code <= kMarkerSoi);
        if (!bAlone) {
            // Lengths come from the scanner, maybe a remote one: a length that cannot be right ends the walk.
            if (pos + 2 > n) {
                pos = start;
                break;
            }
            // The length counts its own two bytes, so less than 2 is impossible. Going back to
            // start sends the doubtful segment with the leftovers instead of losing it.
            const std::size_t len = BigEndian16(&bytes[pos]);
            if (len < 2 || pos + len > n) {
                pos = start;
                break;
            }
            end = pos + len;
        }
        std::uint8_t* pSegment = &bytes[start];
        // The last 0xFF before the code, past any fill bytes, so that the header offsets below
        // hold.
        std::uint8_t* pMarker = &bytes[pos - 2];
        const std::size_t cbFromMarker = end - (pos - 2);
        if (code == kMarkerApp0) {
            bSeenApp0 = true;
            // A shorter APP0 counts as present but stays as it is, since filling it in would
            // overwrite the segment behind it.
            if (cbFromMarker >= kApp0Bytes) {
                // The segment keeps its own length, so that what follows it is still found.
                const std::uint16_t wLength = BigEndian16(pMarker + 2);
                FillInApp0(pMarker);
                PutBigEndian16(pMarker + 2, wLength);
            }
        } else if (code != kMarkerSoi && !bSeenApp0) {
            // The first segment other than the start marker shows that no APP0 leads the image, so
            // one is sent ahead of it.
            LogPrintf(LOG_SCAN_APP, "SDKFixJPEGQueueC - Creating new APP0 marker\n");
            std::uint8_t app0[kApp0Bytes];
            FillInApp0(app0);
            EmitSegment(app0, sizeof app0);
            bSeenApp0 = true;
        }
        // Needs the marker, the length word and five header bytes, 9 in all, before the size
        // fields are touched.
        if (code == kMarkerSof0 && cbFromMarker >= 4 + kFrameHeaderBytes) {
            std::uint8_t* pHeader = pMarker + 4;
            const std::uint16_t wLines = BigEndian16(pHeader + 1);
            const std::uint16_t wSamples = BigEndian16(pHeader + 3);
            // A width or length of 0 in m_Image leaves the scanner's own value in the frame
            // header.
            if (m_Image.lWidth != 0) {
                LogPrintf(LOG_SCAN_APP, "SDKFixJPEGQueueC - Changing width from %ld to %ld\n",
                          static_cast<long>(wSamples), static_cast<long>(m_Image.lWidth));
                PutBigEndian16(pHeader + 3, static_cast<std::uint32_t>(m_Image.lWidth));
            }
            if (m_Image.lLength != 0) {
                LogPrintf(LOG_SCAN_APP, "SDKFixJPEGQueueC - Changing length from %ld to %ld\n",
                          static_cast<long>(wLines), static_cast<long>(m_Image.lLength));
                PutBigEndian16(pHeader + 1, static_cast<std::uint32_t>(m_Image.lLength));
            }
        }
        EmitSegment(pSegment, end - start);
        pos = end;
    }
    if (pos < n) {
        LogPrintf(LOG_SCAN_APP, "SDKFixJPEGQueueC - Adding leftover buffer to m_FixedQ\n");
        EmitSegment(&bytes[pos], n - pos);
    }
}
