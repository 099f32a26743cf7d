// Value elements of the tag model: longs, rationals and texts, and the value list that holds one tag's
// value at one index combination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/kelapi.h"

// One long element.
struct SDKLongC {
    std::int32_t lValue = 0;

    SDKLongC() = default;
    SDKLongC(std::int32_t l) : lValue(l) {} // NOLINT: a long converts freely
    bool operator==(const SDKLongC& o) const { return lValue == o.lValue; }
};

// One rational element. The normalising constructor and Assign keep the sign in the numerator, reduce by
// the greatest common divisor and keep the denominator at or below 1000000; Set stores a pair unchanged.
class SDKRatC {
public:
    static constexpr std::int32_t kMaxDenominator = 1000000;

    SDKRatC() = default;
    SDKRatC(std::int32_t lNumerator, std::int32_t lDenominator);

    std::int32_t Numerator() const { return m_lNumerator; }
    std::int32_t Denominator() const { return m_lDenominator; }

    void SetZero() { m_lNumerator = 0, m_lDenominator = 1; }
    // A copy of another rational, then normalised in place.
    SDKRatC& Assign(const SDKRatC& other);
    // The raw store: the pair unchanged, also copied into out.
    void Set(std::int32_t lNumerator, std::int32_t lDenominator, SDKRatC* pOut = nullptr);

    // Numerator / denominator, truncated toward zero (0 for a zero denominator).
    std::int32_t Quotient() const;

    static SDKRatC Multiply(const SDKRatC& a, const SDKRatC& b);
    static SDKRatC Add(const SDKRatC& a, const SDKRatC& b);
    static SDKRatC Subtract(const SDKRatC& a, const SDKRatC& b);
    static SDKRatC Divide(const SDKRatC& a, const SDKRatC& b);
    // The text parser's sum: equal denominators add their numerators directly.
    static SDKRatC AddSameDenominator(const SDKRatC& a, const SDKRatC& b);
    static SDKRatC Normalize32(std::int64_t llNumerator, std::int64_t llDenominator);

    // Comparisons by cross products in 64 bits; a negative stored denominator is accounted for.
    static bool Equal(const SDKRatC& a, const SDKRatC& b);
    static bool Less(const SDKRatC& a, const SDKRatC& b);
    bool operator==(const SDKRatC& o) const { return Equal(*this, o); }

private:
    std::int32_t m_lNumerator = 0;
    std::int32_t m_lDenominator = 1;
};

// One text element: absent, or an owned NUL-terminated copy.
class SDKAsciiC {
public:
    SDKAsciiC() = default;
    explicit SDKAsciiC(const char* pszText) { AssignText(pszText); }
    SDKAsciiC(const SDKAsciiC& other) { AssignText(other.m_pszText); }
    SDKAsciiC& operator=(const SDKAsciiC& other);
    SDKAsciiC(SDKAsciiC&& other) noexcept : m_pszText(other.m_pszText) { other.m_pszText = nullptr; }
    SDKAsciiC& operator=(SDKAsciiC&& other) noexcept;
    ~SDKAsciiC() { delete[] m_pszText; }

    // Frees the old text and stores a copy of the new one; null stays absent.
    void AssignText(const char* pszText);
    bool IsAbsent() const { return m_pszText == nullptr; }
    // The text, or the empty text when absent.
    const char* Get() const { return m_pszText ? m_pszText : ""; }
    // The text, or null when absent.
    const char* Raw() const { return m_pszText; }

private:
    char* m_pszText = nullptr;
};

// Duplicates a text into a new heap block (null for null).
char* DuplicateText(const char* pszText);

// Copies a text into a buffer of cbSize bytes: whole when it fits with its terminator, else cut to
// cbSize - 1 characters and terminated; size 1 writes only the terminator, size 0 writes nothing.
void CopyTextBounded(char* pszBuffer, const char* pszText, std::size_t cbSize);

// The value of one tag at one linear index: an element count and the elements.
template <class T>
class SDKValueListC {
public:
    SDKValueListC() : m_Elements(1) {}

    int GetCount() const { return static_cast<int>(m_Elements.size()); }
    // Deep copy of another list (texts duplicated, rationals as stored).
    void Assign(const SDKValueListC& other) { m_Elements = other.m_Elements; }
    // New count n >= 0; the leading elements are kept, new ones are defaults.
    void Resize(int n) { m_Elements.resize(n < 0 ? 0 : static_cast<std::size_t>(n)); }
    // Element i; an element outside 0 .. count - 1 is refused with -4501.
    T& At(int i) {
        if (i < 0 || i >= GetCount()) throw static_cast<int>(KEL_ERR_BADPARAM);
        return m_Elements[static_cast<std::size_t>(i)];
    }
    const T& At(int i) const { return const_cast<SDKValueListC*>(this)->At(i); }

private:
    std::vector<T> m_Elements;
};
