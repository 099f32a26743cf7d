/*
 * Keeps rational values in a bounded 32-bit form and owns heap copies of text values. The
 * arithmetic methods build 64-bit products and send them through Normalize32 to Normalize, which
 * shrinks, reduces and caps the pair. Set bypasses that path, so the comparisons and Quotient work
 * on raw pairs too. Copying a text goes through DuplicateText, whose new[] block the text element
 * later releases with delete[].
 */
#include "tags/sdktype.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace {

constexpr std::int64_t kInt32Min = INT32_MIN;
constexpr std::int64_t kInt32Max = INT32_MAX;

bool Fits32(std::int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

// Binary: every rational result is reduced here, and the remainders of the plain form cost a 64-bit
// division each.
std::int64_t Gcd(std::int64_t a, std::int64_t b) {
    // Negating in unsigned arithmetic keeps the magnitude of the smallest 64-bit value defined.
    std::uint64_t u = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    std::uint64_t v = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    // The divisor of 0 and x is x; returning early also keeps zero away from __builtin_ctzll,
    // whose result is undefined for it.
    if (u == 0) return static_cast<std::int64_t>(v);
    if (v == 0) return static_cast<std::int64_t>(u);
    // The common power of two is set aside here and restored at the end: for 12 and 18 the shift
    // is 1, the odd parts 3 and 9 meet at 3, and 3 << 1 gives 6.
    const int iShift = __builtin_ctzll(u | v);
    u >>= __builtin_ctzll(u);
    do {
        v >>= __builtin_ctzll(v);
        if (u > v) std::swap(u, v);
        v -= u;
    } while (v != 0);
    return static_cast<std::int64_t>(u << iShift);
}

// Normal form of a pair that may exceed 32 bits: positive denominator, reduced, denominator at most
// 1000000, both parts within 32 bits.
void Normalize(std::int64_t n, std::int64_t d, std::int32_t* pn, std::int32_t* pd) {
    // Halving both parts together roughly keeps the ratio at the cost of low bits. A denominator
    // far smaller than the numerator can reach 0 here, hence the test that follows.
    while (!Fits32(n) || !Fits32(d)) {
        n /= 2;
        d /= 2;
    }
    if (d == 0) d = 1;
    // The sign goes to the numerator so that cross-product comparisons order the value correctly.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const std::int64_t g = d == 1 ? 1 : Gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    // Both parts lose their last decimal digit together: 1234567/2000001 becomes 123456/200000.
    while (d > SDKRatC::kMaxDenominator) {
        n /= 10;
        d /= 10;
    }
    // Only -2^31 negated can still be too large (d is odd then): take the nearest value that fits,
    // n'/d' with d' <= d, comparing errors |n/d - n'/d'| in 64 bits.
    if (!Fits32(n)) {
        // Starts from the clamped numerator over d and tries each smaller denominator with its
        // rounded numerator. For -2^31/-3 the start 2147483647/3 has error 3; 1431655765/2 has
        // error 1 and wins since 1 * 3 < 3 * 2; 715827883/1 also has error 1 but loses since 1 * 2
        // is not below 1 * 1.
        std::int64_t bestN = kInt32Max, bestD = d, bestError = n * d - kInt32Max * d; // scaled by d * d'
        for (std::int64_t dd = d - 1; dd >= 1; --dd) {
            const std::int64_t nn = std::min<std::int64_t>(kInt32Max, (n * dd + d / 2) / d);
            const std::int64_t error = n * dd > nn * d ? n * dd - nn * d : nn * d - n * dd;
            if (error * bestD < bestError * dd) {
                bestN = nn, bestD = dd, bestError = error;
            }
        }
        const std::int64_t g = Gcd(bestN, bestD);
        n = bestN / g;
        d = bestD / g;
    }
    *pn = static_cast<std::int32_t>(n);
    *pd = static_cast<std::int32_t>(d);
}

// Sign of a stored denominator, so that comparisons hold for raw pairs too.
std::int64_t Sign(std::int32_t d) { return d < 0 ? -1 : 1; }

} // namespace

SDKRatC::SDKRatC(std::int32_t lNumerator, std::int32_t lDenominator) {
    Normalize(lNumerator, lDenominator, &m_lNumerator, &m_lDenominator);
}

SDKRatC& SDKRatC::Assign(const SDKRatC& other) {
    Normalize(other.m_lNumerator, other.m_lDenominator, &m_lNumerator, &m_lDenominator);
    return *this;
}

void SDKRatC::Set(std::int32_t lNumerator, std::int32_t lDenominator, SDKRatC* pOut) {
    m_lNumerator = lNumerator;
    m_lDenominator = lDenominator;
    if (pOut) *pOut = *this;
}

std::int32_t SDKRatC::Quotient() const {
    if (m_lDenominator == 0) return 0;
    // Dividing in 64 bits keeps -2^31 / -1 defined; its quotient 2^31 does not fit and is returned
    // as INT32_MAX.
    const std::int64_t q = static_cast<std::int64_t>(m_lNumerator) / m_lDenominator;
    return Fits32(q) ? static_cast<std::int32_t>(q) : INT32_MAX;
}

SDKRatC SDKRatC::Normalize32(std::int64_t llNumerator, std::int64_t llDenominator) {
    SDKRatC r;
    Normalize(llNumerator, llDenominator, &r.m_lNumerator, &r.m_lDenominator);
    return r;
}

SDKRatC SDKRatC::Multiply(const SDKRatC& a, const SDKRatC& b) {
    return Normalize32(static_cast<std::int64_t>(a.m_lNumerator) * b.m_lNumerator,
                       static_cast<std::int64_t>(a.m_lDenominator) * b.m_lDenominator);
}

SDKRatC SDKRatC::Add(const SDKRatC& a, const SDKRatC& b) {
    return Normalize32(static_cast<std::int64_t>(a.m_lNumerator) * b.m_lDenominator +
                           static_cast<std::int64_t>(b.m_lNumerator) * a.m_lDenominator,
                       static_cast<std::int64_t>(a.m_lDenominator) * b.m_lDenominator);
}

SDKRatC SDKRatC::Subtract(const SDKRatC& a, const SDKRatC& b) {
    return Normalize32(static_cast<std::int64_t>(a.m_lNumerator) * b.m_lDenominator -
                           static_cast<std::int64_t>(b.m_lNumerator) * a.m_lDenominator,
                       static_cast<std::int64_t>(a.m_lDenominator) * b.m_lDenominator);
}

// Multiplies by the reciprocal. A zero divisor makes the denominator 0, which Normalize replaces
// with 1, so 1/2 divided by 0/1 gives 1/1.
SDKRatC SDKRatC::Divide(const SDKRatC& a, const SDKRatC& b) {
    return Normalize32(static_cast<std::int64_t>(a.m_lNumerator) * b.m_lDenominator,
                       static_cast<std::int64_t>(a.m_lDenominator) * b.m_lNumerator);
}

SDKRatC SDKRatC::AddSameDenominator(const SDKRatC& a, const SDKRatC& b) {
    // Equal denominators avoid the large cross products that Normalize would have to halve:
    // 1/1000000 twice gives 2/1000000, reduced to 1/500000, with no bits lost.
    if (a.m_lDenominator != b.m_lDenominator) return Add(a, b);
    return Normalize32(static_cast<std::int64_t>(a.m_lNumerator) + b.m_lNumerator, a.m_lDenominator);
}

bool SDKRatC::Equal(const SDKRatC& a, const SDKRatC& b) {
    return static_cast<std::int64_t>(a.m_lNumerator) * b.m_lDenominator ==
           static_cast<std::int64_t>(b.m_lNumerator) * a.m_lDenominator;
}

bool SDKRatC::Less(const SDKRatC& a, const SDKRatC& b) {
    const std::int64_t lhs = static_cast<std::int64_t>(a.m_lNumerator) * b.m_lDenominator;
    const std::int64_t rhs = static_cast<std::int64_t>(b.m_lNumerator) * a.m_lDenominator;
    // Cross-multiplying reverses the order when exactly one denominator is negative: for 1/-2 and
    // 1/3 the products are 3 and -2, and lhs > rhs correctly reports less.
    return Sign(a.m_lDenominator) * Sign(b.m_lDenominator) > 0 ? lhs < rhs : lhs > rhs;
}

// The caller owns the block and must release it with delete[].
char* DuplicateText(const char* pszText) {
    if (!pszText) return nullptr;
    const std::size_t n = std::strlen(pszText) + 1;
    char* p = new char[n];
    std::memcpy(p, pszText, n);
    return p;
}

void SDKAsciiC::AssignText(const char* pszText) {
    // Covers self-assignment and null over null.
    if (pszText == m_pszText) return;
    char* pNew = DuplicateText(pszText); // before freeing: the new text may lie inside the old one
    delete[] m_pszText;
    m_pszText = pNew;
}

SDKAsciiC& SDKAsciiC::operator=(const SDKAsciiC& other) {
    AssignText(other.m_pszText);
    return *this;
}

SDKAsciiC& SDKAsciiC::operator=(SDKAsciiC&& other) noexcept {
    // Without this test a self-move would free the text and then lose it.
    if (this != &other) {
        delete[] m_pszText;
        m_pszText = other.m_pszText;
        other.m_pszText = nullptr;
    }
    return *this;
}

void CopyTextBounded(char* pszBuffer, const char* pszText, std::size_t cbSize) {
    if (!pszBuffer || cbSize == 0) return;
    if (!pszText) pszText = "";
    std::size_t n = std::strlen(pszText);
    // Leaves room for the terminator: "HELLO" with cbSize 4 is cut to 3 characters, "HEL".
    if (n >= cbSize) n = cbSize - 1;
    // memmove allows the text and the buffer to overlap.
    std::memmove(pszBuffer, pszText, n);
    pszBuffer[n] = '\0';
}
