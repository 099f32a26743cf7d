// Tag value objects: one setting's value, choices and default on their way to and from an engine connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Each subclass below hands its own kind to the KelTag constructor, so GetKind tells the holder of
// a plain KelTag pointer which subclass it may cast to. A new subclass needs a value of its own
// here.
enum KelTagKind : std::int32_t { KEL_TAG_KIND_RAT = 1, KEL_TAG_KIND_LONG = 2, KEL_TAG_KIND_ASCII = 3 };

class KelTag {
public:
    KelTag(std::int32_t lTagId, std::int32_t lSecondaryId, std::int32_t lKind)
        : m_lTagId(lTagId), m_lSecondaryId(lSecondaryId), m_lKind(lKind) {}
    // Virtual because the subclasses own vectors and strings, which a delete through a KelTag
    // pointer must free too.
    virtual ~KelTag() = default;
    std::int32_t GetTagId() const { return m_lTagId; }
    std::int32_t GetSecondaryId() const { return m_lSecondaryId; }
    std::int32_t GetKind() const { return m_lKind; }

private:
    std::int32_t m_lTagId;
    std::int32_t m_lSecondaryId;
    std::int32_t m_lKind;
};

class KelTagLong : public KelTag {
public:
    // Without a value the tag starts with value 0, default 0 and no choices, so a 0 read back does
    // not show that a value was ever set.
    KelTagLong(std::int32_t lTagId, std::int32_t lSecondaryId)
        : KelTag(lTagId, lSecondaryId, KEL_TAG_KIND_LONG) {}
    KelTagLong(std::int32_t lTagId, std::int32_t lSecondaryId, std::int32_t lValue)
        : KelTag(lTagId, lSecondaryId, KEL_TAG_KIND_LONG), m_lValue(lValue) {}
    std::int32_t GetValue() const { return m_lValue; }
    void SetValue(std::int32_t lValue) { m_lValue = lValue; }
    // Hands out the tag's own list, not a copy: the caller fills it in place, and references to
    // its elements go stale when it grows.
    std::vector<std::int32_t>& Choices() { return m_Choices; }
    const std::vector<std::int32_t>& Choices() const { return m_Choices; }
    std::int32_t GetDefault() const { return m_lDefault; }
    void SetDefault(std::int32_t lDefault) { m_lDefault = lDefault; }

private:
    std::int32_t m_lValue = 0;
    std::vector<std::int32_t> m_Choices;
    std::int32_t m_lDefault = 0;
};

// Holds the two numbers as given, neither reduced nor checked. A fresh pair is 0/0, so test the
// denominator before dividing.
struct KelRatPair {
    std::int32_t lNumerator = 0;
    std::int32_t lDenominator = 0;
    // Compares field by field, not by value: 1/2 and 2/4 are different pairs.
    bool operator==(const KelRatPair&) const = default;
};

class KelTagRat : public KelTag {
public:
    KelTagRat(std::int32_t lTagId, std::int32_t lSecondaryId)
        : KelTag(lTagId, lSecondaryId, KEL_TAG_KIND_RAT) {}
    KelTagRat(std::int32_t lTagId, std::int32_t lSecondaryId, std::int32_t lNumerator,
              std::int32_t lDenominator)
        : KelTag(lTagId, lSecondaryId, KEL_TAG_KIND_RAT), m_Value{lNumerator, lDenominator} {}
    KelRatPair GetValue() const { return m_Value; }
    void SetValue(std::int32_t lNumerator, std::int32_t lDenominator) {
        m_Value = {lNumerator, lDenominator};
    }
    std::vector<KelRatPair>& Choices() { return m_Choices; }
    const std::vector<KelRatPair>& Choices() const { return m_Choices; }
    KelRatPair GetDefault() const { return m_Default; }
    void SetDefault(std::int32_t lNumerator, std::int32_t lDenominator) {
        m_Default = {lNumerator, lDenominator};
    }

private:
    KelRatPair m_Value;
    std::vector<KelRatPair> m_Choices;
    KelRatPair m_Default;
};

class KelTagAscii : public KelTag {
public:
    KelTagAscii(std::int32_t lTagId, std::int32_t lSecondaryId)
        : KelTag(lTagId, lSecondaryId, KEL_TAG_KIND_ASCII) {}
    KelTagAscii(std::int32_t lTagId, std::int32_t lSecondaryId, const char* pBytes, std::size_t cbLength)
        : KelTag(lTagId, lSecondaryId, KEL_TAG_KIND_ASCII) {
        SetText(pBytes, cbLength);
    }
    // Exactly the given bytes; no terminator is implied.
    void SetText(const char* pBytes, std::size_t cbLength) {
        // A null pointer gives empty text whatever length comes with it. The source must not lie
        // inside m_Text itself, since assign may overwrite or free it while copying.
        m_Text.assign(pBytes, pBytes + (pBytes ? cbLength : 0));
    }
    // Read no more than GetLength bytes. The pointer holds only until the next SetText, and for
    // empty text it may be null.
    const char* GetBytes() const { return m_Text.data(); }
    std::size_t GetLength() const { return m_Text.size(); }
    // Goes by length, so zero bytes inside the text survive: four stored bytes "abc\0" give a
    // string of size 4.
    std::string GetText() const { return std::string(m_Text.begin(), m_Text.end()); }
    std::vector<std::string>& Choices() { return m_Choices; }
    const std::vector<std::string>& Choices() const { return m_Choices; }
    const std::string& GetDefault() const { return m_Default; }
    void SetDefault(const std::string& text) { m_Default = text; }

private:
    std::vector<char> m_Text;
    std::vector<std::string> m_Choices;
    std::string m_Default;
};

// A range view over a rational's choices: entries 0 minimum, 1 maximum, 2 step, 3 default.
class KelTagRatRange {
public:
    // Sizing the list to four up front is what lets the setters index it unchecked. Missing
    // entries become 0/0 and any beyond the fourth are cut off; shrinking the list later would
    // break the view.
    explicit KelTagRatRange(KelTagRat& rat) : m_Rat(rat) { m_Rat.Choices().resize(4); }
    void SetMinimum(std::int32_t n, std::int32_t d) { m_Rat.Choices()[0] = {n, d}; }
    void SetMaximum(std::int32_t n, std::int32_t d) { m_Rat.Choices()[1] = {n, d}; }
    void SetStep(std::int32_t n, std::int32_t d) { m_Rat.Choices()[2] = {n, d}; }
    // Writes entry 3 of the choices; the default that KelTagRat::GetDefault returns is a separate
    // field and stays as it was.
    void SetDefault(std::int32_t n, std::int32_t d) { m_Rat.Choices()[3] = {n, d}; }
    KelRatPair GetMaximum() const { return m_Rat.Choices()[1]; }

private:
    // Only a reference: the view writes straight into this tag's choices, and the tag must outlive
    // it.
    KelTagRat& m_Rat;
};
