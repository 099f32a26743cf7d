// The catalogue of the driver's settings as data: one row per setting, in registration order, and the
// check that the rows hang together.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/catalogue.def.h"
#include "catalogue/choicedata.h"
#include "core/earlystart.h"

enum class SDKCatKind : std::uint8_t { LONG = 4, RAT = 5, TEXT = 2 }; // the tag model's type codes
enum class SDKCatIndex : std::uint8_t { NONE = 0, WINDOW = 1, WINDOW_SUB = 2 }; // = number of dimensions
enum class SDKCatChoice : std::uint8_t {
    TEXT_LIST,
    ANY_TEXT,
    RANGE,
    LONG_LIST,
    ANY_LONG,
    ONE_LONG,
    RAT_LIST,
    AS_XRESOLUTION,
    LIST_OR_ONE,
    RANGE_LIST_OR_ONE,
    ENGINE_LIST,
    AS_DETECTPAGESIZE,
};

// Ids of the settings: their position in the catalogue.
enum SDKCatId : int {
#define KEL_CAT_ID(n, Name, ...) CAT_##Name,
    KEL_CATALOGUE(KEL_CAT_ID)
#undef KEL_CAT_ID
        CAT_COUNT
};

struct SDKCatRowC {
    int iOrder;
    const char* pszName;
    std::uint16_t wNumber;
    std::uint32_t dwPrivate; // 0: the same as the number
    SDKCatKind kind;
    bool bSaved;
    bool bSticky;
    SDKCatIndex index;
    SDKCatChoice choice;
    bool bRule;
    bool bStandardClass;
};

extern const SDKCatRowC g_Catalogue[CAT_COUNT];


// The fixed choices of the settings that have them.
extern const SDKCatChoiceDataC g_CatalogueChoices[];
extern const int g_iCatalogueChoiceCount;

// Checks rows against the catalogue's own rules: registration order, unique names and numbers, and the
// totals of every column. Answers the empty text, or a description that names the offending row.
std::string VerifyCatalogue(const SDKCatRowC* pRows, int iCount);
// Checks choice data against the rows: a known setting of a number kind, minimum not above maximum, a
// positive step, a non-empty list, the default inside the choices; and the index names against the rows
// (each a long setting without an index of its own).
std::string VerifyCatalogueChoices(const SDKCatRowC* pRows, int iCount, const SDKCatChoiceDataC* pChoices,
                                   int iChoiceCount, const char* const* ppszIndexNames, int iIndexNames);
