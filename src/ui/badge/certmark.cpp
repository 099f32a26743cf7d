/*
 * Checks the trailer at the end of a file in one forward pass. Read hashes the fixed prefix,
 * everything before the last 18 bytes and then the two length bytes, and compares the result with
 * the 16 stored bytes behind them. Only after a match does it seek back to fetch the payload,
 * which the pass has already hashed. IsCertified relies on the state and payload that the last
 * Read left.
 */
#include "ui/badge/certmark.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kBlock = 16384;
constexpr std::size_t kPathLimit = 259;

class ReadFileHandle {
public:
    explicit ReadFileHandle(const char* pszPath)
        : m_h(CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
    ~ReadFileHandle() {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    // A copy would close the same handle a second time in its destructor.
    ReadFileHandle(const ReadFileHandle&) = delete;
    ReadFileHandle& operator=(const ReadFileHandle&) = delete;
    bool Ok() const { return m_h != INVALID_HANDLE_VALUE; }
    // Exactly cb bytes, or false.
    bool ReadExactly(void* p, DWORD cb) const {
        DWORD cbRead = 0;
        return ReadFile(m_h, p, cb, &cbRead, nullptr) && cbRead == cb;
    }
    bool Seek(std::uint64_t qwAt) const {
        LARGE_INTEGER li;
        li.QuadPart = static_cast<LONGLONG>(qwAt);
        return SetFilePointerEx(m_h, li, nullptr, FILE_BEGIN) != FALSE;
    }
    std::uint64_t Size() const {
        LARGE_INTEGER li{};
        return GetFileSizeEx(m_h, &li) ? static_cast<std::uint64_t>(li.QuadPart) : 0;
    }

private:
    HANDLE m_h;
};

} // namespace

void CertificationMarkC::Read(const char* pszPath) {
    m_Path.assign(pszPath ? pszPath : "", 0, kPathLimit);
    // Reset before any early return, so an object used again can't report the payload or state of
    // the previous file.
    m_iState = KEL_CERT_NO_TRAILER;
    m_Payload.clear();
    m_wPayloadLength = 0;
    m_qwTrailerAt = 0;
    KelMd5 md5;
    md5.Update(KEL_CERTIFICATION_PREFIX, sizeof KEL_CERTIFICATION_PREFIX);
    ReadFileHandle file(m_Path.c_str());
    if (!file.Ok()) return;
    const std::uint64_t qwSize = file.Size();
    // Also ends here when the size query fails, since Size then gives 0.
    if (qwSize < KEL_TRAILER_FIXED) return;
    std::vector<std::uint8_t> block(kBlock);
    for (std::uint64_t qwLeft = qwSize - KEL_TRAILER_FIXED; qwLeft > 0;) {
        // For a file of 20018 bytes, 20000 come before the fixed part, read as 16384 and then
        // 3616.
        const DWORD cb = static_cast<DWORD>(std::min<std::uint64_t>(qwLeft, kBlock));
        if (!file.ReadExactly(block.data(), cb)) return;
        md5.Update(block.data(), cb);
        qwLeft -= cb;
    }
    std::uint8_t length[2];
    if (!file.ReadExactly(length, sizeof length)) return;
    md5.Update(length, sizeof length);
    m_Computed = md5.Finish();
    std::uint8_t stored[KEL_TRAILER_DIGEST];
    if (!file.ReadExactly(stored, sizeof stored)) return;
    if (std::memcmp(stored, m_Computed.data(), sizeof stored) != 0) {
        m_iState = KEL_CERT_MISMATCH;
        return;
    }
    // Low byte first: bytes 6 and 0 mean a payload of 6. In a file of 1000 bytes it then begins at
    // 1000 - 18 - 6 = 976.
    const std::uint16_t wLength = static_cast<std::uint16_t>(length[0] | (length[1] << 8));
    // A length that reaches before the file's start names no payload: nothing is read.
    if (wLength + std::uint64_t{KEL_TRAILER_FIXED} > qwSize) return;
    const std::uint64_t qwAt = qwSize - KEL_TRAILER_FIXED - wLength;
    if (!file.Seek(qwAt)) return;
    std::vector<std::uint8_t> payload(wLength);
    if (wLength > 0 && !file.ReadExactly(payload.data(), wLength)) return;
    // Published only after the last read has succeeded, so a failed one leaves an empty payload
    // and the no-trailer state.
    m_Payload = std::move(payload);
    m_wPayloadLength = wLength;
    m_qwTrailerAt = qwAt;
    m_iState = KEL_CERT_VALID;
}

bool CertificationMarkC::IsCertified() const {
    // An empty payload has no first byte to say so.
    return m_iState == KEL_CERT_VALID && m_wPayloadLength >= 1 && m_Payload[0] == '1';
}
