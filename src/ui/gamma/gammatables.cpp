// The curve control's points and curves, and the named tables: one text file per channel in a folder per
// driver module and scanner.
#include <shlobj.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tags/sdktags.h"
#include "ui/controls/custctrl.h"
#include "ui/dialogs/driverui.h"
#include "ui/gamma/gamma.h"
#include "ui/gamma/gammahost.h"

namespace {

constexpr int kLastLevel = KEL_GAMMA_LEVELS - 1;
// The line limits do not count the closing zero, so a buffer needs one character more.
constexpr int kNameLine = 1024;
constexpr int kNumberLine = 32;
// How many levels to either side SnapToGrabber searches for a point.
constexpr int kSnapReach = 9;
constexpr std::int32_t kErrNoTable = -4546;
constexpr std::int32_t kErrCannotCreate = -4512;
constexpr std::int32_t kErrCannotRemove = -4505;
constexpr std::int32_t kErrMissing = -4433;
constexpr std::int32_t kErrCancelled = -4526;

// Indexed by channel number. The suffixes are part of the names on disk, so changing one would
// leave the tables already saved unfound.
const char* const kSuffixes[4] = {"_gray.klg", "_red.klg", "_green.klg", "_blue.klg"};

// Owns the open file and closes it on every way out. Copying is barred, as two owners would close
// the same file twice.
class File {
public:
    File(const std::string& path, const char* pszMode) : m_p(std::fopen(path.c_str(), pszMode)) {}
    ~File() {
        if (m_p) std::fclose(m_p);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return m_p; }
    // Closes now; false when the close failed.
    bool Close() {
        // The pointer is cleared before closing, so that the destructor does not close again. The
        // result matters for writing: buffered text may reach the disk only here, and a full disk
        // then shows as a failed close.
        std::FILE* p = std::exchange(m_p, nullptr);
        return !p || std::fclose(p) == 0;
    }

private:
    std::FILE* m_p;
};

// A table is its grey file for grey scanning, its red, green and blue files for colour.
std::pair<int, int> TableChannels(CGammaManager& manager) {
    // Saving, loading and deleting all ask here, so the same table name means the three colour
    // files while colour is allowed and the grey file otherwise.
    if (manager.GammaHost().SupportsImageKind(2)) return {KEL_GAMMA_RED, KEL_GAMMA_BLUE};
    return {KEL_GAMMA_GRAY, KEL_GAMMA_GRAY};
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Joined(const std::string& folder, const std::string& level) {
    return folder.empty() || folder.back() == '\\' ? folder + level : folder + "\\" + level;
}

// One decimal level 0..255 on a line, blanks around it allowed.
bool ParseLevel(const char* pszLine, std::int32_t* plValue) {
    char* pEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise spoil a good line.
    errno = 0;
    const long l = std::strtol(pszLine, &pEnd, 10);
    if (pEnd == pszLine || errno != 0) return false;
    // Nothing but blanks may follow the number: " 128 \r\n" passes, while "12a" is refused. An
    // empty line already failed above, as strtol found no digits.
    for (; *pEnd; ++pEnd)
        if (*pEnd != ' ' && *pEnd != '\t' && *pEnd != '\r' && *pEnd != '\n') return false;
    if (l < 0 || l > kLastLevel) return false;
    *plValue = static_cast<std::int32_t>(l);
    return true;
}

} // namespace

// ---- The grid base ----

CGridControl::CGridControl(CGammaManager* pManager, bool bDisplayOnly, std::int32_t lOrientation)
    : m_pManager(pManager), m_bDisplayOnly(bDisplayOnly ? 1 : 0), m_lOrientation(lOrientation) {}

// In a destructor this calls CGridControl's own Destroy, not that of a derived class. WM_DESTROY
// may have called Destroy before, so it must bear being called twice.
CGridControl::~CGridControl() { Destroy(); }

// Builds the folder from the common application data folder, two fixed levels, the driver module
// and the scanner, and creates what does not exist yet.
void CGridControl::GetGammaFolder(std::string& path) {
    char szBase[MAX_PATH] = "";
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szBase))) {
        GetWindowsDirectoryA(szBase, MAX_PATH);
        std::size_t n = std::strlen(szBase);
        // A Windows folder at a drive's root ends in a backslash, which would double with the one
        // appended next.
        if (n > 0 && szBase[n - 1] == '\\') szBase[n - 1] = '\0';
        std::strcat(szBase, "\\kelwork");
    }
    KelGammaHostI& gammaHost = m_pManager->GammaHost();
    std::string scanner;
    if (SDKTagBaseC* pId = m_pManager->Tags().pScannerId; pId && pId->GetAscii() && *pId->GetAscii())
        scanner = gammaHost.CleanFileName(pId->GetAscii()); // a level of our path: no separator may pass
    // Without a usable scanner id the model number names the folder, for example "Model 12".
    if (scanner.empty()) {
        char szModel[32];
        std::snprintf(szModel, sizeof szModel, "Model %ld",
                      static_cast<long>(m_pManager->Host().ModelNumber()));
        scanner = szModel;
    }
    path = szBase;
    // CreateDirectoryA makes just the last level of a path, so the parents have to come first.
    for (const std::string& level :
         {std::string("ZENT Drivers"), std::string("Gamma"), gammaHost.ModuleBaseName(), scanner}) {
        path = Joined(path, level);
        CreateDirectoryA(path.c_str(),
                         nullptr); // an existing folder is no error; a failure shows at the file
    }
}

// Returns the number of characters read, with the newline kept in the text, and 0 at the end of
// the file. The buffer must hold iLimit + 1 characters. A longer line is split: with a limit of
// 32, one of 40 characters comes as 32 and then 8.
int CGridControl::ReadLine(std::FILE* pFile, char* pszBuffer, int iLimit) {
    if (!pFile || !pszBuffer || iLimit <= 0) return 0;
    int n = 0;
    while (n < iLimit) {
        const int c = std::fgetc(pFile);
        if (c == EOF) break;
        pszBuffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    pszBuffer[n] = '\0';
    return n;
}

// ---- Points and curves ----

void CGammaControl::SetGrabber(int iChannel, int iLevel, std::int32_t lValue) {
    // Writing -1 removes the point at that level.
    if (iChannel < 0 || iChannel > 3 || iLevel < 0 || iLevel > kLastLevel) return;
    if (SDKTagBaseC* pTag = m_pManager->Tags().pGrabbers[iChannel]) pTag->SetLong(iLevel, lValue);
}

std::int32_t CGammaControl::GetSoftwareGamma(int iChannel, int iLevel) {
    if (iChannel < 0 || iChannel > 3 || iLevel < 0 || iLevel > kLastLevel) return -1;
    SDKTagBaseC* pTag = m_pManager->Tags().pCurves[iChannel];
    return pTag ? pTag->GetLong(iLevel) : -1;
}

int CGammaControl::SnapToGrabber(int iLevel) {
    // No active point counts as the first end point.
    if (iLevel == -1) return 0;
    const int sel = m_pManager->Selection();
    // Searches outward and tries the lower level first, so it wins a tie: with points at 96 and
    // 104, level 100 gives 96. With none in reach the level comes back unchanged, and callers use
    // it as the place of a new point.
    for (int d = 0; d <= kSnapReach; ++d) {
        if (iLevel - d >= 0 && m_pManager->GetGrabber(sel, iLevel - d) != -1) return iLevel - d;
        if (iLevel + d <= kLastLevel && m_pManager->GetGrabber(sel, iLevel + d) != -1) return iLevel + d;
    }
    return iLevel;
}

int CGammaControl::SetSelectedGrabber(int iLevel, std::int32_t lValue) {
    // Writes one point without recomputing the curve; Press and Key do that once all their points
    // are set.
    SetGrabber(m_pManager->Selection(), iLevel, lValue);
    return 0;
}

// ---- Tables ----

void CGammaControl::BuildGammaFileName(std::string& path, int iChannel, const char* pszName) {
    GetGammaFolder(path);
    if (path.empty() || path.back() != '\\') path += '\\';
    path += std::string(pszName ? pszName : "").substr(0, KEL_GAMMA_PATH_LIMIT);
    // The path is cut before the suffix is added, so the suffix survives whole and the channels of
    // a table with a long name still get separate files.
    if (path.size() > KEL_GAMMA_PATH_LIMIT) path.resize(KEL_GAMMA_PATH_LIMIT);
    if (iChannel >= 0 && iChannel <= 3) path += kSuffixes[iChannel];
}

std::int32_t CGammaControl::WriteGammaFile(int iChannel, const char* pszName) {
    std::string path;
    BuildGammaFileName(path, iChannel, pszName);
    // Mode "w" empties an existing file at once. If writing then stops halfway, ReadGammaFile
    // refuses the short file.
    File file(path, "w");
    if (!file.get()) return kErrCannotCreate;
    // The layout is the name, the number of levels and then one level per line; ReadGammaFile
    // expects the same order.
    bool bOk = std::fprintf(file.get(), "%s\n%d\n", pszName, KEL_GAMMA_LEVELS) > 0;
    for (int i = 0; i < KEL_GAMMA_LEVELS && bOk; ++i)
        bOk = std::fprintf(file.get(), "%ld\n", static_cast<long>(GetSoftwareGamma(iChannel, i))) > 0;
    // Close stands first so that it runs even after a failed write, and an error in either gives
    // the failure code.
    return file.Close() && bOk ? 0 : kErrCannotCreate;
}

std::int32_t CGammaControl::ReadGammaFile(int iChannel, const char* pszName) {
    std::string path;
    BuildGammaFileName(path, iChannel, pszName);
    // The whole file is read and checked in this array first, so a bad line near the end leaves
    // the channel's curve as it was.
    std::int32_t values[KEL_GAMMA_LEVELS];
    {
        // The block closes the file before the curve is changed.
        File file(path, "r");
        if (!file.get()) return kErrNoTable;
        char szLine[kNameLine + 1];
        // The name line has to be there but is not compared with the name asked for.
        if (ReadLine(file.get(), szLine, kNameLine) <= 0 || szLine[0] == '\n') return kErrNoTable;
        if (ReadLine(file.get(), szLine, kNumberLine) <= 0 || std::atol(szLine) != KEL_GAMMA_LEVELS)
            return kErrNoTable;
        // The folder is open to every user: a value that is no level leaves the curve alone.
        for (std::int32_t& l : values)
            if (ReadLine(file.get(), szLine, kNumberLine) <= 0 || !ParseLevel(szLine, &l)) return kErrNoTable;
    }
    for (int i = 0; i < KEL_GAMMA_LEVELS; ++i)
        m_pManager->SetSoftwareGamma(iChannel, i, values[i]);
    return 0;
}

std::int32_t CGammaControl::DeleteGammaFile(int iChannel, const char* pszName) {
    std::string path;
    BuildGammaFileName(path, iChannel, pszName);
    // A file that does not exist counts as a failure too.
    return DeleteFileA(path.c_str()) ? 0 : kErrCannotRemove;
}

bool CGammaControl::Confirm(HWND hWnd, const char* pszQuestion) {
    const std::string text = KelLocalised(pszQuestion), caption = KelLocalised("Custom Gamma");
    // The second button, No, is the default, so pressing Enter by habit neither overwrites nor
    // deletes.
    return MessageBoxA(hWnd, text.c_str(), caption.c_str(), MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) ==
           IDYES;
}

std::int32_t CGammaControl::SaveGammaTables(HWND hWnd, const char* pszName) {
    // The localised "None" cannot be a table's name, in upper or lower case, and is refused before
    // any file is touched.
    if (KelEqualNoCase(pszName, KelLocalised("None").c_str())) return kErrCancelled;
    if (!m_pManager->Tags().pSelection) return kErrMissing;
    const auto [iFirst, iLast] = TableChannels(*m_pManager);
    bool bAny = false;
    for (int ch = iFirst; ch <= iLast; ++ch) {
        std::string path;
        BuildGammaFileName(path, ch, pszName);
        // One existing file is enough to ask, and the question comes once for the whole table,
        // before the first file is written.
        bAny = bAny || Exists(path);
    }
    if (bAny && !Confirm(hWnd, "Do you want to overwrite this gamma table?")) return kErrCancelled;
    for (int ch = iFirst; ch <= iLast; ++ch)
        if (const std::int32_t r = WriteGammaFile(ch, pszName); r != 0) return r;
    return 0;
}

std::int32_t CGammaControl::LoadGammaTables(const char* pszName) {
    if (!m_pManager->Tags().pSelection) return kErrMissing;
    // Reads the files of the channels in use now; the curves of the other channels are not
    // touched.
    const auto [iFirst, iLast] = TableChannels(*m_pManager);
    for (int ch = iFirst; ch <= iLast; ++ch)
        if (const std::int32_t r = ReadGammaFile(ch, pszName); r != 0) return r;
    return 0;
}

std::int32_t CGammaControl::DeleteGammaTables(HWND hWnd, const char* pszName) {
    // Asked once for the table as a whole, before any file goes.
    if (!Confirm(hWnd, "Do you want to delete this gamma table?")) return kErrCancelled;
    const auto [iFirst, iLast] = TableChannels(*m_pManager);
    for (int ch = iFirst; ch <= iLast; ++ch)
        if (const std::int32_t r = DeleteGammaFile(ch, pszName); r != 0) return r;
    return 0;
}
