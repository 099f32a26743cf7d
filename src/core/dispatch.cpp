// The single host-message dispatcher, the next-driver chain and the error-text messages.
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/drverror.h"
#include "base/entry.h"
#include "base/readscope.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "base/toolkit.h"
#include "base/winkit.h"
#include "api/tagnumbers.h"
#include "tags/sdktags.h"

namespace {

constexpr std::uint32_t kNoChainPassFirst = 1792; // tag settings in 1792..1898 are not passed on
constexpr std::uint32_t kNoChainPassLast = 1898;

// Codes that still run while the host has the driver in its restricted state.
bool AllowedWhenRestricted(std::uint32_t wCode) {
    // A code listed here goes on to Dispatch; for any other, HandleMessage throws
    // KEL_ERR_RESTRICTED before a handler runs. KEL_DRV_EDRIVER is listed, so a restricted driver
    // can still be ended, while the ends of a stack, page or zone are refused.
    switch (wCode) {
    case KEL_DRV_GET_STRING:
    case KEL_DRV_GET_STRING_EX:
    case KEL_DRV_EXTRADRIVER:
    case KEL_DRV_EXTRASTACK:
    case KEL_DRV_EXTRAPAGE:
    case KEL_DRV_EXTRAZONE:
    case KEL_DRV_EDRIVER:
        return true;
    default:
        return false;
    }
}

// Turns a thrown code into the message result. A plain code gets the given error id packed in; a
// word that is already packed passes unchanged, so it keeps the error id it was given where it was
// made.
KelResult EncodeThrown(int iCode, std::uint16_t wErrorId) {
    if (KelIsPlainCode(iCode)) return KelPackError(iCode, wErrorId);
    return iCode;
}

// The tag messages carry the tag id in these 16 bits: 0x00010700 gives 0x0700, which is tag 1792.
std::uint32_t LowHalf(KelWord w) {
    return static_cast<std::uint32_t>(w) & 0xFFFF;
}

// Runs a handler between its entry and exit log lines; its result is the message result.
template <typename Handler>
std::int32_t Bracketed(const char* pszEnter, const char* pszExit, Handler handler) {
    LogPrintf(LOG_ZENT_MSG, "%s", pszEnter);
    // A throw from the handler goes straight to HandleMessage, so the log then shows the entry
    // line without its exit line.
    const std::int32_t r = handler();
    LogPrintf(LOG_ZENT_MSG, "%s", pszExit);
    return r;
}

} // namespace

// A handler fails either by throwing an int or by returning a negative result. A thrown code is
// packed with m_wErrorId here; a returned one goes to the host as it is. NewData calls this method
// again from inside a message, so everything in it must bear being nested.
KelResult SDKDriverBaseC::HandleMessage(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                                        KelWord lParam2) {
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    m_Scan.SetHostCallTick(GetTickCount());
    // Every data call passes here: with the log off nothing is looked up or formatted.
    if (LogAccepts(LOG_UNKNOWN))
        LogPrintfDefault("in handlemessage %08x, %s, %08x, %08x",
                         static_cast<unsigned>(reinterpret_cast<KelWord>(pBlock)), GetMessageName(wCode),
                         static_cast<unsigned>(lParam1), static_cast<unsigned>(lParam2));

    // Whatever a message that is not a pure read changes, the host's kept choices are built again after it
    // (and after what it changed while it ran).
    const bool bPureRead = IsReadMessage(wCode);
    if (!bPureRead) KelHostMessageChanged();
    // Declared outside the try block, so it also runs after a failed message, once the error has
    // been encoded and logged.
    KelScopeExit afterMessage([bPureRead] {
        if (!bPureRead) KelHostMessageChanged();
    });
    KelResult result = 0;
    try {
        // A driver started in the normal state has the toolkit's scan-ahead clear sent first,
        // before Dispatch reaches StartDriver.
        if (wCode == KEL_DRV_SDRIVER && m_pHandleBlock &&
            m_pHandleBlock->dwHostState == KEL_HOST_STATE_NORMAL)
            toolkit::DefaultProc(reinterpret_cast<KelWord>(pBlock), KEL_DRV_SCANAHEADCLEAR, 0, 0);
        // Thrown inside the try block, so the refusal is packed with the error id like any other
        // thrown code.
        if (m_pHandleBlock && m_pHandleBlock->dwHostState == KEL_HOST_STATE_RESTRICTED &&
            !AllowedWhenRestricted(wCode))
            throw static_cast<int>(KEL_ERR_RESTRICTED);
        result = Dispatch(pBlock, dwMessage, lParam1, lParam2);
    } catch (int iCode) {
        // Read where caught: a rethrow to read it costs as much as the throw.
        result = EncodeThrown(iCode, m_wErrorId);
    } catch (...) {
        result = EncodeCurrentError();
    }

    // The error's text is asked of the toolkit only for the log: a page's end answers every data call after
    // its last bytes with an error.
    if (result < 0) {
        if (LogAccepts(LOG_ZENT_MSG)) {
            char szText[KEL_FORMAT_ERROR_BUFFER];
            // FormatDriverError leaves the buffer untouched when another call is already
            // formatting; the empty string keeps the log line below from reading uninitialised
            // bytes.
            szText[0] = '\0';
            FormatDriverError(this, result, szText, 0);
            LogPrintf(LOG_ZENT_MSG, "Returning Error 0x%x (%d): \"%s\"\n", static_cast<unsigned>(result),
                      KelErrorNumber(result), szText);
        }
    } else if (LogAccepts(LOG_UNKNOWN)) {
        LogPrintfDefault("Returning SUCCESS\n");
    }
    if (LogAccepts(LOG_UNKNOWN))
        LogPrintfDefault("out of handlemessage %08x, %s, %08x, %08x",
                         static_cast<unsigned>(reinterpret_cast<KelWord>(pBlock)), GetMessageName(wCode),
                         static_cast<unsigned>(lParam1), static_cast<unsigned>(lParam2));
    return result;
}

KelResult SDKDriverBaseC::Dispatch(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                                   KelWord lParam2) {
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    // What lParam1 holds depends on the code: a window, a pointer, a number or two 16-bit halves.
    // hParent therefore means something only in the dialog cases.
    HWND hParent = reinterpret_cast<HWND>(lParam1);
    switch (wCode) {
    case KEL_DRV_SETNEXT:
        SetNext(reinterpret_cast<const DriverChainEntry*>(lParam1));
        return 0;
    case KEL_DRV_GETNEXT:
        if (!lParam2) throw static_cast<int>(KEL_ERR_BADPARAM);
        GetNext(reinterpret_cast<DriverChainEntry*>(lParam2));
        return 0;
    case KEL_DRV_SET_DIALOG:
        return SetDialog(hParent, lParam2);
    case KEL_DRV_SET_MORE:
        SetMoreDialog(hParent);
        return 0;
    case KEL_DRV_ABOUT_DIALOG:
        LogPrintf(LOG_ZENT_MSG, "About Dialog\n");
        AboutDialog(hParent);
        return 0;
    case KEL_DRV_CONFIGURE: {
        const std::int32_t r = ConfigureDialog(hParent);
        // Thrown rather than returned, so that HandleMessage passes the code through EncodeThrown;
        // the reopen below is then skipped.
        if (r != 0) throw static_cast<int>(r);
        if (m_bDriverStarted) ReopenAfterConfigure();
        return 0;
    }
    case KEL_DRV_AREA_DIALOG:
        LogPrintf(LOG_ZENT_MSG, "Area Dialog\n");
        AreaDialog(hParent, lParam2);
        return 0;
    case KEL_DRV_EXTENDED_DIALOG: {
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_EXTENDED_DIALOG\n");
        std::int32_t r = 0;
        // The guard takes a function without a result, so the dialog's answer comes back through
        // the captured r.
        UseOldAffectsGuarded([&] { r = ExtendedDialog(hParent, lParam2); });
        return r;
    }
    case KEL_DRV_SET_PAINT_CALLBACK:
        SetPaintCallback(lParam1, lParam2);
        return 0;
    case KEL_DRV_WIA_DIALOG: {
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_WIA_DIALOG\n");
        std::int32_t r = 0;
        UseOldAffectsGuarded([&] { r = WiaDialog(hParent, lParam2); });
        return r;
    }
    case KEL_DRV_SET_ERROR:
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_SET_ERROR (Err=%d (0x%x)\n", static_cast<int>(lParam1),
                  static_cast<unsigned>(lParam1));
        // Only the low 16 bits are kept: 0x00012345 stores 0x2345. From here on this id is packed
        // into the plain codes thrown by handlers, and GetString compares ids with it to tell the
        // driver's own errors from those of the next driver.
        m_wErrorId = static_cast<std::uint16_t>(LowHalf(lParam1));
        return 0;
    case KEL_DRV_GET_STRING:
        if (!lParam2) throw static_cast<int>(KEL_ERR_BADPARAM);
        GetString(static_cast<std::uint32_t>(lParam1), reinterpret_cast<char*>(lParam2));
        return 0;
    case KEL_DRV_GET_EXTENDED_ERROR_LENGTH:
        return GetExtendedErrorLength();
    case KEL_DRV_GET_EXTENDED_ERROR:
        if (!lParam2) throw static_cast<int>(KEL_ERR_BADPARAM);
        return GetExtendedError(static_cast<std::int32_t>(lParam1), reinterpret_cast<char*>(lParam2));

    case KEL_TAG_SET_ASCII:
    case KEL_TAG_SET_LONG:
    case KEL_TAG_SET_RATIONAL:
    case KEL_TAG_SET_LENGTH: {
        // The driver's own setting is changed first. If that throws, the next driver never sees
        // the message; otherwise the host gets the answer of the chain, not the one from this
        // call.
        DispatchTagMessage(wCode, lParam1, lParam2);
        const std::uint32_t wTag = LowHalf(lParam1);
        // Both ends belong to the range: tags 1792 and 1898 stop here with 0, while 1791 and 1899
        // go on to the next driver.
        if (wTag >= kNoChainPassFirst && wTag <= kNoChainPassLast) return 0;
        return PassDownChain(dwMessage, lParam1, lParam2);
    }
    case KEL_TAG_GET_LONG:
    case KEL_TAG_GET_RATIONAL:
    case KEL_TAG_GET_ASCII:
    case KEL_TAG_GET_LENGTH:
    case KEL_TAG_GET_TWAIN_INFO:
    case KEL_TAG_GET_LONG_DEF:
    case KEL_TAG_GET_RATIONAL_DEF:
    case KEL_TAG_GET_ASCII_DEF:
    case KEL_TAG_GET_LENGTH_DEF:
    case KEL_TAG_SET_DEFAULT:
    case KEL_TAG_GET_TYPE:
    case KEL_TAG_SAVE_VALUE:
    case KEL_TAG_FLUSH_VALUE:
    case KEL_TAG_RESTORE_VALUE:
    case KEL_TAG_GET_AFFECT_COUNT:
    case KEL_TAG_GET_AFFECT:
    case KEL_CHOICE_GET_COUNT:
    case KEL_CHOICE_GET_LONG:
    case KEL_CHOICE_GET_RATIONAL:
    case KEL_CHOICE_GET_ASCII:
    case KEL_CHOICE_GET_ASCII_LEN:
    case KEL_CHOICE_GET_FLAGS:
    case KEL_CHOICE_MODIFY_LONG:
    case KEL_CHOICE_MODIFY_RATIONAL:
    case KEL_CHOICE_MODIFY_ASCII:
        // Unlike the four set messages above, these are answered by this driver and do not go down
        // the chain.
        return DispatchTagMessage(wCode, lParam1, lParam2);

    case KEL_TAG_SAVE_FILE:
        // On a scan snapshot the four file messages do nothing and still answer 0, so the host
        // sees no error.
        if (!IsScanSnapshot())
            TagSaveFile(reinterpret_cast<const char*>(lParam1), reinterpret_cast<const char*>(lParam2));
        return 0;
    case KEL_TAG_RESTORE_FILE:
        if (!IsScanSnapshot())
            TagRestoreFile(reinterpret_cast<const char*>(lParam1), reinterpret_cast<const char*>(lParam2));
        return 0;
    case KEL_TAG_SAVE_FILEEX:
        if (!IsScanSnapshot())
            TagSaveFileEx(reinterpret_cast<KelTagFileWriteProc>(lParam1),
                          reinterpret_cast<const char*>(lParam2));
        return 0;
    case KEL_TAG_RESTORE_FILEEX:
        if (!IsScanSnapshot())
            TagRestoreFileEx(reinterpret_cast<KelTagFileReadProc>(lParam1),
                             reinterpret_cast<const char*>(lParam2));
        return 0;

    case KEL_DRV_NDRIVER:
        NewDriver();
        return 0;
    case KEL_DRV_NSTACK:
    case KEL_DRV_NPAGE:
    case KEL_DRV_NZONE:
        LogPrintf(LOG_ZENT_MSG,
                  wCode == KEL_DRV_NSTACK  ? "New Stack (lParam1=%ld)\n"
                  : wCode == KEL_DRV_NPAGE ? "New Page (lParam1=%ld)\n"
                                           : "New Zone (lParam1=%ld)\n",
                  static_cast<long>(lParam1));
        return NewLevel(pBlock, wCode, lParam1, lParam2);
    case KEL_DRV_SDRIVER:
        StartDriver();
        // Must follow StartDriver, so that the table takes over the ids the tags have once the
        // start is done. If StartDriver throws, the table stays as it was.
        FixUpTagIds();
        return 0;
    case KEL_DRV_SSTACK:
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_SSTACK\n");
        return 0;
    case KEL_DRV_SPAGE:
        StartPage(1);
        return 0;
    case KEL_DRV_SZONE:
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_SZONE\n");
        return 0;
    case KEL_DRV_EDRIVER:
        EndDriver();
        return 0;
    case KEL_DRV_ESTACK:
    case KEL_DRV_EPAGE:
    case KEL_DRV_EZONE:
        LogPrintf(LOG_ZENT_MSG, wCode == KEL_DRV_ESTACK  ? "End Stack\n"
                                : wCode == KEL_DRV_EPAGE ? "End Page\n"
                                                         : "End Zone\n");
        return EStack(pBlock, wCode, lParam1, lParam2);
    case KEL_DRV_NDATA:
        return NewData(pBlock, wCode, lParam1, lParam2);
    case KEL_DRV_DATA:
        // lParam1 packs two 16-bit values: 0x00028000 gives a byte count of 0x8000 and a high part
        // of 2.
        return DispatchData(lParam2, static_cast<std::uint16_t>(LowHalf(lParam1)),
                       static_cast<std::uint16_t>((static_cast<std::uint32_t>(lParam1) >> 16) & 0xFFFF));
    case KEL_DRV_FORWARD: {
        Forward(lParam1);
        DriverChainEntry& level = CurrentLevel();
        // The next driver gets the whole dwMessage here, without the mask that PassDownChain
        // applies, and its answer does not change the 0 returned to the host.
        if (level.hHandle && level.pfnEntry) level.pfnEntry(level.hHandle, dwMessage, lParam1, lParam2);
        return 0;
    }
    case KEL_DRV_STACK: {
        toolkit::DefaultProc(reinterpret_cast<KelWord>(pBlock), dwMessage, lParam1, lParam2);
        LogPrintf(LOG_ZENT_MSG, "KEL_DRV_STACK\n");
        const std::int32_t v = PageLoaded(lParam1);
        if (lParam2) *reinterpret_cast<std::int32_t*>(lParam2) = v;
        // The values 0, 1 and 2 are answers and go back as they are. Anything else is treated as
        // an error code and packed with the handle block's error id, not with m_wErrorId: -100
        // (0xFFFFFF9C) with id 5 becomes 0xFF9C0005. The caller's variable, if given, has already
        // received the unpacked value.
        if (v == 0 || v == 1 || v == 2) return v;
        const std::uint16_t wBlockErrorId = m_pHandleBlock ? m_pHandleBlock->wErrorId : 0;
        return static_cast<KelResult>((static_cast<std::uint32_t>(v) << 16) | wBlockErrorId);
    }
    case KEL_DRV_SCANAHEADCLEAR:
        // The toolkit's own handling comes before the driver's clear, and only the driver's result
        // is returned.
        toolkit::DefaultProc(reinterpret_cast<KelWord>(pBlock), dwMessage, lParam1, lParam2);
        return ScanAheadClear();
    case KEL_DRV_SENDGAMMA:
        LogPrintf(LOG_ZENT_MSG, "SendGamma\n");
        return SendGamma(static_cast<std::uint16_t>(LowHalf(lParam1)));
    case KEL_DRV_SENDDITHER:
        LogPrintf(LOG_ZENT_MSG, "SendDither\n");
        return SendDither(static_cast<std::uint16_t>(LowHalf(lParam1)));
    case KEL_DRV_READGAMMAFILE:
        LogPrintf(LOG_ZENT_MSG, "ReadGammaFile\n");
        return ReadGammaFile(static_cast<std::uint16_t>(LowHalf(lParam1)), reinterpret_cast<HWND>(lParam2));
    case KEL_DRV_READDITHERFILE:
        LogPrintf(LOG_ZENT_MSG, "ReadDitherFile\n");
        return ReadDitherFile(static_cast<std::uint16_t>(LowHalf(lParam1)), reinterpret_cast<HWND>(lParam2));
    case KEL_DRV_GET_COUNTER_TAGS: {
        LogPrintf(LOG_ZENT_MSG, "Get Counter Tags\n");
        if (!CounterTagsActive()) return 0;
        // The length is signed: a low half of 0x8000 or more becomes negative, 0xFFFF for example
        // -1.
        const auto iLength = static_cast<std::int16_t>(LowHalf(lParam1));
        auto* pszBuffer = reinterpret_cast<char*>(lParam2);
        GetCounterTags(iLength, pszBuffer);
        // The precision stops the log from reading past the given length, even if the text has no
        // terminator. A negative precision would count as none at all, hence the test for a
        // positive length.
        if (iLength > 0) LogPrintf(LOG_ZENT_MSG, "Get Counter Tags returns [%.*s]\n", iLength, pszBuffer);
        return 0;
    }
    case KEL_DRV_SET_COUNTER_TAGS: {
        const auto* pszText = reinterpret_cast<const char*>(lParam2);
        // A null pointer must not reach %s, so the log gets an empty text instead.
        LogPrintf(LOG_ZENT_MSG, "Set Counter Tags gets [%s]\n", pszText ? pszText : "");
        if (!CounterTagsActive()) return 0;
        SetCounterTags(pszText);
        return 0;
    }
    case KEL_DRV_NETWORK_RESPOND: {
        LogPrintf(LOG_ZENT_MSG, "Enter Network Respond message.\n");
        const std::int32_t r = NetworkRespond();
        LogPrintf(LOG_ZENT_MSG, "Exit Network Respond message.  Returning %ld\n", static_cast<long>(r));
        return r;
    }
    case KEL_DRV_NETWORK_OPEN:
        return Bracketed("Enter Network Open message.\n", "Exit Network Open message.\n",
                         [&] { return NetworkOpen(); });
    case KEL_DRV_ENDORSER_PRINT_STRING:
        return Bracketed("Enter Endorser Print String message.\n", "Exit Endorser Print String message.\n",
                         [&] { return EndorserPrintString(lParam2); });
    case KEL_DRV_NETWORK_OPENDIALOG:
        return Bracketed("Enter Network Open Dialog message.\n", "Exit Network Open Dialog message.\n",
                         [&] { return NetworkOpenDialog(lParam1, lParam2); });
    case KEL_DRV_NETWORK_SHARE_SCANNER:
        return Bracketed("Enter Network Share Scanner message.\n", "Exit Network Share Scanner message.\n",
                         [&] { return NetworkShareScanner(lParam2); });
    case KEL_DRV_NETWORK_STOP_SHARING:
        return Bracketed("Enter Network Stop Sharing Scanner message.\n",
                         "Exit Network Stop Sharing Scanner message.\n",
                         [&] { return NetworkStopSharing(lParam1, lParam2); });
    case KEL_DRV_NETWORK_ADD_CONFIG:
        return Bracketed("Enter Network Add Config message.\n", "Exit Network Add Config message.\n",
                         [&] { return NetworkAddConfig(lParam2); });
    case KEL_DRV_NETWORK_DELETE_CONFIG:
        return Bracketed("Enter Network Delete Config message.\n", "Exit Network Delete Config message.\n",
                         [&] { return NetworkDeleteConfig(lParam2); });
    case KEL_DRV_PROFILE_SAVE:
        return Bracketed("Enter Profile Save message.\n", "Exit Profile Save message.\n",
                         [&] { return ProfileSave(static_cast<std::uint32_t>(lParam2)); });
    case KEL_DRV_PROFILE_DELETE:
        return Bracketed("Enter Profile Delete message.\n", "Exit Profile Delete message.\n",
                         [&] { return ProfileDelete(reinterpret_cast<const char*>(lParam2)); });
    case KEL_DRV_PROFILE_IMPORT:
        return Bracketed("Enter Profile Import message.\n", "Exit Profile Import message.\n",
                         [&] { return ProfileImport(reinterpret_cast<const char*>(lParam2)); });
    default:
        // Codes without a case belong to the next driver. KEL_DRV_SDATA, which NewData sends, ends
        // up here too.
        return PassDownChain(dwMessage, lParam1, lParam2);
    }
}

// DataCall reports an ending through iEndCode instead of throwing, which spares the cost of an
// exception on the data path. Zero means that r is the answer.
KelResult SDKDriverBaseC::DispatchData(KelWord lParam2, std::uint16_t wByteCount, std::uint16_t wHigh) {
    int iEndCode = 0;
    const KelResult r = m_Scan.DataCall(lParam2, wByteCount, wHigh, iEndCode);
    // Answered as the same code thrown would be.
    if (iEndCode != 0) return EncodeThrown(iEndCode, m_wErrorId);
    return r;
}

// Called from the catch-all block in HandleMessage, while the exception is still the current one.
KelResult SDKDriverBaseC::EncodeCurrentError() const {
    return EncodeThrown(KelCurrentExceptionCode("HandleMessage"), m_wErrorId);
}

KelResult SDKDriverBaseC::PassDownChain(std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    const std::uint32_t wCode = dwMessage & KEL_MESSAGE_CODE_MASK;
    LogPrintf(LOG_ZENT_MSG, "HandleMessage(iMessage=0x%04x lParam1=0x%08lx lParam2=0x%08lx)\n",
              static_cast<unsigned>(wCode), static_cast<unsigned long>(lParam1),
              static_cast<unsigned long>(lParam2));
    DriverChainEntry& level = CurrentLevel();
    // Both parts of the record are needed for a call. Without a next driver the answer is 0, so a
    // message this driver does not know is no error for the last driver in the chain.
    if (!level.hHandle || !level.pfnEntry) return 0;
    return level.pfnEntry(level.hHandle, dwMessage & KEL_CHAIN_CODE_MASK, lParam1, lParam2);
}

void SDKDriverBaseC::UseOldAffectsGuarded(const std::function<void()>& runDialog) {
    // The dialog runs with UseOldAffects off; its value comes back only when the dialog returned normally.
    DispatchTagMessage(KEL_TAG_SAVE_VALUE, keltag::UseOldAffects, 0);
    // This goes straight to DispatchTagMessage and not through the KEL_TAG_SET_LONG case of
    // Dispatch, so the next driver is not told of the temporary change. The old value must have
    // been saved before this line, or the restore would have nothing of this call to bring back.
    DispatchTagMessage(KEL_TAG_SET_LONG, keltag::UseOldAffects, 0);
    runDialog();
    DispatchTagMessage(KEL_TAG_RESTORE_VALUE, keltag::UseOldAffects, 0);
}

// Copies the record into the current level, so the caller's record is not needed afterwards. A
// null record detaches the next driver by clearing both fields, which PassDownChain then takes as
// the end of the chain.
void SDKDriverBaseC::SetNext(const DriverChainEntry* pRecord) {
    LogPrintf(LOG_ZENT_MSG, "SetNext\n");
    DriverChainEntry& level = CurrentLevel();
    if (pRecord) {
        level = *pRecord;
    } else {
        level.pfnEntry = nullptr;
        level.hHandle = 0;
    }
}

// Writes through the pointer without a test; the KEL_DRV_GETNEXT case has already refused a null
// one.
void SDKDriverBaseC::GetNext(DriverChainEntry* pDestination) const {
    LogPrintf(LOG_ZENT_MSG, "GetNext\n");
    *pDestination = m_Chain[m_iChainLevel];
}

// Opens a stack, page or zone level. The caller's record receives the host's chain entry, the host
// is told with wCode + 16, and then the next driver is asked to open the same level. The level
// rises only if neither call answers with a negative result, and the flag remembers which kind of
// open raised it so that EStack can undo exactly that.
KelResult SDKDriverBaseC::NewLevel(HandleBlock* pBlock, std::uint32_t wCode, KelWord lParam1,
                                   KelWord lParam2) {
    if (!pBlock || !lParam2) throw static_cast<int>(KEL_ERR_BADPARAM);
    // The chain has four levels; there is no record to hand on from the last one.
    if (m_iChainLevel + 1 >= KEL_CHAIN_LEVELS) throw static_cast<int>(KEL_ERR_BADPARAM);
    *reinterpret_cast<DriverChainEntry*>(lParam2) = pBlock->chain;
    if (pBlock->chain.pfnEntry) {
        const KelResult r = pBlock->chain.pfnEntry(pBlock->chain.hHandle, wCode + 16, 0, 0);
        if (r < 0) return r;
    }
    // One flag for each kind of level, with the stack at index 0. EStack indexes the same array by
    // wCode - KEL_DRV_ESTACK, so the new codes and the end codes must keep the same order and
    // spacing. Clearing the flag first means that a failed or driverless open leaves nothing for
    // its end to lower.
    bool& bRaised = m_bLevelRaised[wCode - KEL_DRV_NSTACK];
    bRaised = false;
    DriverChainEntry& level = CurrentLevel();
    if (!level.hHandle) return 0;
    KelResult r = 0;
    if (level.pfnEntry) {
        // The next driver gets the record one level up as its lParam2 and can fill it in, just as
        // this method filled in its own caller's record.
        r = level.pfnEntry(level.hHandle, wCode, lParam1,
                           reinterpret_cast<KelWord>(&m_Chain[m_iChainLevel + 1]));
        if (r < 0) return r;
    }
    // A level with a handle but no entry function is raised as well, with 0 as the result.
    ++m_iChainLevel;
    bRaised = true;
    return r;
}

// The scan layer ends the level before the next driver hears of it. The reads of the stack are
// ended last, and only for KEL_DRV_ESTACK.
KelResult SDKDriverBaseC::EStack(HandleBlock*, std::uint32_t wCode, KelWord lParam1, KelWord lParam2) {
    m_Scan.EndScanLevel(wCode);
    // Only the level its own open raised: an end whose open found no next driver reaches no driver and
    // leaves the levels below it alone.
    if (std::exchange(m_bLevelRaised[wCode - KEL_DRV_ESTACK], false)) {
        DriverChainEntry& level = CurrentLevel();
        if (level.hHandle) {
            if (level.pfnEntry) level.pfnEntry(level.hHandle, wCode, lParam1, lParam2);
            // The record of a raised level is void once the level has ended. Level 0 keeps its
            // handle, because no open filled it in; it comes from SetNext.
            if (m_iChainLevel > 0) level.hHandle = 0;
        }
        if (m_iChainLevel > 0) --m_iChainLevel;
    }
    if (wCode != KEL_DRV_ESTACK) return 0;
    LogPrintf(LOG_ZENT_MSG, "ESTACK called\n");
    m_Scan.EndStackReads();
    return 0;
}

// The next driver must accept the new data first; a negative answer stops here. The start of the
// data then goes through HandleMessage as a message of its own, with its own change notices,
// restricted-state check and error encoding.
KelResult SDKDriverBaseC::NewData(HandleBlock* pBlock, std::uint32_t wCode, KelWord lParam1,
                                  KelWord lParam2) {
    LogPrintf(LOG_ZENT_MSG, "NewData\n");
    DriverChainEntry& level = CurrentLevel();
    if (level.pfnEntry) {
        const KelResult r = level.pfnEntry(level.hHandle, wCode, lParam1, lParam2);
        if (r < 0) return r;
    }
    return HandleMessage(pBlock, KEL_DRV_SDATA, lParam1, lParam2);
}

void SDKDriverBaseC::SetPaintCallback(KelWord lParam1, KelWord lParam2) {
    LogPrintf(LOG_ZENT_MSG, "KEL_DRV_SET_PAINT_CALLBACK\n");
    auto pfnNew = reinterpret_cast<KelPaintCallback>(lParam1);
    const bool bChanged = pfnNew != m_pPaintCallback;
    // The old callback is told with 2 while its own user data is still stored. Setting the same
    // function again calls nobody and only replaces the user data.
    if (bChanged && m_pPaintCallback) m_pPaintCallback(2, 0, m_pPaintUserData);
    m_pPaintCallback = pfnNew;
    m_pPaintUserData = lParam2;
    // The new callback is already stored when it is called with 1. A negative answer refuses the
    // role, and no callback is left in place.
    if (bChanged && pfnNew && pfnNew(1, 0, lParam2) < 0) m_pPaintCallback = nullptr;
}

// Closes the driver and opens it again with the connection read from the settings, since the
// configure dialog may have changed it. The section is named after the module.
void SDKDriverBaseC::ReopenAfterConfigure() {
    Close();
    char szSection[MAX_PATH];
    if (GetModuleBaseName(szSection) < 0) szSection[0] = '\0';
    char szConnection[64];
    SettingsGetString(szSection, "Connection", "", szConnection, sizeof szConnection);
    try {
        Open(szConnection);
    } catch (int iCode) {
        // KEL_ERR_BADPARAM from Open is dropped and the configure message still answers 0. Other
        // codes go on unchanged to HandleMessage, which reports them to the host.
        if (iCode != KEL_ERR_BADPARAM) throw;
    }
}

// A low half of 0 names no single tag but stands for all settings. Only then do the notices below
// go out; for one tag the result is returned at once.
std::int32_t SDKDriverBaseC::TagSetDefault(KelWord lParam1) {
    const std::int32_t r = m_Tags.TagSetDefault(lParam1);
    if (LowHalf(lParam1) != 0) return r;
    // The host and the filter module learn that every setting changed at once.
    if (DriverChainEntry* pHost = GetHostRecord())
        pHost->pfnEntry(pHost->hHandle, KEL_DRV_NOTIFY_HOST, KEL_TAG_SET_DEFAULT, 0);
    if (m_IPFilterModule)
        m_IPFilterModule.get().pfnEntry(m_IPFilterModule.get().hHandle, KEL_DRV_NOTIFY_HOST, KEL_TAG_SET_DEFAULT, 0);
    return r;
}

KelResult SDKDriverBaseC::DispatchTagMessage(std::uint32_t wCode, KelWord lParam1, KelWord lParam2) {
    // The default is the driver's slot; a long set keeps the host's whole word beside the setting.
    if (wCode == KEL_TAG_SET_DEFAULT) return TagSetDefault(lParam1);
    const KelResult r = m_Tags.DispatchTagMessage(wCode, lParam1, lParam2);
    // Runs after the tag has taken the value, so a set that throws leaves the kept word as it was.
    if (wCode == KEL_TAG_SET_LONG) KeepWord(LowHalf(lParam1), lParam2);
    return r;
}

// An entry without a tag object counts as id 0.
std::uint16_t SDKDriverBaseC::TagIdOf(SDKTagBaseC* pTag) { return pTag ? pTag->GetTagId() : 0; }

// The table holds its own copy of each tag's id. The loop copies the present ids from the tag
// objects and logs those that differ.
void SDKDriverBaseC::FixUpTagIds() {
    LogPrintfDefault("SDriver fixing up tag IDs");
    for (int i = 0; i < GetTagCount(); ++i) {
        const std::uint16_t wId = TagIdOf(GetTagEntry(i).pTag);
        if (wId != GetTagEntry(i).wTagId) LogPrintfDefault("SDriver fixing up tag ID: %x", wId);
        SetTagEntryId(i, wId);
    }
    // The index comes last, when every entry has its final id; built earlier, it could still hold
    // old ones.
    IndexTagIds();
}

// Finds the text for a plain code or a packed word and writes it to pszBuffer, which must hold 128
// characters. An id that is neither 0 nor the driver's own is offered to the next driver first;
// what it does not answer is looked up in the module's strings and then in the toolkit's error
// texts.
bool SDKDriverBaseC::GetString(std::uint32_t dwId, char* pszBuffer) {
    // Moves a plain code to the high half, where a packed word has it: 0xFFFFFF9C (-100) becomes
    // 0xFF9C0000. The low half is then 0, so the next driver is not asked.
    if ((dwId >> 16) == 0xFFFFu) dwId <<= 16;
    const std::uint16_t wId = static_cast<std::uint16_t>(dwId & 0xFFFF);
    bool bAnswered = false;
    if (wId != 0 && wId != m_wErrorId) {
        DriverChainEntry& level = CurrentLevel();
        if (level.hHandle &&
            (!level.pfnEntry || level.pfnEntry(level.hHandle, KEL_DRV_GET_STRING, static_cast<KelWord>(dwId),
                                               reinterpret_cast<KelWord>(pszBuffer)) >= 0))
            bAnswered = true;
        else
            dwId = static_cast<std::uint32_t>(wId) << 16;
    }
    if (!bAnswered) {
        // The high half is read as a signed number and negated to give the string number:
        // 0xFF9C0000 gives 100. A high half that is not negative yields no positive number, so the
        // module's strings are skipped and the toolkit supplies the text.
        const int iNumber = -static_cast<int>(static_cast<std::int16_t>(dwId >> 16));
        char szText[128];
        if (iNumber > 0 &&
            LoadString(GetModuleInstance(), static_cast<unsigned>(iNumber), szText, sizeof szText) > 0) {
            // Has to be alive during Translate, so that the text is translated for this driver.
            LocalizationScope scope(this);
            toolkit::Translate(szText, pszBuffer, 128);
        } else {
            toolkit::ErrorText(static_cast<std::int32_t>(dwId & 0xFFFF0000u), nullptr, pszBuffer, 128);
        }
    }
    LogPrintf(LOG_ZENT_MSG, "GetString (0x%x string=\"%.127s\")\n", static_cast<unsigned>(dwId), pszBuffer);
    return true;
}

std::int32_t SDKDriverBaseC::GetExtendedError(std::int32_t iCode, char* pszBuffer) {
    // Cleared first so that an ErrorText which succeeds without writing anything can be told from
    // a real text; in both that case and a failure GetString supplies the text.
    pszBuffer[0] = '\0';
    const std::int32_t r = ErrorText(iCode, pszBuffer);
    if (r < 0 || pszBuffer[0] == '\0') GetString(static_cast<std::uint32_t>(iCode), pszBuffer);
    return 0;
}
