/*
 * Packs bytes in two passes: the first counts how often each value occurs and repeats, the second
 * writes a table of the chosen run bytes followed by the data, with each run of such a byte coded
 * as value and count. Unpack reads the table first, because only the table tells whether a count
 * follows a byte.
 */
#include "device/net/rlepack.h"

#include <algorithm>

namespace rlepack {
namespace {

constexpr unsigned MIN_REPEATS = 10;
constexpr std::size_t MAX_RUN = 0xFFFF;
constexpr std::size_t SHORT_RUN_LIMIT = 256; // runs below this take one length byte
// A count byte can name at most 255 run bytes; a 256th would not be known as one when unpacking.
constexpr std::size_t MAX_RUN_BYTES = 255;
constexpr std::uint8_t LONG_RUN_MARK = 0;

} // namespace

std::vector<std::uint8_t> Pack(const std::uint8_t* pData, std::size_t cbData) {
    std::size_t occurrences[256] = {};
    std::size_t repeats[256] = {};
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < cbData; ++i) {
        const std::uint8_t b = pData[i];
        ++occurrences[b];
        if (b == previous) ++repeats[b];
        previous = b;
    }

    bool isRun[256] = {};
    std::vector<std::uint8_t> runBytes;
    for (unsigned v = 0; v < 256 && runBytes.size() < MAX_RUN_BYTES; ++v) {
        // More than half of a value's occurrences must follow an equal byte, since a lone run byte
        // grows from one byte to two. With 30 occurrences, 15 repeats are too few and 16 are
        // enough.
        if (repeats[v] > occurrences[v] / 2 && repeats[v] > MIN_REPEATS) {
            isRun[v] = true;
            runBytes.push_back(static_cast<std::uint8_t>(v));
        }
    }

    std::vector<std::uint8_t> out;
    out.reserve(1 + runBytes.size() + cbData);
    out.push_back(static_cast<std::uint8_t>(runBytes.size()));
    out.insert(out.end(), runBytes.begin(), runBytes.end());
    for (std::size_t i = 0; i < cbData;) {
        const std::uint8_t b = pData[i];
        if (!isRun[b]) {
            out.push_back(b);
            ++i;
            continue;
        }
        // A run of 5 becomes value, 5; a run of 300 becomes value, 0, 0x2C, 0x01. A short count is
        // at least 1, so 0 is free to mark the long form. Runs beyond MAX_RUN are split into
        // several codes.
        std::size_t run = 1;
        while (i + run < cbData && run < MAX_RUN && pData[i + run] == b)
            ++run;
        out.push_back(b);
        if (run < SHORT_RUN_LIMIT) {
            out.push_back(static_cast<std::uint8_t>(run));
        } else {
            out.push_back(LONG_RUN_MARK);
            out.push_back(static_cast<std::uint8_t>(run & 0xFF));
            out.push_back(static_cast<std::uint8_t>(run >> 8));
        }
        i += run;
    }
    return out;
}

bool Unpack(const std::uint8_t* pPacked, std::size_t cbPacked, std::size_t cbLimit,
            std::vector<std::uint8_t>& out) {
    out.clear();
    if (cbPacked < 1 || cbPacked < 1u + pPacked[0]) return true; // too short for its own table: an empty item
    const std::size_t nRunBytes = pPacked[0];
    bool isRun[256] = {};
    for (std::size_t i = 0; i < nRunBytes; ++i)
        isRun[pPacked[1 + i]] = true;

    out.reserve(std::min(2 * cbPacked, cbLimit));
    for (std::size_t pos = 1 + nRunBytes; pos < cbPacked;) {
        const std::uint8_t b = pPacked[pos++];
        std::size_t count = 1;
        if (isRun[b]) {
            if (pos >= cbPacked) break;
            count = pPacked[pos++];
            if (count == LONG_RUN_MARK) {
                if (pos + 2 > cbPacked) break;
                count = pPacked[pos] | (static_cast<std::size_t>(pPacked[pos + 1]) << 8);
                pos += 2;
            }
        }
        // Checked before inserting, so out never grows past cbLimit and the subtraction cannot
        // wrap.
        if (count > cbLimit - out.size()) return false;
        out.insert(out.end(), count, b);
    }
    return true;
}

} // namespace rlepack
