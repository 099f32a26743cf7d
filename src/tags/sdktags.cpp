/*
 * Reads, checks, stores and formats the values of settings that may be kept separately per
 * combination of other settings, such as per window. A checked read picks the host's or the scan's
 * value set, finds the cell with GetIndex, and puts the stored value against a choice that says
 * which values are allowed. Because choices are costly to build, SharedChoiceFor keeps them under
 * stamps made of change counters, and writes that change a value move those counters so that the
 * kept choices go stale. Initialize must run before values are read or written, since CurrentSet
 * refuses when there is no storage. The scan thread reads a copy made by CopyToScanSet while a
 * snapshot is on, and one lock guards the kept choices and translations that both threads share.
 */
#include "tags/sdktags.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/readscope.h"
#include "base/settings.h"
#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "base/winkit.h"

namespace {


// Shared result buffers of the text operations; a caller copies what it keeps.
char s_szValueText[64];
// Apart from s_szValueText, so formatting a choice does not overwrite a number GetValueText has
// just formatted.
char s_szChoiceText[64];
char s_szTextDefault[1024];

// Bounds both the copy of a kept translation and the library's own output, so what
// NextScratchBuffer hands out must hold at least this many bytes.
constexpr std::size_t kScratchSize = 1024;

// Counts the zero bits below the lowest set bit: 0xFF00 gives 8 and 0xF0 gives 4. A mask of 0 ends
// the loop at once and gives 0.
int MaskShift(std::uint32_t dwMask) {
    int n = 0;
    while (dwMask && !(dwMask & 1u)) {
        dwMask >>= 1;
        ++n;
    }
    return n;
}

bool IsTextType(int iType) { return iType == KEL_TAG_TYPE_ASCII; }
// A range test on the type codes: a new type is known here only if its code lies between these
// two.
bool IsKnownType(int iType) { return iType >= KEL_TAG_TYPE_BYTE && iType <= KEL_TAG_TYPE_RATIONAL; }

// Whole results lose the denominator: 6/3 prints as "2", while 1/3 prints as "1/3". The
// denominator is tested first because the remainder would otherwise divide by zero.
const char* FormatRational(char* pszBuffer, std::size_t cb, const SDKRatC& r) {
    const std::int64_t n = r.Numerator(), d = r.Denominator();
    if (d != 0 && n % d == 0)
        std::snprintf(pszBuffer, cb, "%lld", static_cast<long long>(n / d));
    else
        std::snprintf(pszBuffer, cb, "%lld/%lld", static_cast<long long>(n), static_cast<long long>(d));
    return pszBuffer;
}

// Runs f with the Window tag at lValue, and puts the Window tag back to 0 whatever happens.
// The switch is put back before the read returns and kept choices are keyed by the window, so it
// leaves them valid.
template <class F>
void WithWindow(SDKTagBaseC* pWindow, std::int32_t lValue, F f) {
    const auto setWindow = [pWindow](std::int32_t l) {
        // Lives for this one write, so it has ended before f runs.
        const KelQuietWrite quiet(static_cast<const SDKTagBaseC*>(pWindow));
        pWindow->SetLong(0, l);
    };
    // Stands outside the try: if the switch itself throws, f has not run. Afterwards the tag goes
    // to 0 and not to a remembered value, which is right only for callers that found it at 0, as
    // NeedsWindowSwitch makes sure.
    setWindow(lValue);
    try {
        f();
    } catch (...) {
        setWindow(0);
        throw;
    }
    setWindow(0);
}

// The choices one thread built within its current read message, by tag and window.
struct KeptChoice {
    // A kept choice is served only while its stamp equals the one worked out for the present read;
    // nothing removes it the moment a setting changes.
    SDKTagBaseC::KeptStamp stamp;
    SharedChoicePtr pChoice;
};
// The guard is part of the key because a choice built behind a re-entrancy guard may differ from
// the plain one for the same tag and window.
struct KeptKey {
    const SDKTagBaseC* pTag;
    std::int32_t lWindow;
    std::uint64_t uGuard;
    bool operator==(const KeptKey&) const = default;
};
struct KeptKeyHash {
    std::size_t operator()(const KeptKey& k) const {
        // The window passes through an unsigned 32-bit type first, so that -1 is not sign-extended
        // across a 64-bit hash. Collisions are harmless, as the key's equality decides.
        return std::hash<const void*>()(k.pTag) ^
               (static_cast<std::size_t>(static_cast<std::uint32_t>(k.lWindow)) * 0x9E3779B1u) ^
               (static_cast<std::size_t>(k.uGuard) << 20);
    }
};
// A message asks few settings: the first of them are kept in place, in the message's own room.
struct KeptChoices {
    // The read message the entries belong to. SharedChoiceFor ignores the entries when this
    // differs from the current message, and 0 matches none, since host reads outside a message
    // return before they get here.
    std::uint64_t uScope = 0;
    static constexpr int kInPlace = 6;
    struct Entry {
        KeptKey key;
        KeptChoice kept;
    };
    // Entries below iInPlace are in use. They are filled from the front and not removed singly, so
    // the search can stop at iInPlace.
    Entry inPlace[kInPlace];
    int iInPlace = 0;
    std::unordered_map<KeptKey, KeptChoice, KeptKeyHash> more;

    // The pointer leads into this object: copy the choice out before the next Put or Clear.
    const KeptChoice* Find(const KeptKey& key) const {
        for (int i = 0; i < iInPlace; ++i)
            if (inPlace[i].key == key) return &inPlace[i].kept;
        const auto it = more.find(key);
        return it == more.end() ? nullptr : &it->second;
    }
    // A key lives in one place only. The first six distinct keys go into the array and the seventh
    // goes to the map; as the array empties only in Clear, a key in the map cannot turn up in the
    // array later.
    void Put(const KeptKey& key, KeptChoice kept) {
        for (int i = 0; i < iInPlace; ++i) {
            if (inPlace[i].key == key) {
                inPlace[i].kept = std::move(kept);
                return;
            }
        }
        if (iInPlace < kInPlace)
            inPlace[iInPlace++] = Entry{key, std::move(kept)};
        else
            more[key] = std::move(kept);
    }
    // Overwrites the used entries with blank ones, so that their shared choices are released now
    // and not when the slot is next used.
    void Clear() {
        for (int i = 0; i < iInPlace; ++i)
            inPlace[i] = Entry{};
        iInPlace = 0;
        more.clear();
    }
};
// ThreadKeptChoices constructs the object in place in a room of fixed size. Raising kInPlace or
// widening an entry may need a larger kReadScopeRoom.
static_assert(sizeof(KeptChoices) <= kReadScopeRoom && alignof(KeptChoices) <= alignof(std::max_align_t));
// Within a read message, in its room; destroyed with it.
KeptChoices& ThreadKeptChoices() {
    // Null until the first choice is kept in this message, so a message that keeps none does not
    // pay for the construction.
    auto* pKept = static_cast<KeptChoices*>(KelReadScopeData());
    if (!pKept) {
        pKept = new (KelReadScopeRoom()) KeptChoices();
        // Placement new leaves nobody to delete the object, so its destructor is handed over with
        // it. Without this the shared choices in it would never be released.
        KelSetReadScopeData(pKept, [](void* p) { static_cast<KeptChoices*>(p)->~KeptChoices(); });
    }
    return *pKept;
}

// Writes the front (1) and the back (-1) window.
template <class F>
void WriteBothWindows(SDKTagBaseC* pWindow, F f) {
    // f runs with the window tag at 1 and then at -1, and WithWindow puts back 0. If the first run
    // throws, the back window is not written, but the tag still returns to 0.
    WithWindow(pWindow, 1, [&] {
        f();
        pWindow->SetLong(0, -1);
        f();
    });
}


// Fits a stored value to a choice: a range clamps it and moves it to the nearest step, a list
// keeps it if present and otherwise gives the default for this element, and other kinds leave it
// alone. The stored value itself is not changed.
std::int32_t CheckLongAgainst(SDKChoiceBaseC* c, std::int32_t v, int iElement) {
    const std::uint32_t dwKind = c->GetKind();
    if (dwKind == KEL_CHOICE_KIND_RANGE) {
        const std::int32_t lMin = c->GetLong(KEL_CHOICE_FIRST);
        const std::int32_t lMax = c->GetLong(KEL_CHOICE_LAST);
        if (v <= lMin) return lMin;
        if (v >= lMax) return lMax;
        const std::int64_t step = c->GetLong(KEL_CHOICE_STEP);
        // Adding half a step before the division rounds to the nearest step. With a minimum of 10,
        // a step of 25 and v = 50, (40 + 12) / 25 is 2 and the result is 10 + 50 = 60, nearer than
        // 35. Steps of 0 and 1 skip this: 0 would divide by zero and 1 changes nothing.
        if (step != 0 && step != 1) return static_cast<std::int32_t>(lMin + step * ((v - lMin + step / 2) / step));
        return v;
    }
    if (dwKind & KEL_CHOICE_KIND_LIST) {
        const int n = c->GetCount();
        for (int i = 0; i < n; ++i)
            if (c->GetLong(i) == v) return v;
        return c->GetLongDefault(iElement);
    }
    return v;
}

// The same plan as CheckLongAgainst in fractions, so that steps such as 1/3 are met without
// floating-point error.
SDKRatC CheckRationalAgainst(SDKChoiceBaseC* c, const SDKRatC& v, int iElement) {
    const std::uint32_t dwKind = c->GetKind();
    if (dwKind == KEL_CHOICE_KIND_RANGE) {
        const SDKRatC rMin = c->GetRational(KEL_CHOICE_FIRST);
        if (!SDKRatC::Less(rMin, v)) return rMin;
        const SDKRatC rMax = c->GetRational(KEL_CHOICE_LAST);
        if (!SDKRatC::Less(v, rMax)) return rMax;
        const SDKRatC rStep = c->GetRational(KEL_CHOICE_STEP);
        // A zero step means there is no grid to round to, and dividing by it below must not
        // happen.
        if (rStep.Numerator() == 0) return v;
        // Rounds to the nearest step as for longs. With a minimum of 0, a step of 1/4 and v = 2/5,
        // 2/5 + 1/8 is 21/40, divided by 1/4 is 21/10, whose whole part 2 gives 2/4, that is one
        // half.
        const SDKRatC rHalfStep = SDKRatC::Multiply(rStep, SDKRatC(1, 2));
        const std::int32_t k =
            SDKRatC::Divide(SDKRatC::Add(SDKRatC::Subtract(v, rMin), rHalfStep), rStep).Quotient();
        return SDKRatC::Add(rMin, SDKRatC::Multiply(SDKRatC(k, 1), rStep));
    }
    if (dwKind & KEL_CHOICE_KIND_LIST) {
        // A linear search: it holds for lists in any order.
        const int n = c->GetCount();
        for (int i = 0; i < n; ++i)
            if (c->GetRational(i) == v) return v;
        return c->GetRationalDefault(iElement);
    }
    return v;
}

} // namespace

// Reads "3/4" as three quarters and "5" as 5/1. The slash must follow the digits directly, so "3
// /4" gives 3/1. Text that starts with no number gives 0, as strtol does.
SDKRatC ParseRationalItem(const char* pszItem) {
    char* pEnd = nullptr;
    const long lNumerator = std::strtol(pszItem, &pEnd, 10);
    long lDenominator = 1;
    if (pEnd && *pEnd == '/') lDenominator = std::strtol(pEnd + 1, nullptr, 10);
    return SDKRatC(static_cast<std::int32_t>(lNumerator), static_cast<std::int32_t>(lDenominator));
}

// Accepts a null tag and then reports no name and id 0, which ItemOf relies on. Callers such as
// RequireChoice and CurrentSet use the missing object right after this call, so KelRefuse must not
// return to them.
void RefuseTag(SDKTagBaseC* pTag, const char* pszCheck, long long llValue, std::int32_t iCode) {
    KelRefuse(pTag ? pTag->GetName() : nullptr, pTag ? pTag->GetPrivateId() : 0, pszCheck, llValue, iCode);
}

SharedChoicePtr RequireChoice(SDKTagBaseC* pTag) {
    SharedChoicePtr p = pTag->SharedChoice();
    if (!p) RefuseTag(pTag, "has choices");
    return p;
}

// ---- SDKTagBaseC ----

namespace {
// Guards every tag's kept slots and the kept translations; held only to look one up or fill it, never while
// a choice is built or the localisation library is asked.
SRWLOCK s_KeptLock = SRWLOCK_INIT;

// A choice kept across messages must hold everything it answers: one that answers a value read when it was
// built (any value, whose default is the value) is kept for its read message only, since such a value may
// come from the driver rather than the settings.
bool KeptAcrossMessages(SDKChoiceBaseC& c) { return c.GetKind() != KEL_CHOICE_KIND_ANY; }

// With the transparent marker here and in the equality, the maps can be searched by string_view,
// so a lookup builds no std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The translations of the texts settings show, by translation context and English text: a host's settings
// screen reads them again and again, and the library's answer changes only with the table or the
// user-interface language. The language is asked again after each host message that is not a pure read (a
// driver's creation and start among them), not at every read. Under s_KeptLock.
struct KeptTranslations {
    // The translation table generation the kept texts were made under; another one makes
    // FindTranslation miss and Localised start over.
    std::uint32_t uTable = 0;
    unsigned uLanguage = 0;
    std::uint32_t uLanguageAsked = 0; // the host generation the language was asked at
    bool bLanguageKnown = false;
    // The total over all contexts, since the limit applies to all kept texts together and not to
    // one context.
    int iTexts = 0;
    std::unordered_map<std::string, TextMap, TextHash, std::equal_to<>> byContext;
};
KeptTranslations s_Translations;
// A host can add texts of its own to a setting's choices: the kept ones start over past this many.
constexpr int kKeptTranslations = 1024;

// Copies the kept translation into pszBuffer; false when there is none under this table and host
// generation, bAskLanguage then true when the language was last asked before this host generation.
bool FindTranslation(std::string_view context, const char* pszEnglish, std::uint32_t uTable, std::uint32_t uHost,
                     char* pszBuffer, bool& bAskLanguage) {
    const KeptTranslations& kept = s_Translations;
    bool bFound = false;
    AcquireSRWLockShared(&s_KeptLock);
    // An unknown or outdated language counts as a miss even when the text is there, because the
    // language may have changed since it was kept.
    bAskLanguage = !kept.bLanguageKnown || kept.uLanguageAsked != uHost;
    if (!bAskLanguage && kept.uTable == uTable) {
        if (const auto c = kept.byContext.find(context); c != kept.byContext.end()) {
            if (const auto t = c->second.find(std::string_view(pszEnglish)); t != c->second.end()) {
                // Copied while the lock is held: another thread may clear the maps as soon as it
                // is released, so no pointer into them may leave this function.
                CopyTextBounded(pszBuffer, t->second.c_str(), kScratchSize);
                bFound = true;
            }
        }
    }
    ReleaseSRWLockShared(&s_KeptLock);
    return bFound;
}

// The language as asked at a host generation: another one than before drops every kept translation.
void NoteLanguage(unsigned uLanguage, std::uint32_t uHost) {
    KeptTranslations& kept = s_Translations;
    AcquireSRWLockExclusive(&s_KeptLock);
    // When the language is the same as before, the texts stay and only the generation moves on, so
    // the lookup that follows in Localised can hit again.
    if (kept.bLanguageKnown && kept.uLanguage != uLanguage) {
        kept.byContext.clear();
        kept.iTexts = 0;
    }
    kept.uLanguage = uLanguage;
    kept.uLanguageAsked = uHost;
    kept.bLanguageKnown = true;
    ReleaseSRWLockExclusive(&s_KeptLock);
}
} // namespace

// Looks in the tag's own slots, which outlive a message and are shared between threads, then in
// the current message's room, and builds with GetChoice when both miss. With bUnlessAny a null
// result can mean that the choice is known to take any value, so callers must not treat null as a
// failure.
SharedChoicePtr SDKTagBaseC::SharedChoiceFor(bool bUnlessAny) {
    // A save or restore asks with the checks off.
    if (SavingOrRestoring()) return GetChoice();
    const bool bScanThread = OnScanThread();
    const std::uint64_t uScope = KelCurrentReadScope();
    // The host keeps choices only for its read messages; the scan thread reads no others.
    if (!bScanThread && !uScope) return GetChoice();
    SDKTagBaseC* pWindow = WindowTag();
    // Window 0 also stands for having no window tag, or one whose storage has not been made yet,
    // which must not be read.
    const std::int32_t lWindow = pWindow && pWindow->HasValueStorage() ? pWindow->UserGetLong(0) : 0;
    const std::uint64_t uGuard = KelCurrentReadGuard();
    // 0 is the host, 1 the scan thread on the host's values and 2 the scan thread on the snapshot.
    // m_pOwner cannot be null in the last two, as OnScanThread is false without an owner.
    const std::uint8_t bReader = !bScanThread ? 0 : m_pOwner->IsScanSnapshot() ? 2 : 1;
    // What is built behind a re-entrancy guard answers the nested question of one message only.
    const bool bAcross = uGuard == 0;
    // The scan thread has no message room, and guarded choices must not reach the shared slots, so
    // nothing is kept here.
    if (bScanThread && !bAcross) return GetChoice();
    // Comes before the stamp is taken, so that any counter it moves is already part of the stamp.
    if (bAcross) RecheckSettingsFiles();
    // Read before the build: a change while it runs leaves the choice stale at once. The host's messages
    // act on the host set, so only the host's choices are built again after each of them; what they
    // write counts for every reader.
    const KeptStamp stamp{KelStateGeneration(), KelValuesGeneration(bReader == 2 ? 1 : 0),
                          bReader == 0 ? KelHostGeneration() : 0};
    if (bAcross) {
        SharedChoicePtr p;
        AcquireSRWLockShared(&s_KeptLock);
        // As KnownAnyChoice: the host's choice under these counters and window took any value.
        if (bUnlessAny && bReader == 0 && m_bAnyKnown && m_lAnyWindow == lWindow && m_AnyStamp == stamp) {
            ReleaseSRWLockShared(&s_KeptLock);
            return nullptr;
        }
        for (const KeptSlot& slot : m_aKept) {
            if (slot.pChoice && slot.bReader == bReader && slot.lWindow == lWindow && slot.stamp == stamp) {
                // The shared pointer is copied under the lock, which keeps the choice alive even
                // if another thread refills the slot right after.
                p = slot.pChoice;
                break;
            }
        }
        ReleaseSRWLockShared(&s_KeptLock);
        if (p) return p;
    }
    const KeptKey key{this, lWindow, uGuard};
    if (!bScanThread) {
        auto* pMessage = static_cast<KeptChoices*>(KelReadScopeData());
        // Entries left from another message are passed over here; they are cleared further down,
        // once there is something new to keep.
        if (pMessage && pMessage->uScope == uScope) {
            if (const KeptChoice* pKept = pMessage->Find(key); pKept && pKept->stamp == stamp) return pKept->pChoice;
        }
    }
    // Built without the lock, as building can read other tags that take it themselves. Two threads
    // may build the same choice at once, which costs time but gives each a valid one.
    SharedChoicePtr p = GetChoice();
    // A missing choice is not remembered, so the next read asks GetChoice again.
    if (!p) return p;
    if (bAcross && KeptAcrossMessages(*p)) {
        // Declared outside the locked stretch so that the replaced choice is destroyed after the
        // lock is released; its destructor then cannot hold up other readers.
        SharedChoicePtr pOld;
        AcquireSRWLockExclusive(&s_KeptLock);
        // Takes the slot that already serves this reader and window, whose content is outdated,
        // then an empty slot, and last the next one in turn. Taking the matching slot first keeps
        // duplicates from pushing out the choices of other windows.
        int iSlot = -1;
        for (int i = 0; i < kKeptSlots && iSlot < 0; ++i)
            if (m_aKept[i].bReader == bReader && m_aKept[i].lWindow == lWindow && m_aKept[i].pChoice)
                iSlot = i;
        for (int i = 0; i < kKeptSlots && iSlot < 0; ++i)
            if (!m_aKept[i].pChoice) iSlot = i;
        if (iSlot < 0) iSlot = m_bNextKept++ % kKeptSlots;
        KeptSlot& slot = m_aKept[iSlot];
        pOld = std::move(slot.pChoice);
        slot = KeptSlot{p, stamp, lWindow, bReader};
        ReleaseSRWLockExclusive(&s_KeptLock);
        return p;
    }
    // A choice of any value on the scan thread goes back unkept, as there is no message to hold
    // it.
    if (bScanThread) return p;
    // The choice itself may not outlast the message, but the fact that it takes any value may.
    // KnownAnyChoice and reads with bUnlessAny use it to save the build in later messages.
    if (bAcross) {
        const bool bAny = p->GetKind() == KEL_CHOICE_KIND_ANY;
        AcquireSRWLockExclusive(&s_KeptLock);
        m_bAnyKnown = bAny;
        m_AnyStamp = stamp;
        m_lAnyWindow = lWindow;
        ReleaseSRWLockExclusive(&s_KeptLock);
    }
    KeptChoices& kept = ThreadKeptChoices();
    // The room still holds entries under another scope number: empty it before taking the new
    // number, or old choices would pass for this message's.
    if (kept.uScope != uScope) {
        kept.Clear();
        kept.uScope = uScope;
    }
    kept.Put(key, KeptChoice{stamp, p});
    return p;
}

// Collects what a kept value depends on: window, index cell, reader and counters. On false the key
// is untouched and nothing may be kept or reused, as during a save, behind a guard, or on the host
// outside a read message.
bool SDKTagBaseC::KeptValueKeyNow(KeptValueKey& key) {
    if (SavingOrRestoring() || KelCurrentReadGuard() != 0) return false;
    // The scan thread reads in no message: what it keeps lasts while the counters stand, as its choices do.
    const bool bScanThread = OnScanThread();
    if (!bScanThread && !KelCurrentReadScope()) return false;
    RecheckSettingsFiles();
    SDKTagBaseC* pWindow = WindowTag();
    key.lWindow = pWindow && pWindow->HasValueStorage() ? pWindow->UserGetLong(0) : 0;
    // A tag without index dimensions has one cell, so the walk over index tags is spared.
    key.iIndex = GetIndexDimCount() > 0 ? GetIndex() : 0;
    key.bReader = !bScanThread ? 0 : m_pOwner->IsScanSnapshot() ? 2 : 1;
    key.stamp = KeptStamp{KelStateGeneration(), KelValuesGeneration(key.bReader == 2 ? 1 : 0),
                          key.bReader == 0 ? KelHostGeneration() : 0};
    return true;
}

// False means "not known", not "the choice limits the value". The note is written by host reads
// alone, so the scan thread gets false. No choice is built here.
bool SDKTagBaseC::KnownAnyChoice() {
    if (SavingOrRestoring() || OnScanThread() || !KelCurrentReadScope() || KelCurrentReadGuard() != 0)
        return false;
    RecheckSettingsFiles();
    SDKTagBaseC* pWindow = WindowTag();
    const std::int32_t lWindow = pWindow && pWindow->HasValueStorage() ? pWindow->UserGetLong(0) : 0;
    const KeptStamp stamp{KelStateGeneration(), KelValuesGeneration(0), KelHostGeneration()};
    AcquireSRWLockShared(&s_KeptLock);
    const bool bKnown = m_bAnyKnown && m_lAnyWindow == lWindow && m_AnyStamp == stamp;
    ReleaseSRWLockShared(&s_KeptLock);
    return bKnown;
}

SDKTagBaseC::~SDKTagBaseC() = default;

// This and the other base methods that log a "bad" text do no more than that and return a fixed
// answer where one is due. A call that ends in them shows in the log and changes no value.
void SDKTagBaseC::Initialize() { LogPrintfDefault("bad; called SDKTagC Initialize\n"); }

int SDKTagBaseC::GetType() {
    LogPrintfDefault("bad; called SDKTagC GetType\n");
    return KEL_TAG_TYPE_LONG;
}

// A tag without an owner is treated as not saving, not on the scan thread and without a window, so
// the callers of these three need no null test of the owner.
bool SDKTagBaseC::SavingOrRestoring() const { return m_pOwner && m_pOwner->IsSavingOrRestoring(); }
bool SDKTagBaseC::OnScanThread() const { return m_pOwner && m_pOwner->IsScanThread(); }
SDKTagBaseC* SDKTagBaseC::WindowTag() const { return m_pOwner ? m_pOwner->GetWindowTag() : nullptr; }

// Looks among the kept translations first and asks the library only on a miss. Null gives null.
// Other non-empty texts come back in a scratch buffer, so copy a result that must last.
const char* SDKTagBaseC::Localised(const char* pszEnglish) const {
    if (!pszEnglish) return nullptr;
    // Nothing to translate: an empty default is asked of a text setting's every read.
    if (!*pszEnglish) return "";
    const char* pszContext = m_pOwner ? m_pOwner->GetLocalizationContext() : nullptr;
    const std::string_view context = pszContext ? pszContext : "";
    char* pszBuffer = NextScratchBuffer();
    // Read before the lookup: a table opened meanwhile leaves the translation stale at once.
    const std::uint32_t uTable = toolkit::TranslationTableGeneration();
    const std::uint32_t uHost = KelHostGeneration();
    bool bAskLanguage = false;
    if (FindTranslation(context, pszEnglish, uTable, uHost, pszBuffer, bAskLanguage)) return pszBuffer;
    // The language is asked without the lock held. The second lookup is needed because the kept
    // texts are still good when the language turns out to be unchanged, which spares the library
    // call.
    if (bAskLanguage) {
        NoteLanguage(toolkit::GetUiLanguage(), uHost);
        if (FindTranslation(context, pszEnglish, uTable, uHost, pszBuffer, bAskLanguage)) return pszBuffer;
    }
    {
        // The tag's localisation context holds just for this call and ends with the block, before
        // the lock is taken.
        LocalizationScope scope(m_pOwner);
        toolkit::Translate(pszEnglish, pszBuffer, static_cast<int>(kScratchSize));
    }
    KeptTranslations& kept = s_Translations;
    AcquireSRWLockExclusive(&s_KeptLock);
    // Texts made under another table are dropped before anything is added, so the maps never mix
    // two tables.
    if (kept.uTable != uTable) {
        kept.byContext.clear();
        kept.iTexts = 0;
        kept.uTable = uTable;
    }
    // Kept only when nothing changed while the library was asked.
    if (uTable == toolkit::TranslationTableGeneration() && kept.bLanguageKnown && kept.uLanguageAsked == uHost) {
        // At 1024 texts everything goes at once and the maps fill again with what is being asked
        // for; there is no record of which texts are used most.
        if (kept.iTexts >= kKeptTranslations) {
            kept.byContext.clear();
            kept.iTexts = 0;
        }
        auto& texts = kept.byContext[std::string(context)];
        // Another thread may have added the same text while the library was asked. Then nothing is
        // inserted, and the count must stay in step with the maps.
        if (texts.try_emplace(pszEnglish, pszBuffer).second) ++kept.iTexts;
    }
    ReleaseSRWLockExclusive(&s_KeptLock);
    return pszBuffer;
}

// True when the tag keeps a value per window but the window tag stands at 0, which names neither
// side. Checked reads then take the front window, and checked writes go to both.
bool SDKTagBaseC::NeedsWindowSwitch() {
    if (!m_bWindowScoped) return false;
    SDKTagBaseC* pWindow = WindowTag();
    return pWindow && pWindow->UserGetLong(0) == 0;
}

// The opposite case: a window is selected, but this tag has no value of its own per window.
bool SDKTagBaseC::IsOutOfWindowScope() {
    if (m_bWindowScoped) return false;
    SDKTagBaseC* pWindow = WindowTag();
    return pWindow && pWindow->UserGetLong(0) != 0;
}

ChoicePtr SDKTagBaseC::GetChoice() {
    LogPrintfDefault("bad; called SDKTagC::GetChoice");
    return nullptr;
}

ChoicePtr SDKTagBaseC::GetDisabledChoice() {
    LogPrintfDefault("bad; called SDKTagBAaseC::GetDisabledChoice\n");
    return nullptr;
}

std::int32_t SDKTagBaseC::GetLong(int) {
    LogPrintfDefault("bad; called SDKTagC GetLong\n");
    return 1;
}
void SDKTagBaseC::SetLong(int, std::int32_t) { LogPrintfDefault("bad; called SDKTagC SetLong\n"); }
std::int32_t SDKTagBaseC::GetLongCheck(int, int) {
    LogPrintfDefault("bad; called SDKTagC GetLongCheck\n");
    return 1;
}
void SDKTagBaseC::SetLongCheck(int, std::int32_t) { LogPrintfDefault("bad; called SDKTagC SetLongCheck\n"); }
std::int32_t SDKTagBaseC::DriverGetLong(int) {
    LogPrintfDefault("bad; called SDKTagBaseC::DriverGetLong");
    return 0;
}
// Only the low 16 bits of the element count, so an iElement of -1 is asked as 65535.
std::int32_t SDKTagBaseC::GetLongDefault(int iElement) {
    return RequireChoice(this)->GetLongDefault(iElement & 0xFFFF);
}

const char* SDKTagBaseC::GetAscii() {
    LogPrintfDefault("bad; called SDKTagBaseC GetAscii\n");
    return "bad";
}
void SDKTagBaseC::SetAscii(const char*) { LogPrintfDefault("bad; called SDKTagBase SetAscii\n"); }
const char* SDKTagBaseC::GetAsciiCheck(int) {
    LogPrintfDefault("bad; called SDKTagBaseC GetAsciiCheck\n");
    return "bad";
}
void SDKTagBaseC::SetAsciiCheck(const char*) { LogPrintfDefault("bad; called SDKTagBase SetAsciiCheck\n"); }
char* SDKTagBaseC::GetAsciiDefault(int iSize, char* pszBuffer) {
    SharedChoicePtr c = RequireChoice(this);
    CopyTextBounded(pszBuffer, c->GetAsciiDefault(), static_cast<std::size_t>(iSize & 0xFFFF));
    return pszBuffer;
}
void SDKTagBaseC::UserSetAscii(const char*) { LogPrintfDefault("bad; called SKDTagBase::UserSetAscii\n"); }
const char* SDKTagBaseC::UserGetAscii() {
    LogPrintfDefault("bad; called SDKTagBaseC::UserGetAscii\n");
    return "bad";
}
const char* SDKTagBaseC::DriverGetAscii() {
    LogPrintfDefault("bad; called SDKTagBaseC::DriverGetAscii\n");
    return "bad";
}

SDKRatC SDKTagBaseC::GetRational(int) {
    LogPrintfDefault("bad; called SDKTagC GetRational\n");
    return SDKRatC(1, 1);
}
void SDKTagBaseC::SetRational(int, std::int32_t, std::int32_t) { LogPrintfDefault("bad; called SDKTagC SetRational\n"); }
SDKRatC SDKTagBaseC::GetRationalCheck(int, int) {
    LogPrintfDefault("bad; called SDKTagC GetRational\n");
    return SDKRatC(1, 1);
}
void SDKTagBaseC::SetRationalCheck(int, std::int32_t, std::int32_t) {
    LogPrintfDefault("bad; called SDKTagC SetRational\n");
}
SDKRatC SDKTagBaseC::GetRationalDefault(int iElement) {
    return RequireChoice(this)->GetRationalDefault(iElement & 0xFFFF);
}
void SDKTagBaseC::UserSetRational(int, std::int32_t, std::int32_t) {
    LogPrintfDefault("bad; called SKDTagBase::UserSetRational\n");
}
SDKRatC SDKTagBaseC::UserGetRational(int) {
    LogPrintfDefault("bad; called SDKTagBaseC::UserGetRational\n");
    return SDKRatC();
}
SDKRatC SDKTagBaseC::DriverGetRational(int) {
    LogPrintfDefault("bad; called SDKTagBaseC::DriverGetRational\n");
    return SDKRatC();
}

void SDKTagBaseC::SetDefaultOne() { LogPrintfDefault("bad; called SDKTagC SetDefaultOne\n"); }

// Turns the checks off for the time of the call, so that defaults also reach settings that are
// disabled at the moment. The earlier state is put back rather than plain false, because the call
// may come from within a save or restore.
void SDKTagBaseC::SetDefaultAll() {
    SDKTagOwnerI* pOwner = m_pOwner;
    const bool bWasSaving = pOwner && pOwner->IsSavingOrRestoring();
    if (pOwner) pOwner->SetSavingOrRestoring(true);
    // Runs however the function is left, including by an exception the catch below does not take.
    // Without it the tag's owner would stay in its saving state.
    KelScopeExit restore([pOwner, bWasSaving] {
        if (pOwner) pOwner->SetSavingOrRestoring(bWasSaving);
    });
    try {
        SDKTagCellC(this, -1).SetDefault();
    } catch (int) {
        // Errors thrown as int, such as the one in BuildIndexDims, end here and the caller learns
        // nothing of them; other exceptions pass on.
        LogPrintfDefault("save failed");
    }
}

int SDKTagBaseC::GetLengthDefault() { return RequireChoice(this)->GetLengthDefault(); }

void SDKTagBaseC::PushValues() { LogPrintfDefault("bad; called SDKTagBaseC\n"); }
void SDKTagBaseC::PopValues() { LogPrintfDefault("bad; called SDKTagBaseC\n"); }
void SDKTagBaseC::DropValues() { LogPrintfDefault("bad; called SDKTagBaseC\n"); }
int SDKTagBaseC::GetLength() {
    LogPrintfDefault("bad; called SDKTagC GetLength\n");
    return 1;
}
void SDKTagBaseC::SetLength(int) { LogPrintfDefault("bad: called SDKTagC SetLength\n"); }

// No dimensions by default: BuildIndexDims then leaves one combination, and GetIndex gives 0.
SDKIndexTableEntry* SDKTagBaseC::GetIndexTable(int* piDims) {
    if (piDims) *piDims = 0;
    return nullptr;
}

// Folds the positions of the index tags into one cell number, the first dimension running fastest.
// With sizes 3 and 4 and positions 2 and 1, the loop starts at the last dimension with 1 + 4 * 0 =
// 1 and ends with 2 + 3 * 1 = 5. Without dimensions the result is 0.
int SDKTagBaseC::GetIndex() {
    const int n = GetIndexDimCount();
    std::int64_t acc = 0;
    for (int d = n - 1; d >= 0; --d) {
        const SDKIndexDimC& dim = m_pIndexDims[d];
        // The stored value: a restricted choice list must not move a value to another cell. A value outside
        // the dimension maps into it as the checking read does.
        std::int64_t v = static_cast<std::int64_t>(dim.pIndexTag->UserGetLong(0)) - dim.iMinimum;
        if (v < 0 || v >= dim.iSize) v = static_cast<std::int64_t>(dim.pIndexTag->GetLong(0)) - dim.iMinimum;
        // An index tag outside its dimension would address storage that does not exist.
        if (v < 0 || v >= dim.iSize) RefuseTag(this, "index tag inside its dimension", v + dim.iMinimum);
        acc = v + dim.iSize * acc;
    }
    return static_cast<int>(acc);
}

// Turns the index table into dimensions with a minimum and a size. The index tags must already
// have their choices, as these set the sizes, so they have to be ready before the tags that depend
// on them.
void SDKTagBaseC::BuildIndexDims() {
    int n = 0;
    SDKIndexTableEntry* pTable = GetIndexTable(&n);
    if (n <= 0 || !pTable) n = 0;
    if (n > KEL_TAG_MAX_DIMS) RefuseTag(this, "index dimensions at most 3", n);
    std::unique_ptr<SDKIndexDimC[]> pDims;
    std::int64_t llIndexMax = 1;
    bool bWindowScoped = false;
    if (n > 0) {
        if (!m_pOwner) throw static_cast<int>(KEL_ERR_NOTAG);
        pDims = std::make_unique<SDKIndexDimC[]>(static_cast<std::size_t>(n));
        for (int d = 0; d < n; ++d) {
            SDKTagBaseC* pIndexTag = m_pOwner->GetTagByName(pTable[d].pszName);
            pTable[d].pTag = pIndexTag;
            SharedChoicePtr c = RequireChoice(pIndexTag);
            SDKIndexDimC& dim = pDims[d];
            dim.pIndexTag = pIndexTag;
            dim.iMinimum = c->GetLong(KEL_CHOICE_FIRST);
            dim.iChoiceCount = c->GetCount();
            dim.alChoices.reserve(static_cast<std::size_t>(dim.iChoiceCount));
            for (int i = 0; i < dim.iChoiceCount; ++i) dim.alChoices.push_back(c->GetLong(i));
            // The size spans first to last and is not the number of choices: a first of 1 and a
            // last of 8 take 8 cells even with three choices. GetIndex can then subtract the
            // minimum instead of searching, at the price of unused cells.
            const std::int64_t size = static_cast<std::int64_t>(c->GetLong(KEL_CHOICE_LAST)) - dim.iMinimum + 1;
            if (size < 1 || size > KEL_TAG_MAX_LENGTH) RefuseTag(this, "index dimension size 1 to 65536", size);
            dim.iSize = static_cast<int>(size);
            // Checked after each dimension, so the product stays small: at most 65536 times 65536
            // before the refusal, which fits 64 bits.
            llIndexMax *= size;
            if (llIndexMax > KEL_TAG_MAX_LENGTH) RefuseTag(this, "index combinations at most 65536", llIndexMax);
            if (pIndexTag->GetTagId() == keltag::Window) bWindowScoped = true;
        }
    }
    // The members are set only here, after the last check, so a refusal above leaves the earlier
    // dimensions and index maximum in force.
    m_iIndexDims = n;
    m_pIndexDims = std::move(pDims);
    m_iIndexMax = static_cast<int>(llIndexMax);
    m_bWindowScoped = bWindowScoped ? 1 : 0;
}

// Covers the elements of the current index combination; other combinations keep their values.
void SDKTagBaseC::SetLongAll(std::int32_t lValue) {
    const int n = GetLength();
    for (int i = 0; i < n; ++i) SetLong(i, lValue);
}

void SDKTagBaseC::SetRationalAll(std::int32_t lNumerator, std::int32_t lDenominator) {
    const int n = GetLength();
    for (int i = 0; i < n; ++i) SetRational(i, lNumerator, lDenominator);
}

// At least 1, also when there is no choice or its default length is 0.
int SDKTagBaseC::GetMaxLength() {
    SharedChoicePtr c = SharedChoice();
    if (!c) return 1;
    const int n = c->GetLengthDefault();
    return n > 1 ? n : 1;
}

// ---- Text forms ----

const char* SDKTagBaseC::GetValueText(int iElement, std::uint32_t dwMask) {
    // Gives the text a settings screen shows for the value. A mask picks out some bits as a
    // number, a list gives the text of the matching entry, a range the text at the value's
    // position, and what matches nothing is shown as itself. Number texts lie in shared buffers,
    // so copy the result before asking for another.
    const int iType = GetType();
    if (dwMask != 0) {
        if (!IsKnownType(iType)) return "bad type";
        if (IsTextType(iType) || iType == KEL_TAG_TYPE_RATIONAL) return GetValueText(iElement, 0);
        // With a mask of 0xFF00 and a value of 0x1234, the masked part 0x1200 is shifted down by 8
        // to 0x12 and shown as "18".
        const std::uint32_t x = (static_cast<std::uint32_t>(GetLong(iElement)) & dwMask) >> MaskShift(dwMask);
        std::snprintf(s_szValueText, sizeof s_szValueText, "%lu", static_cast<unsigned long>(x));
        return s_szValueText;
    }
    // A text of any value reads as itself or, when it is the choice's default, as its translation: a text
    // without one reads as itself either way, and needs no choice built.
    SharedChoicePtr c = IsTextType(iType) ? SharedChoiceUnlessAny() : SharedChoice();
    if (!c && IsTextType(iType)) {
        const char* t = GetAscii();
        // A text without a translation is its own display form whether or not it is the default.
        // Only when the two differ is the choice needed, to see whether this is the default.
        if (std::strcmp(Localised(t), t) == 0) return t;
        c = SharedChoice();
    }
    const std::uint32_t dwKind = c ? c->GetKind() : KEL_CHOICE_KIND_ANY;
    if (c && (dwKind & KEL_CHOICE_KIND_LIST)) {
        const int n = c->GetCount();
        if (IsTextType(iType)) {
            char szValue[128];
            CopyTextBounded(szValue, GetAscii(), sizeof szValue);
            if (const int i = c->PositionOfAscii(szValue); i >= 0) return GetChoiceTextOf(*c, i, 0);
        } else if (iType == KEL_TAG_TYPE_RATIONAL) {
            const SDKRatC r = GetRational(iElement);
            for (int i = 0; i < n; ++i)
                if (c->GetRational(i) == r) return GetChoiceTextOf(*c, i, 0);
        } else if (IsKnownType(iType)) {
            const std::int32_t v = GetLong(iElement);
            for (int i = 0; i < n; ++i)
                if (c->GetLong(i) == v) return GetChoiceTextOf(*c, i, 0);
        }
    }
    if (!IsKnownType(iType)) return "bad type";
    if (IsTextType(iType)) {
        const char* t = GetAscii();
        // Only the default is translated. Text that somebody entered is shown as it was entered,
        // even though a translation for it may exist.
        if (c && dwKind == KEL_CHOICE_KIND_ANY && std::strcmp(t, c->GetAsciiDefault()) == 0) return Localised(t);
        return t;
    }
    if (iType == KEL_TAG_TYPE_RATIONAL) return FormatRational(s_szValueText, sizeof s_szValueText, GetRational(iElement));
    const std::int32_t v = GetLong(iElement);
    if (c && dwKind == KEL_CHOICE_KIND_RANGE) {
        const std::int64_t lMin = c->GetLong(KEL_CHOICE_FIRST);
        const std::int64_t step = c->GetLong(KEL_CHOICE_STEP);
        if (step != 0) {
            // Finds the position by division instead of a search: with a minimum of 100 and a step
            // of 50, 250 gives position 3. The bounds test keeps values outside the choice away
            // from GetChoiceTextOf; they are printed as plain numbers below.
            const std::int64_t p = (v - lMin) / step;
            if (p >= 0 && p < c->GetCount()) return GetChoiceTextOf(*c, static_cast<int>(p), 0);
        }
    }
    std::snprintf(s_szValueText, sizeof s_szValueText, "%ld", static_cast<long>(v));
    return s_szValueText;
}

const char* SDKTagBaseC::GetChoiceText(int iPosition, std::uint32_t dwMask) {
    if (!IsKnownType(GetType())) return "bad type";
    SharedChoicePtr c = RequireChoice(this);
    return GetChoiceTextOf(*c, iPosition, dwMask);
}

// Takes the choice from the caller, so that a loop over all positions fetches it once and sees the
// same choice throughout.
const char* SDKTagBaseC::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) {
    const int iType = GetType();
    if (!IsKnownType(iType)) return "bad type";
    if (dwMask != 0) {
        if (IsTextType(iType) || iType == KEL_TAG_TYPE_RATIONAL) return GetChoiceTextOf(c, iPosition, 0);
        const std::uint32_t x =
            (static_cast<std::uint32_t>(c.GetLong(iPosition)) & dwMask) >> MaskShift(dwMask);
        std::snprintf(s_szChoiceText, sizeof s_szChoiceText, "%lu", static_cast<unsigned long>(x));
        return s_szChoiceText;
    }
    const std::uint32_t dwKind = c.GetKind();
    if (IsTextType(iType)) {
        if (dwKind == KEL_CHOICE_KIND_LIST) return Localised(c.GetAscii(iPosition));
        // A text choice that is no list has no text per position, so iPosition is ignored and the
        // tag's current value is given.
        const char* t = GetAscii();
        if (dwKind == KEL_CHOICE_KIND_ANY && std::strcmp(t, c.GetAsciiDefault()) == 0) return Localised(t);
        return t;
    }
    if (iType == KEL_TAG_TYPE_RATIONAL)
        return FormatRational(s_szChoiceText, sizeof s_szChoiceText, c.GetRational(iPosition));
    std::snprintf(s_szChoiceText, sizeof s_szChoiceText, "%ld", static_cast<long>(c.GetLong(iPosition)));
    return s_szChoiceText;
}

// The way back from GetValueText: finds the value whose shown text equals pszText and stores it.
// It tries list entries first, then takes text and rational values as typed, and for numbers tries
// a computed position, a search and at last the number itself. An unknown type changes nothing.
void SDKTagBaseC::SetFromTextAt(int iElement, const char* pszText, std::uint32_t dwMask) {
    if (!pszText) RefuseTag(this, "text given");
    const int iType = GetType();
    if (!IsKnownType(iType)) return;
    if (dwMask != 0) {
        if (IsTextType(iType) || iType == KEL_TAG_TYPE_RATIONAL) {
            SetFromTextAt(iElement, pszText, 0);
            return;
        }
        const std::uint32_t x = static_cast<std::uint32_t>(std::atol(pszText)) << MaskShift(dwMask);
        // Replaces the masked bits and keeps the others: with a mask of 0xFF00, a value of 0x0034
        // and the text "18", x is 0x1200 and 0x1234 is stored.
        SetLong(iElement, static_cast<std::int32_t>((static_cast<std::uint32_t>(GetLong(iElement)) & ~dwMask) | x));
        return;
    }
    SharedChoicePtr c = RequireChoice(this);
    const int n = c->GetCount();
    const std::uint32_t dwKind = c->GetKind();
    if (dwKind & KEL_CHOICE_KIND_LIST) {
        for (int i = 0; i < n; ++i) {
            // Compares with the text as shown, that is translated for text tags, because the
            // caller passes back what a screen displayed.
            if (std::strcmp(GetChoiceTextOf(*c, i, 0), pszText) != 0) continue;
            if (IsTextType(iType)) {
                // Stores the list's own text and not its translation, so the value stays valid
                // when the language changes. The copy keeps the write from depending on the
                // choice's memory.
                const SDKAsciiC value(c->GetAscii(i));
                SetAscii(value.Get());
            } else if (iType == KEL_TAG_TYPE_RATIONAL) {
                const SDKRatC r = c->GetRational(i);
                SetRational(iElement, r.Numerator(), r.Denominator());
            } else {
                SetLong(iElement, c->GetLong(i));
            }
            return;
        }
    }
    if (IsTextType(iType)) {
        // Copied first, since pszText may point into storage or a shared buffer that the calls
        // below write to.
        const SDKAsciiC text(pszText);
        if (dwKind == KEL_CHOICE_KIND_ANY) {
            const SDKAsciiC def(c->GetAsciiDefault());
            // The translated default is turned back into the untranslated one; stored as shown, it
            // would no longer equal the default in another language.
            if (std::strcmp(Localised(def.Get()), text.Get()) == 0) {
                SetAscii(def.Get());
                return;
            }
        }
        SetAscii(text.Get());
        return;
    }
    if (iType == KEL_TAG_TYPE_RATIONAL) {
        const SDKRatC r = ParseRationalItem(pszText);
        SetRational(iElement, r.Numerator(), r.Denominator());
        return;
    }
    // A shortcut for long, evenly spaced choices: the first two texts give start and step, so
    // "250" among 100, 150, 200 and so on is (250 - 100) / 50, position 3. The text there is
    // compared before it is trusted, and uneven choices fall through to the search. More than 10
    // entries also means that position 1 exists.
    if (n > 10) {
        const std::int64_t a = std::atoi(GetChoiceTextOf(*c, 0, 0));
        const std::int64_t b = std::atoi(GetChoiceTextOf(*c, 1, 0));
        const std::int64_t x = std::atoi(pszText);
        if (a != b) {
            const std::int64_t p = (x - a) / (b - a);
            if (p >= 0 && p < n && std::strcmp(GetChoiceTextOf(*c, static_cast<int>(p), 0), pszText) == 0) {
                SetLong(iElement, c->GetLong(static_cast<int>(p)));
                return;
            }
        }
    }
    // Bounds the cost of formatting and comparing each entry. For longer choices a text the
    // shortcut did not find is taken as a number.
    if (n < 10000) {
        for (int i = 0; i < n; ++i) {
            if (std::strcmp(GetChoiceTextOf(*c, i, 0), pszText) == 0) {
                SetLong(iElement, c->GetLong(i));
                return;
            }
        }
    }
    // The number is stored without being held against the choice. Text that does not start with a
    // number stores 0.
    SetLong(iElement, static_cast<std::int32_t>(std::atol(pszText)));
}

// ---- SDKTagC<T> ----

template <class T>
SDKTagC<T>::~SDKTagC() = default;

template <class T>
void SDKTagC<T>::Initialize() {
    // Storage made once: a second start must not multiply the index maximum again or lose the values.
    if (m_pVersions[0]) {
        LogPrintfDefault("SDKTagC<T>::Initialize for %s: already initialised\n", GetName());
        return;
    }
    // Must come first, because it sets m_iIndexMax, the number of cells allocated next. If it
    // refuses, no storage exists and Initialize can be called again.
    BuildIndexDims();
    m_pVersions[0] = std::make_unique<ValueSet>(static_cast<std::size_t>(m_iIndexMax));
    // Makes stale whatever was kept while this tag had no storage.
    KelStateChanged();
    LogPrintfDefault("SDKTagC<T>::Initialize for %s setting m_pVersions(m_iIndexMax=%d)=0x%x", GetName(), m_iIndexMax,
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&m_pVersions)));
}

// 1 is the scan's copy, used by the scan thread alone and only while the snapshot is on. The host
// thread stays on set 0 even then, so its changes do not reach a running scan.
template <class T>
int SDKTagC<T>::CurrentSetIndex() const {
    return (m_pOwner && m_pOwner->IsScanSnapshot() && m_pOwner->IsScanThread()) ? 1 : 0;
}

template <class T>
typename SDKTagC<T>::ValueSet& SDKTagC<T>::CurrentSet() {
    std::unique_ptr<ValueSet>& p = m_pVersions[CurrentSetIndex()];
    if (!p) {
        // Reached when Initialize has not run, or when the scan thread reads a snapshot before
        // CopyToScanSet has made its set.
        RefuseTag(this, "value storage exists");
    }
    return *p;
}

// The list for the current set and the current index combination. The reference holds until the
// set is replaced, as PopValues does, so fetch it anew after such calls.
template <class T>
SDKValueListC<T>& SDKTagC<T>::CurrentList() {
    ValueSet& set = CurrentSet();
    const int i = GetIndex();
    if (i < 0 || i >= static_cast<int>(set.size())) RefuseTag(this, "index combination inside the storage", i);
    return set[static_cast<std::size_t>(i)];
}

namespace {
// Stored alike: the same pairs and texts, not merely equal values.
bool SameStored(const SDKLongC& a, const SDKLongC& b) { return a.lValue == b.lValue; }
// Compares the parts and not the ratio, so 1/2 and 2/4 would count as different.
bool SameStored(const SDKRatC& a, const SDKRatC& b) {
    return a.Numerator() == b.Numerator() && a.Denominator() == b.Denominator();
}
// An absent text differs from an empty one. That case is settled first, because strcmp must not be
// given a null pointer.
bool SameStored(const SDKAsciiC& a, const SDKAsciiC& b) {
    if (a.IsAbsent() || b.IsAbsent()) return a.IsAbsent() == b.IsAbsent();
    return std::strcmp(a.Raw(), b.Raw()) == 0;
}
template <class T>
bool SameStored(const std::vector<SDKValueListC<T>>& a, const std::vector<SDKValueListC<T>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int n = a[i].GetCount();
        if (n != b[i].GetCount()) return false;
        for (int j = 0; j < n; ++j)
            if (!SameStored(a[i].At(j), b[i].At(j))) return false;
    }
    return true;
}
} // namespace

// Gives the scan its own copy of the host's values. It has to run before the scan thread first
// reads under the snapshot, or CurrentSet finds no storage.
template <class T>
void SDKTagC<T>::CopyToScanSet() {
    if (!m_pVersions[0]) return;
    // The last scan's set stays between scans: a scan of unchanged settings takes it as it is, and with it
    // what the scan thread kept of choices built from it.
    // Some choices answer otherwise during a scan; only the host reads on both sides of the snapshot.
    KelHostMessageChanged();
    // Leaving here without moving the value counter is the gain: stamps of the scan's kept choices
    // still match.
    if (m_pVersions[1] && SameStored(*m_pVersions[1], *m_pVersions[0])) return;
    if (m_pVersions[1])
        *m_pVersions[1] = *m_pVersions[0];
    else
        m_pVersions[1] = std::make_unique<ValueSet>(*m_pVersions[0]);
    // Kept choices are keyed by the window: its value alone leaves them valid.
    if (WindowTag() != this) KelValuesChanged(1);
}

// Drops the copies pushed during the scan, so that one left without its pop cannot be restored in
// a later scan. The value set itself stays.
template <class T>
void SDKTagC<T>::FreeScanSet() {
    // Nobody reads the set once the snapshot is off; it waits for the next scan's copy.
    m_pSavedVersions[1].clear();
    KelHostMessageChanged();
}

// Saves the values of all index combinations, not just the current one. Each set has its own
// stack, so push and pop must run on the same thread and with the snapshot in the same state.
template <class T>
void SDKTagC<T>::PushValues() {
    const int iSet = CurrentSetIndex();
    ValueSet& set = CurrentSet();
    m_pSavedVersions[iSet].push_back(std::make_unique<ValueSet>(set));
}

template <class T>
void SDKTagC<T>::PopValues() {
    const int iSet = CurrentSetIndex();
    // Called for its refusal alone: without storage there is nothing to restore into.
    CurrentSet();
    auto& stack = m_pSavedVersions[iSet];
    if (stack.empty()) RefuseTag(this, "saved values to restore");
    // Replaces the whole set, so lists and texts taken from it before the call must not be used
    // afterwards.
    m_pVersions[iSet] = std::move(stack.back());
    stack.pop_back();
    KelValuesChanged(iSet);
}

// Forgets the last saved copy and keeps the current values, which is why no counter moves.
template <class T>
void SDKTagC<T>::DropValues() {
    auto& stack = m_pSavedVersions[CurrentSetIndex()];
    if (stack.empty()) RefuseTag(this, "saved values to drop");
    stack.pop_back();
}

template <class T>
int SDKTagC<T>::GetLength() {
    return CurrentList().GetCount();
}

// Applies to the current index combination. The value counter moves even when the length stays the
// same.
template <class T>
void SDKTagC<T>::SetLength(int iCount) {
    if (iCount < 0 || iCount > KEL_TAG_MAX_LENGTH) RefuseTag(this, "length 0 to 65536", iCount);
    CurrentList().Resize(iCount);
    KelValuesChanged(CurrentSetIndex());
}

template <class T>
SDKTagCellC SDKTagC<T>::CellAll() {
    return SDKTagCellC(this, -1, SDKTagCellC::kEveryCombination, nullptr, nullptr);
}

// The template bodies are in this source file, so a tag of another value type links only if it is
// instantiated here as well.
template class SDKTagC<SDKLongC>;
template class SDKTagC<SDKRatC>;
template class SDKTagC<SDKAsciiC>;

// ---- SDKTagLongC ----

ChoicePtr SDKTagLongC::GetChoice() { return std::make_unique<SDKChoiceAnyLongC>(this, UserGetLong(0), 1); }
ChoicePtr SDKTagLongC::GetDisabledChoice() { return std::make_unique<SDKChoiceOneLongC>(GetDisabledLong()); }
std::int32_t SDKTagLongC::GetLong(int iElement) { return CurrentList().At(iElement).lValue; }
void SDKTagLongC::SetLong(int iElement, std::int32_t lValue) {
    std::int32_t& lSlot = CurrentList().At(iElement).lValue;
    // A write of the value already there changes nothing kept (the sub-window reset by every window switch).
    if (lSlot == lValue) return;
    lSlot = lValue;
    // Kept choices are keyed by the window: the scan thread's step from window to window leaves them valid.
    if (OnScanThread() && WindowTag() == this) return;
    KelValuesChanged(CurrentSetIndex(), static_cast<SDKTagBaseC*>(this));
}

// On the scan thread the answer comes from DriverGetLong, possibly out of the tag's cache, and is
// not put against the choice here. Otherwise a disabled tag gives its disabled value, and an
// enabled one its stored value fitted to the choice. A nonzero bDriver skips the first step, so
// code behind DriverGetLong can ask for the checked setting without coming back to itself.
std::int32_t SDKTagLongC::GetLongCheck(int iElement, int bDriver) {
    if (!bDriver && OnScanThread()) {
        if (UsesCache() && m_bCacheEnabled) {
            if (!m_bCacheValid) {
                m_lCachedValue = DriverGetLong(iElement);
                m_bCacheValid = 1;
            }
            return m_lCachedValue;
        }
        return DriverGetLong(iElement);
    }
    if (!SavingOrRestoring() && !IsEnabled()) return GetDisabledLong();
    std::int32_t v = 0;
    if (NeedsWindowSwitch())
        WithWindow(WindowTag(), 1, [&] { v = UserGetLong(iElement); });
    else
        v = UserGetLong(iElement);
    // A choice of any value leaves the value as it is.
    SharedChoicePtr c = SharedChoiceUnlessAny();
    return c ? CheckLongAgainst(c.get(), v, iElement) : v;
}

// A write to a disabled tag is dropped silently, except during a save or restore. The value is not
// fitted to the choice at this point; GetLongCheck does that on reading, so a value outside
// today's choice can count again when the choice widens.
void SDKTagLongC::SetLongCheck(int iElement, std::int32_t lValue) {
    if (!SavingOrRestoring() && !IsEnabled()) return;
    if (!NeedsWindowSwitch()) {
        UserSetLong(iElement, lValue);
        return;
    }
    WriteBothWindows(WindowTag(), [&] { UserSetLong(iElement, lValue); });
}

void SDKTagLongC::SetDefaultOne() {
    // The local pointer keeps the choice alive through the loop, although the first writes already
    // make the kept one stale.
    SharedChoicePtr c = RequireChoice(this);
    const int n = c->GetLengthDefault();
    // The length comes first, so that the elements written next exist.
    SetLength(n);
    for (int i = 0; i < n; ++i) SetLong(i, c->GetLongDefault(i));
}

// The counter moves on each call, even for adding an entry that is already there, and the manager
// is made on first use.
SDKRatChoiceManager& SDKTagLongC::Manager() {
    // Only the changes of the excluded and allowed choices ask for it; the lists count again when changed.
    KelStateChanged();
    if (!m_pChoiceManager) m_pChoiceManager = std::make_unique<SDKRatChoiceManager>();
    return *m_pChoiceManager;
}
// The manager works on rationals, as it does for rational tags, so a long goes in over 1.
void SDKTagLongC::AddExcludedChoice(std::int32_t l) { Manager().AddExcluded(SDKRatC(l, 1)); }
void SDKTagLongC::RemoveExcludedChoice(std::int32_t l) { Manager().RemoveExcluded(SDKRatC(l, 1)); }
void SDKTagLongC::ClearExcludedChoices() { Manager().ClearExcluded(); }
void SDKTagLongC::AddAllowedChoice(std::int32_t l) { Manager().AddAllowed(SDKRatC(l, 1)); }
void SDKTagLongC::RemoveAllowedChoice(std::int32_t l) { Manager().RemoveAllowed(SDKRatC(l, 1)); }
void SDKTagLongC::ClearAllowedChoices() { Manager().ClearAllowed(); }

// Asking for 0 gives false even when an element holds 0.
bool SDKTagLongC::ContainsValue(std::int32_t lValue) {
    if (lValue == 0) return false;
    const int n = GetLength();
    for (int i = 0; i < n; ++i)
        if (GetLong(i) == lValue) return true;
    return false;
}

// Passes the address of its own parameter, which is gone when Cell returns, so the cell has to
// take the index over while it is constructed.
SDKTagCellC SDKTagLongC::Cell(std::int32_t lFirstIndex) { return SDKTagCellC(this, -1, 1, &lFirstIndex, m_pOwner); }

// ---- SDKTagRatC ----

ChoicePtr SDKTagRatC::GetChoice() { return std::make_unique<SDKChoiceAnyRatC>(this, UserGetRational(0), 1); }
ChoicePtr SDKTagRatC::GetDisabledChoice() { return std::make_unique<SDKChoiceOneRatC>(GetDisabledRational()); }

void SDKTagRatC::SetLong(int iElement, std::int32_t lValue) {
    const SDKRatC r(lValue, 1);
    SetRational(iElement, r.Numerator(), r.Denominator());
}

void SDKTagRatC::SetLongCheck(int iElement, std::int32_t lValue) {
    const SDKRatC r(lValue, 1);
    SetRationalCheck(iElement, r.Numerator(), r.Denominator());
}

SDKRatC SDKTagRatC::GetRational(int iElement) { return CurrentList().At(iElement); }
void SDKTagRatC::SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) {
    SDKRatC& rSlot = CurrentList().At(iElement);
    const SDKRatC rBefore = rSlot;
    rSlot.Set(lNumerator, lDenominator);
    // Compares what is stored before and after Set, not the arguments, so the counter moves only
    // if the stored pair really differs.
    if (rSlot.Numerator() != rBefore.Numerator() || rSlot.Denominator() != rBefore.Denominator())
        KelValuesChanged(CurrentSetIndex());
}

// Follows the steps of SDKTagLongC::GetLongCheck but without a driver cache, and keeps the result
// of the fraction arithmetic between reads.
SDKRatC SDKTagRatC::GetRationalCheck(int iElement, int bDriver) {
    if (!bDriver && OnScanThread()) return DriverGetRational(iElement);
    if (!SavingOrRestoring() && !IsEnabled()) return GetDisabledRational();
    SDKRatC v;
    if (NeedsWindowSwitch())
        WithWindow(WindowTag(), 1, [&] { v = UserGetRational(iElement); });
    else
        v = UserGetRational(iElement);
    // A choice of any value leaves the value as it is.
    const auto check = [&] {
        SharedChoicePtr c = SharedChoiceUnlessAny();
        return c ? CheckRationalAgainst(c.get(), v, iElement) : v;
    };
    // The check's arithmetic is kept with the value it was worked out for: a value from elsewhere than the
    // settings is put against the choice again.
    const CheckedValue kept = m_KeptCheck.Get(*this, [&] { return CheckedValue{v, iElement, check()}; });
    // What is kept carries no element in its key: after a read of element 0, a read of element 1
    // can get the result for 0 back. The comparison catches this and works the check out directly.
    if (kept.iElement == iElement && kept.value.Numerator() == v.Numerator() &&
        kept.value.Denominator() == v.Denominator())
        return kept.checked;
    return check();
}

void SDKTagRatC::SetRationalCheck(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) {
    if (!SavingOrRestoring() && !IsEnabled()) return;
    // During a save or restore the write goes straight to the cell in force, whatever the window
    // tag says.
    if (SavingOrRestoring() || !NeedsWindowSwitch()) {
        UserSetRational(iElement, lNumerator, lDenominator);
        return;
    }
    WriteBothWindows(WindowTag(), [&] { UserSetRational(iElement, lNumerator, lDenominator); });
}

void SDKTagRatC::SetDefaultOne() {
    SharedChoicePtr c = RequireChoice(this);
    const int n = c->GetLengthDefault();
    SetLength(n);
    for (int i = 0; i < n; ++i) {
        const SDKRatC r = c->GetRationalDefault(i);
        SetRational(i, r.Numerator(), r.Denominator());
    }
}

SDKRatChoiceManager& SDKTagRatC::Manager() {
    // Only the changes of the excluded and allowed choices ask for it; the lists count again when changed.
    KelStateChanged();
    if (!m_pChoiceManager) m_pChoiceManager = std::make_unique<SDKRatChoiceManager>();
    return *m_pChoiceManager;
}
void SDKTagRatC::AddExcludedChoice(const SDKRatC& v) { Manager().AddExcluded(SDKRatC().Assign(v)); }
void SDKTagRatC::RemoveExcludedChoice(const SDKRatC& v) { Manager().RemoveExcluded(SDKRatC().Assign(v)); }
void SDKTagRatC::ClearExcludedChoices() { Manager().ClearExcluded(); }
void SDKTagRatC::AddAllowedChoice(const SDKRatC& v) { Manager().AddAllowed(SDKRatC().Assign(v)); }
void SDKTagRatC::RemoveAllowedChoice(const SDKRatC& v) { Manager().RemoveAllowed(SDKRatC().Assign(v)); }
void SDKTagRatC::ClearAllowedChoices() { Manager().ClearAllowed(); }

SDKTagCellC SDKTagRatC::Cell(std::int32_t lFirstIndex) { return SDKTagCellC(this, -1, 1, &lFirstIndex, m_pOwner); }

// ---- SDKTagAsciiC ----

ChoicePtr SDKTagAsciiC::GetChoice() { return std::make_unique<SDKChoiceAnyAsciiC>(this, UserGetAscii(), 1); }
ChoicePtr SDKTagAsciiC::GetDisabledChoice() { return std::make_unique<SDKChoiceOneAsciiC>(GetDisabledAscii()); }
// A text tag holds its text in element 0.
const char* SDKTagAsciiC::GetAscii() { return CurrentList().At(0).Get(); }
void SDKTagAsciiC::SetAscii(const char* pszText) {
    SDKAsciiC& slot = CurrentList().At(0);
    const char* pszBefore = slot.Raw();
    // Decided before AssignText, which replaces the storage pszBefore points to. Null and empty
    // text count as different, and the null tests keep strcmp away from null pointers.
    const bool bSame =
        (pszBefore == nullptr) == (pszText == nullptr) && (!pszText || std::strcmp(pszBefore, pszText) == 0);
    slot.AssignText(pszText);
    if (!bSame) KelValuesChanged(CurrentSetIndex());
}
// The length in characters with the closing zero, not the number of elements: "abc" gives 4 and an
// empty text 1.
int SDKTagAsciiC::GetLength() { return static_cast<int>(std::strlen(GetAscii())) + 1; }

const char* SDKTagAsciiC::GetAsciiCheck(int bDriver) {
    if (!bDriver && OnScanThread()) return DriverGetAscii();
    if (!SavingOrRestoring() && !IsEnabled()) return GetDisabledAscii();
    const char* t = nullptr;
    if (NeedsWindowSwitch())
        WithWindow(WindowTag(), 1, [&] { t = SDKTagAsciiC::GetAscii(); });
    else
        t = UserGetAscii();
    SharedChoicePtr c = SharedChoiceUnlessAny();
    // Only a list can turn a text down. With a choice of any other kind the stored text is
    // returned as it is.
    if (c && (c->GetKind() & KEL_CHOICE_KIND_LIST)) {
        if (c->PositionOfAscii(t) >= 0) return t;
        // Copied into a shared buffer because the default's text belongs to the choice, which this
        // function may be the last to hold. The next such read overwrites it.
        CopyTextBounded(s_szTextDefault, c->GetAsciiDefault(), sizeof s_szTextDefault);
        return s_szTextDefault;
    }
    return t;
}

void SDKTagAsciiC::SetAsciiCheck(const char* pszText) {
    if (!SavingOrRestoring() && !IsEnabled()) return;
    // The text may lie in this tag's own storage, which the first write replaces.
    const SDKAsciiC text(pszText);
    if (!NeedsWindowSwitch()) {
        UserSetAscii(text.Raw());
        return;
    }
    WriteBothWindows(WindowTag(), [&] { UserSetAscii(text.Raw()); });
}

void SDKTagAsciiC::SetDefaultOne() {
    SharedChoicePtr c = RequireChoice(this);
    // No SetLength is needed, as the whole text is one element. The copy means that SetAscii does
    // not read from the choice while the value changes.
    const SDKAsciiC def(c->GetAsciiDefault());
    SetAscii(def.Get());
}

SDKAsciiChoiceManager& SDKTagAsciiC::Manager() {
    // Only the changes of the excluded and allowed choices ask for it; the lists count again when changed.
    KelStateChanged();
    if (!m_pChoiceManager) m_pChoiceManager = std::make_unique<SDKAsciiChoiceManager>();
    return *m_pChoiceManager;
}

namespace {
// Refuses null before an item is made from it, and names no tag, as it is not told which one
// asked.
SDKAsciiChoiceItemC ItemOf(const char* pszText) {
    if (!pszText) RefuseTag(nullptr, "choice text given");
    return SDKAsciiChoiceItemC(pszText, 0, 0);
}
} // namespace

// Manager() is evaluated before its argument, so a refused null text has already moved the state
// counter; that costs a rebuild of kept choices but leaves the list as it was.
void SDKTagAsciiC::AddExcludedChoice(const char* t) { Manager().AddExcluded(ItemOf(t)); }
void SDKTagAsciiC::RemoveExcludedChoice(const char* t) { Manager().RemoveExcluded(ItemOf(t)); }
void SDKTagAsciiC::ClearExcludedChoices() { Manager().ClearExcluded(); }
void SDKTagAsciiC::AddAllowedChoice(const char* t) { Manager().AddAllowed(ItemOf(t)); }
void SDKTagAsciiC::RemoveAllowedChoice(const char* t) { Manager().RemoveAllowed(ItemOf(t)); }
void SDKTagAsciiC::ClearAllowedChoices() { Manager().ClearAllowed(); }
