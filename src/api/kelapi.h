// The ZENT driver interface: entry point, chain record, handle block, message and error codes.
// Hosts, the module and the tests all include this one header; nothing here depends on the module.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define KEL_CALLBACK __stdcall
#else
#define KEL_CALLBACK
#endif

// A word that may carry an address is pointer-sized (Win64 widened WPARAM and LPARAM the same way);
// plain 32-bit values stay 32-bit.
using KelWord = std::intptr_t;
using KelResult = std::int32_t;

// KelMain and every chain entry share this form: (handle, message, lParam1, lParam2).
using KelEntryProc = KelResult(KEL_CALLBACK*)(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                              KelWord lParam2);

// One level of the host's next-driver chain.
struct DriverChainEntry {
    KelEntryProc pfnEntry; // null: no entry function
    KelWord dwWord1;       // copied, never interpreted
    KelWord hHandle;       // first argument of pfnEntry; 0: no next driver at this level
    KelWord dwWord3;       // copied, never interpreted
};

// The handle block: its address is the host's handle for one driver. The host reads and writes it, so the
// layout is fixed; on Win64 every field after the chain record moves by the 16 bytes the record grew.
#pragma pack(push, 4)
struct HandleBlock {
    DriverChainEntry chain; // the driver's own chain record; chain.hHandle is the block's address
    std::uint16_t wSize;    // size of the block in bytes
    std::uint8_t reserved1[26];
    std::uint16_t wErrorId; // completes a packed page-presence answer; written by the host only
    std::uint8_t reserved2[66];
    std::uint32_t dwHostState; // written by the host only; see KEL_HOST_STATE_*
    std::uint8_t reserved3[416];
    void* pDriver; // the driver object
    void* hMemory; // movable global memory handle of this block
};
#pragma pack(pop)

inline constexpr std::uint32_t KEL_HOST_STATE_NORMAL = 0;
inline constexpr std::uint32_t KEL_HOST_STATE_RESTRICTED = 2;
// Answers of KEL_DRV_STACK, whether the feeder holds a page.
inline constexpr KelResult KEL_STACK_UNKNOWN = 0;
inline constexpr KelResult KEL_STACK_NOPAGE = 1;
inline constexpr KelResult KEL_STACK_PAGE = 2;
inline constexpr std::uint32_t KEL_HANDLE_BLOCK_ALLOC_FLAGS = 0x2042; // moveable | zero-init | DDE-share

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DriverChainEntry) == 16);
static_assert(offsetof(HandleBlock, wSize) == 16);
static_assert(offsetof(HandleBlock, wErrorId) == 44);
static_assert(offsetof(HandleBlock, dwHostState) == 112);
static_assert(offsetof(HandleBlock, pDriver) == 532);
static_assert(offsetof(HandleBlock, hMemory) == 536);
static_assert(sizeof(HandleBlock) == 540);
#else
static_assert(sizeof(DriverChainEntry) == 4 * sizeof(void*));
static_assert(offsetof(HandleBlock, wSize) == sizeof(DriverChainEntry));
static_assert(offsetof(HandleBlock, wErrorId) == 44 + 16);
static_assert(offsetof(HandleBlock, dwHostState) == 112 + 16);
static_assert(offsetof(HandleBlock, pDriver) == 532 + 16);
static_assert(offsetof(HandleBlock, hMemory) == 548 + 8);
static_assert(sizeof(HandleBlock) == 564);
#endif

// A result word: a thrown code c in -65536..-1 comes back as (c << 16) | error id.
inline constexpr KelResult KelPackError(int code, std::uint16_t wErrorId) {
    return static_cast<KelResult>((static_cast<std::uint32_t>(code) << 16) | wErrorId);
}
inline constexpr bool KelIsPlainCode(KelResult r) {
    return (static_cast<std::uint32_t>(r) >> 16) == 0xFFFFu;
}
// The error number a result word carries: its high half, or the word itself for a plain code.
inline constexpr int KelErrorNumber(KelResult r) {
    return KelIsPlainCode(r) ? static_cast<std::int16_t>(r & 0xFFFF) : static_cast<std::int16_t>(r >> 16);
}
inline constexpr std::uint16_t KelErrorIdOf(KelResult r) {
    return static_cast<std::uint16_t>(r & 0xFFFF);
}

// ---- Message codes (low 16 bits of the message value) -------------------------------------------------
// One list gives the enum and the names hosts and logs show: N is a code with a name in the interface's
// table, U one without.
// clang-format off
#define KEL_MESSAGES(N, U) \
    N(KEL_DRV_LOADED, 259) \
    N(KEL_DRV_SETNEXT, 272) \
    U(KEL_DRV_GETNEXT, 274) \
    N(KEL_DRV_SET_DIALOG, 288) \
    U(KEL_DRV_ABOUT_DIALOG, 289) \
    N(KEL_DRV_CONFIGURE, 290) \
    N(KEL_DRV_SET_MORE, 291) \
    U(KEL_DRV_AREA_DIALOG, 292) \
    U(KEL_DRV_EXTENDED_DIALOG, 293) \
    U(KEL_DRV_SET_PAINT_CALLBACK, 294) \
    U(KEL_DRV_WIA_DIALOG, 297) \
    N(KEL_DRV_SWAP_WINDOWS, 304) \
    N(KEL_DRV_SET_ERROR, 512) \
    N(KEL_DRV_SET_HERROR, 528) \
    N(KEL_DRV_GET_STRING, 544) \
    /* passed down the chain */ \
    U(KEL_DRV_GET_STRING_EX, 545) \
    N(KEL_DRV_GET_EXTENDED_ERROR_LENGTH, 549) \
    N(KEL_DRV_GET_EXTENDED_ERROR, 550) \
    N(KEL_TAG_GET_LONG, 784) \
    N(KEL_TAG_GET_RATIONAL, 785) \
    N(KEL_TAG_GET_ASCII, 786) \
    N(KEL_TAG_GET_LENGTH, 788) \
    U(KEL_TAG_GET_TWAIN_INFO, 789) \
    N(KEL_TAG_SET_ASCII, 800) \
    N(KEL_TAG_SET_LONG, 801) \
    N(KEL_TAG_SET_RATIONAL, 802) \
    N(KEL_TAG_SET_LENGTH, 803) \
    N(KEL_TAG_GET_LONG_DEF, 816) \
    N(KEL_TAG_GET_RATIONAL_DEF, 817) \
    N(KEL_TAG_GET_ASCII_DEF, 818) \
    N(KEL_TAG_GET_LENGTH_DEF, 819) \
    N(KEL_TAG_SET_DEFAULT, 832) \
    N(KEL_TAG_GET_FLAGS, 833) \
    N(KEL_TAG_GET_TYPE, 834) \
    N(KEL_TAG_SAVE_VALUE, 835) \
    N(KEL_TAG_FLUSH_VALUE, 836) \
    N(KEL_TAG_RESTORE_VALUE, 837) \
    N(KEL_TAG_SAVE_FILE, 838) \
    N(KEL_TAG_RESTORE_FILE, 839) \
    N(KEL_TAG_SAVE_FILEEX, 840) \
    N(KEL_TAG_RESTORE_FILEEX, 841) \
    U(KEL_TAG_GET_AFFECT_COUNT, 866) \
    U(KEL_TAG_GET_AFFECT, 867) \
    N(KEL_CHOICE_GET_COUNT, 1040) \
    N(KEL_CHOICE_GET_LONG, 1041) \
    N(KEL_CHOICE_GET_RATIONAL, 1042) \
    N(KEL_CHOICE_GET_ASCII, 1043) \
    N(KEL_CHOICE_GET_ASCII_LEN, 1044) \
    N(KEL_CHOICE_GET_FLAGS, 1045) \
    N(KEL_CHOICE_SET_LONG, 1056) \
    N(KEL_CHOICE_SET_RATIONAL, 1057) \
    N(KEL_CHOICE_SET_ASCII, 1058) \
    N(KEL_CHOICE_SET_NEXT, 1059) \
    N(KEL_CHOICE_MODIFY_LONG, 1060) \
    N(KEL_CHOICE_MODIFY_RATIONAL, 1061) \
    N(KEL_CHOICE_MODIFY_ASCII, 1062) \
    N(KEL_DRV_EXTRADRIVER, 1177) \
    N(KEL_DRV_EXTRASTACK, 1280) \
    N(KEL_DRV_EXTRAPAGE, 1281) \
    N(KEL_DRV_EXTRAZONE, 1282) \
    N(KEL_DRV_NDRIVER, 1296) \
    N(KEL_DRV_NSTACK, 1297) \
    N(KEL_DRV_NPAGE, 1298) \
    N(KEL_DRV_NZONE, 1299) \
    N(KEL_DRV_SDRIVER, 1312) \
    N(KEL_DRV_SSTACK, 1313) \
    N(KEL_DRV_SPAGE, 1314) \
    N(KEL_DRV_SZONE, 1315) \
    N(KEL_DRV_EDRIVER, 1328) \
    N(KEL_DRV_ESTACK, 1329) \
    N(KEL_DRV_EPAGE, 1330) \
    N(KEL_DRV_EZONE, 1331) \
    N(KEL_DRV_NEXTPAGE, 1332) \
    N(KEL_DRV_GET_TYPE, 1344) \
    N(KEL_DRV_NDATA, 1536) \
    N(KEL_DRV_SDATA, 1537) \
    N(KEL_DRV_DATA, 1538) \
    N(KEL_DRV_FORWARD, 1539) \
    N(KEL_DRV_STACK, 1540) \
    N(KEL_DRV_STRIP, 1541) \
    N(KEL_DRV_SCANAHEADCLEAR, 1542) \
    N(KEL_DRV_SENDGAMMA, 1543) \
    N(KEL_DRV_SENDDITHER, 1544) \
    N(KEL_DRV_READGAMMAFILE, 1545) \
    N(KEL_DRV_READDITHERFILE, 1546) \
    N(KEL_DRV_GETREGIONS, 1547) \
    U(KEL_DRV_BARDATAREADY, 1585) \
    U(KEL_DRV_GET_COUNTER_TAGS, 1622) \
    U(KEL_DRV_SET_COUNTER_TAGS, 1623) \
    N(KEL_DRV_NETWORK_RESPOND, 1640) \
    N(KEL_DRV_NETWORK_OPEN, 1641) \
    U(KEL_DRV_ENDORSER_PRINT_STRING, 1642) \
    N(KEL_DRV_NETWORK_OPENDIALOG, 1643) \
    U(KEL_DRV_NETWORK_SHARE_SCANNER, 1644) \
    U(KEL_DRV_NETWORK_STOP_SHARING, 1645) \
    U(KEL_DRV_NETWORK_ADD_CONFIG, 1646) \
    U(KEL_DRV_NETWORK_DELETE_CONFIG, 1647) \
    U(KEL_DRV_PROFILE_SAVE, 1648) \
    U(KEL_DRV_PROFILE_DELETE, 1649) \
    U(KEL_DRV_PROFILE_IMPORT, 1650) \
    U(KEL_DRV_ENDORSER_DATA_START, 1651) \
    U(KEL_DRV_ENDORSER_DATA_READY, 1652)
// clang-format on

enum KelMessage : std::uint32_t {
#define KEL_MESSAGE_ENUM(name, code) name = code,
    KEL_MESSAGES(KEL_MESSAGE_ENUM, KEL_MESSAGE_ENUM)
#undef KEL_MESSAGE_ENUM
};

inline constexpr std::uint32_t KEL_MESSAGE_CODE_MASK = 0xFFFF;
inline constexpr std::uint32_t KEL_CHAIN_CODE_MASK = 0xFFF;
inline constexpr std::int32_t KEL_EXTENDED_ERROR_LENGTH = 8192;

// ---- Dialogs ---------------------------------------------------------------------------------------------
// The host's record of a modeless dialog (KEL_DRV_EXTENDED_DIALOG, KEL_DRV_WIA_DIALOG), passed by address in
// lParam2; its callbacks take that address. The window is written by the driver: the dialog's window while it
// is open, 0 once it has closed.
struct KelDialogInfo;
using KelDialogCallback = std::int32_t(KEL_CALLBACK*)(KelDialogInfo* pInfo);
struct KelDialogInfo {
    void* hWindow;
    std::int32_t lCloseOnOk;     // non-zero: a modeless property sheet closes itself on OK
    std::uint32_t dwFlags;       // dialog flags added to the dialog's own
    KelDialogCallback pfnOk;     // the user confirmed; a negative answer ends the dialog as a cancel does
    KelDialogCallback pfnCancel; // the user cancelled; a non-zero answer keeps the dialog open
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(KelDialogInfo) == 20);
static_assert(offsetof(KelDialogInfo, pfnCancel) == 16);
#else
static_assert(offsetof(KelDialogInfo, lCloseOnOk) == sizeof(void*));
static_assert(offsetof(KelDialogInfo, pfnOk) == sizeof(void*) + 8);
#endif

// The driver's notification to the host, through the host's record: (KEL_TAG_SET_DEFAULT, 0) every setting
// went back to its default.
inline constexpr std::uint32_t KEL_DRV_NOTIFY_HOST = 1548;

// ---- Error codes (thrown as int, negative) ------------------------------------------------------------
enum KelError : int {
    KEL_ERR_NOPAGE = -4401,
    KEL_ERR_NOTEXT = -4403,
    KEL_ERR_SOFTWARE = -4433,
    KEL_ERR_BATCHSEP = -4464,
    KEL_ERR_NOMEMORY = -4500,
    KEL_ERR_BADPARAM = -4501,
    KEL_ERR_NOTAG = -4502,
    KEL_ERR_NONAME = -4508,
    KEL_ERR_FILEWRITE = -4512,
    KEL_ERR_FILEOPEN = -4515,
    KEL_ERR_ENDZONE = -4522,
    KEL_ERR_CANCELLED = -4526,
    KEL_ERR_GAMMAFILE = -4546,
    KEL_ERR_RESTRICTED = -4587,
    KEL_ERR_LOCKCOUNT = -4629,
    KEL_ERR_NETWORK_OPEN = -4640,
    KEL_ERR_NETWORK_CONNECT = -4646,
    KEL_ERR_PRESET_NONAME = -4680,
    KEL_ERR_PRESET_NOPATH = -4681,
    KEL_ERR_PRESET_IMPORT = -4683,
};

// The per-key callbacks of KEL_TAG_SAVE_FILEEX and KEL_TAG_RESTORE_FILEEX, shaped as the Windows
// private-profile string calls so that a host may pass WritePrivateProfileStringA and
// GetPrivateProfileStringA themselves: the context is then the section name. A negative answer is an
// error code.
using KelTagFileWriteProc = int(KEL_CALLBACK*)(const void* pContext, const char* pszKey, const char* pszValue,
                                               const char* pszFile);
using KelTagFileReadProc = int(KEL_CALLBACK*)(const void* pContext, const char* pszKey,
                                              const char* pszDefault, char* pszBuffer,
                                              std::uint32_t cchBuffer, const char* pszFile);

// lParam1 of a tag or choice message: the tag number in the low half, an index, length or flag in the
// high half.
inline constexpr KelWord KelTagParam(std::uint32_t wTag, std::uint32_t wHigh = 0) {
    return static_cast<KelWord>(((wHigh & 0xFFFF) << 16) | (wTag & 0xFFFF));
}

// Kind flags of a choice, as the host reads them (KEL_CHOICE_GET_FLAGS).
enum KelChoiceKind : std::uint32_t {
    KEL_CHOICE_KIND_RANGE = 0x20000,
    KEL_CHOICE_KIND_LIST = 0x40000, // lists, one-value choices and restricted ranges
    KEL_CHOICE_KIND_ANY = 0x80000,
};

// Special choice indexes, each in its 16-bit and its 32-bit form.
inline constexpr int KEL_CHOICE_FIRST = 0xFFFF;
inline constexpr int KEL_CHOICE_LAST = 0xFFFE;
inline constexpr int KEL_CHOICE_STEP = 0xFFFD; // a range's step; refused elsewhere

// Flags of the KEL_CHOICE_MODIFY_* messages (high half of lParam1).
enum KelChoiceModifyFlag : std::uint32_t {
    KEL_MODIFY_ADD_EXCLUDED = 1,
    KEL_MODIFY_REMOVE_EXCLUDED = 2,
    KEL_MODIFY_CLEAR_EXCLUDED = 3,
    KEL_MODIFY_ADD_ALLOWED = 4,
    KEL_MODIFY_REMOVE_ALLOWED = 5,
    KEL_MODIFY_CLEAR_ALLOWED = 6,
};

// Tag value kinds as the interface numbers them.
enum KelTagType : std::uint16_t {
    KEL_TYPE_ASCII = 2,
    KEL_TYPE_LONG = 4,
    KEL_TYPE_RATIONAL = 5,
};
