// The common controls and the colour dialog, resolved at run time: a driver that never shows a dialog loads
// neither library.
#include "ui/controls/valuectrls.h"

namespace {

// Loads its library at the first Find and holds that one reference until destruction. Copying is
// deleted because two owners would free the same handle twice.
class RuntimeLibrary {
public:
    // Only the pointer is kept, so the name must outlive the object; both users below pass
    // literals.
    explicit RuntimeLibrary(const char* pszName) : m_pszName(pszName) {}
    ~RuntimeLibrary() {
        if (m_hModule) FreeLibrary(m_hModule);
    }
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
    FARPROC Find(const char* pszFunction) {
        // A failed load leaves the handle null, so the next Find tries again.
        if (!m_hModule) m_hModule = LoadLibraryA(m_pszName);
        return m_hModule ? GetProcAddress(m_hModule, pszFunction) : nullptr;
    }

private:
    const char* m_pszName;
    HMODULE m_hModule = nullptr;
};

RuntimeLibrary& CommonControls() {
    // Built at the first call, so nothing is loaded until some function is looked up.
    static RuntimeLibrary s_Library("comctl32.dll");
    return s_Library;
}
RuntimeLibrary& CommonDialogs() {
    static RuntimeLibrary s_Library("comdlg32.dll");
    return s_Library;
}

// F must match the export's exact signature and calling convention, since the cast checks neither.
// A missing library or function comes out as null.
template <class F> F Resolve(RuntimeLibrary& library, const char* pszName) {
    return reinterpret_cast<F>(library.Find(pszName));
}

} // namespace

void KelLoadCommonControls(DWORD dwClasses) {
    INITCOMMONCONTROLSEX icc{sizeof icc, dwClasses};
    if (auto pfn =
            Resolve<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(CommonControls(), "InitCommonControlsEx"))
        pfn(&icc);
}

// Null also stands for a missing library, so callers test one value for both failures.
HIMAGELIST KelImageListCreate(int cx, int cy, UINT uFlags, int iInitial, int iGrow) {
    auto pfn = Resolve<HIMAGELIST(WINAPI*)(int, int, UINT, int, int)>(CommonControls(), "ImageList_Create");
    return pfn ? pfn(cx, cy, uFlags, iInitial, iGrow) : nullptr;
}

void KelImageListDestroy(HIMAGELIST hList) {
    if (auto pfn = Resolve<BOOL(WINAPI*)(HIMAGELIST)>(CommonControls(), "ImageList_Destroy")) pfn(hList);
}

// Pixels of the mask colour become transparent. The result is the new image's index, or -1 on
// failure, including an unresolved function.
int KelImageListAddMasked(HIMAGELIST hList, HBITMAP hBitmap, COLORREF mask) {
    auto pfn = Resolve<int(WINAPI*)(HIMAGELIST, HBITMAP, COLORREF)>(CommonControls(), "ImageList_AddMasked");
    return pfn ? pfn(hList, hBitmap, mask) : -1;
}

int KelImageListCount(HIMAGELIST hList) {
    auto pfn = Resolve<int(WINAPI*)(HIMAGELIST)>(CommonControls(), "ImageList_GetImageCount");
    return pfn ? pfn(hList) : 0;
}

void KelImageListDraw(HIMAGELIST hList, int i, HDC hdc, int x, int y) {
    if (auto pfn =
            Resolve<BOOL(WINAPI*)(HIMAGELIST, int, HDC, int, int, UINT)>(CommonControls(), "ImageList_Draw"))
        pfn(hList, i, hdc, x, y, ILD_NORMAL);
}

// False covers a cancelled dialog, a failed one and an unresolved function alike.
bool KelChooseColor(CHOOSECOLORA* pChoose) {
    auto pfn = Resolve<BOOL(WINAPI*)(CHOOSECOLORA*)>(CommonDialogs(), "ChooseColorA");
    return pfn && pfn(pChoose);
}
