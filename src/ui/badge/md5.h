// MD5 (RFC 1321): the digest of the certification trailer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One object serves one message: Update as often as needed, then Finish once. Finish leaves the
// padded state behind and doesn't reset it.
class KelMd5 {
public:
    using Digest = std::array<std::uint8_t, 16>;
    KelMd5();
    void Update(const void* pData, std::size_t cb);
    Digest Finish();

private:
    void Block(const std::uint8_t* p);
    std::uint32_t m_State[4];
    std::uint64_t m_cbTotal = 0;
    std::uint8_t m_Buffer[64] = {};
    std::size_t m_cbBuffered = 0;
};
