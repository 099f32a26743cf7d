// The gamma manager: the curve of the selected channel recomputed from its control points, and the
// actions of the table dialogs.
#include <cmath>
#include <string>
#include <vector>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "tags/sdktags.h"
#include "ui/dialogs/driverui.h"
#include "ui/gamma/gamma.h"
#include "ui/gamma/gammahost.h"

namespace {

// Passed as the template name to RunDialog, so it must match the name of the dialog template.
constexpr const char* kLoadTemplate = "GAMMA_LOAD";
constexpr const char* kSaveTemplate = "GAMMA_SAVE";
// An angle in radians. Bend's square divided by this limit equals the angle itself at the limit,
// so the result has no jump where the bending stops.
constexpr double kBendLimit = 0.7853975;
constexpr int kLastLevel = KEL_GAMMA_LEVELS - 1;

// Shared by all managers: a setting written during a recompute may lead back into RecomputeCurve,
// and that inner call then returns at once.
bool g_bRecomputing = false;

// Indexed by channel number, as kGrabberNames is; Find pairs the two by the same index, so their
// order must stay the same.
const char* const kCurveNames[4] = {"SoftwareGammaGray", "SoftwareGammaRed", "SoftwareGammaGreen",
                                    "SoftwareGammaBlue"};
const char* const kGrabberNames[4] = {"GammaGrabbersGray", "GammaGrabbersRed", "GammaGrabbersGreen",
                                      "GammaGrabbersBlue"};
// The settings the reset puts back, in its order.
const char* const kResetNames[] = {"GammaSelection",     "SoftwareGammaGray",  "SoftwareGammaRed",
                                   "SoftwareGammaGreen", "SoftwareGammaBlue",  "GammaGrabbersGray",
                                   "GammaGrabbersRed",   "GammaGrabbersGreen", "GammaGrabbersBlue",
                                   "LinkGammaCurves",    "ActiveGrabberIndex"};

// The end slopes lean toward flat.
double Bend(double a) {
    // Squaring shrinks small angles most: 0.4 becomes 0.16 / 0.7854, about 0.204. The negative
    // branch mirrors this, as the square loses the sign.
    if (a > 0 && a < kBendLimit) return a * a / kBendLimit;
    if (a < 0 && a > -kBendLimit) return -(a * a / kBendLimit);
    return a;
}

std::int32_t Clamp(std::int32_t l) { return l < 0 ? 0 : l > kLastLevel ? kLastLevel : l; }

// An absent setting or a null text becomes an empty string, so callers can use the result without
// a check.
std::string TextOf(SDKTagBaseC* pTag) {
    const char* psz = pTag ? pTag->GetAscii() : nullptr;
    return psz ? psz : "";
}

} // namespace

// The pointers are looked up once and kept, so the settings must live as long as the manager uses
// them. An entry may be null, which the methods here test before use.
void KelGammaTags::Find(KelDialogHostI& host) {
    pEnable = host.FindTag("EnableCustomGamma");
    pSelection = host.FindTag("GammaSelection");
    for (int i = 0; i < 4; ++i) {
        pCurves[i] = host.FindTag(kCurveNames[i]);
        pGrabbers[i] = host.FindTag(kGrabberNames[i]);
    }
    pLink = host.FindTag("LinkGammaCurves");
    pActiveIndex = host.FindTag("ActiveGrabberIndex");
    pActiveValue = host.FindTag("ActiveGrabberValue");
    pList = host.FindTag("GammaList");
    pNewName = host.FindTag("NewGammaName");
    pPhotoMetric = host.FindTag("PhotoMetric");
    pScannerId = host.FindTag("ScannerID");
}

CGammaManager::CGammaManager(KelDriverUi& ui, KelGammaHostI& gammaHost) : m_ui(ui), m_gammaHost(gammaHost) {
    // Done before the controls are made, as they receive this manager and read its settings
    // through Tags().
    m_Tags.Find(ui.Host());
    m_pEditor = std::make_unique<CGammaControl>(this, false);
    m_pDisplay = std::make_unique<CGammaControl>(this, true);
    m_pHistogram = std::make_unique<CHistogramControl>(this, GetGrayHistogram(), GetRedHistogram(),
                                                       GetGreenHistogram(), GetBlueHistogram());
}

CGammaManager::~CGammaManager() = default;

KelDialogHostI& CGammaManager::Host() { return m_ui.Host(); }

// The index is the one the window procedures are called with. The manager keeps ownership, and an
// unknown index gives null, which those procedures answer with the default handling.
CGridControl* CGammaManager::GetControl(int iIndex) {
    switch (iIndex) {
    case 0:
        return m_pEditor.get();
    case 1:
        return m_pDisplay.get();
    case 2:
        return m_pHistogram.get();
    default:
        return nullptr;
    }
}

// -1 means that the level holds no control point. A bad channel, a bad level or an absent setting
// gives the same answer, so a scan over the levels needs no further test.
std::int32_t CGammaManager::GetGrabber(int iChannel, int iLevel) {
    if (iChannel < 0 || iChannel > 3 || iLevel < 0 || iLevel > kLastLevel) return -1;
    SDKTagBaseC* pTag = m_Tags.pGrabbers[iChannel];
    return pTag ? pTag->GetLong(iLevel) : -1;
}

void CGammaManager::SetSoftwareGamma(int iChannel, int iLevel, std::int32_t lValue) {
    if (iChannel < 0 || iChannel > 3 || iLevel < 0 || iLevel > kLastLevel) return;
    if (SDKTagBaseC* pTag = m_Tags.pCurves[iChannel]) pTag->SetLong(iLevel, lValue);
}

// Falls back to channel 0 without the setting. The stored value is not checked for range here;
// GetGrabber and SetSoftwareGamma do that.
int CGammaManager::Selection() const { return m_Tags.pSelection ? m_Tags.pSelection->GetLong(0) : 0; }
bool CGammaManager::EditingOn() const { return m_Tags.pEnable && m_Tags.pEnable->GetLong(0) != 0; }
bool CGammaManager::Linked() const { return m_Tags.pLink && m_Tags.pLink->GetLong(0) != 0; }
std::int32_t CGammaManager::ActiveIndex() const {
    return m_Tags.pActiveIndex ? m_Tags.pActiveIndex->GetLong(0) : -1;
}

// Index and value are written as a pair so that they describe the same point; -1 for both means
// that no point is active.
void CGammaManager::SetActive(int iLevel, std::int32_t lValue) {
    if (m_Tags.pActiveIndex) m_Tags.pActiveIndex->SetLong(0, iLevel);
    if (m_Tags.pActiveValue) m_Tags.pActiveValue->SetLong(0, lValue);
}

// Collects the selected channel's points in rising level order, then draws a straight line through
// two points or a smooth cubic through three or more. The values are built in a local array first
// and written to the settings at the end.
void CGammaManager::RecomputeCurve() {
    if (g_bRecomputing) return;
    KelRestoreOnExit<bool> guard(g_bRecomputing, true);
    const int sel = Selection();
    std::vector<double> xs, ys;
    for (int x = 0; x < KEL_GAMMA_LEVELS; ++x) {
        const std::int32_t y = GetGrabber(sel, x);
        if (y == -1) continue;
        xs.push_back(x);
        ys.push_back(y);
    }
    const std::size_t n = xs.size();
    // One point gives no slope, so the curve stays as it is.
    if (n < 2) return;
    std::int32_t values[KEL_GAMMA_LEVELS] = {};
    if (n == 2) {
        // Points (0, 20) and (255, 230) give a slope of 210 / 255, about 0.824; level 100 becomes
        // 82.35 + 20, cut to 102.
        const double slope = (ys[1] - ys[0]) / (xs[1] - xs[0]);
        // With the end points at 0 and 255 the line stays inside; points elsewhere could carry it out.
        for (int i = 0; i < KEL_GAMMA_LEVELS; ++i)
            values[i] = Clamp(static_cast<std::int32_t>(i * slope + ys[0]));
    } else {
        std::vector<double> tangents(n);
        for (std::size_t k = 1; k + 1 < n; ++k) {
            const double sLeft = (ys[k] - ys[k - 1]) / (xs[k] - xs[k - 1]);
            const double sRight = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
            // The angles are averaged, not the slopes, so that a steep neighbour does not
            // dominate: slopes 0 and 4 give a tangent of about 0.78, where their plain mean would
            // be 2.
            tangents[k] = std::tan((std::atan(sLeft) + std::atan(sRight)) / 2);
        }
        // An end has a neighbour on one side, so its tangent comes from that one segment, bent
        // toward flat: slope 0.5 is an angle of 0.464, bent to 0.274, which gives a slope of about
        // 0.28.
        tangents[0] = std::tan(Bend(std::atan((ys[1] - ys[0]) / (xs[1] - xs[0]))));
        tangents[n - 1] = std::tan(Bend(std::atan((ys[n - 1] - ys[n - 2]) / (xs[n - 1] - xs[n - 2]))));
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const double h = xs[k + 1] - xs[k];
            const double c = (ys[k + 1] - ys[k]) / h;
            const double t0 = tangents[k], t1 = tangents[k + 1];
            // M0 and M1 are the second derivatives at the two ends of the segment. They solve M0 +
            // M1/2 = 3/h * (c - t0) and M0/2 + M1 = 3/h * (t1 - c), which makes the cubic leave
            // with slope t0 and arrive with slope t1, so neighbouring segments join without a
            // kink.
            const double P = (3 / h) * (c - t0);
            const double M1 = ((3 / h) * (t1 - c) - P * 0.5) / 0.75;
            const double M0 = P - 0.5 * M1;
            // Both ends are included. A shared level is computed twice with the same result, as
            // the cubic passes through its points.
            for (int x = static_cast<int>(xs[k]); x <= static_cast<int>(xs[k + 1]); ++x) {
                const double A = (xs[k + 1] - x) / h, B = (x - xs[k]) / h;
                const double v =
                    ((B * B * B - B) * M1 + (A * A * A - A) * M0) * h * h / 6 + ys[k + 1] * B + ys[k] * A;
                // Adding 0.5 rounds to the nearest level. The clamp is needed because a cubic can
                // swing beyond its points, for example below 0 next to a point at 0.
                values[x] = Clamp(static_cast<std::int32_t>(v + 0.5));
            }
        }
    }
    // Levels outside the points keep their value (there are none while the end points are kept).
    const int first = n == 2 ? 0 : static_cast<int>(xs.front());
    const int last = n == 2 ? kLastLevel : static_cast<int>(xs.back());
    for (int i = first; i <= last; ++i) {
        // When linked, the selected channel's result goes to red, green and blue alike. Their
        // control points are not copied, and grey is left out.
        if (Linked()) {
            for (int ch = KEL_GAMMA_RED; ch <= KEL_GAMMA_BLUE; ++ch)
                SetSoftwareGamma(ch, i, values[i]);
        } else {
            SetSoftwareGamma(sel, i, values[i]);
        }
    }
}

// Reduces a channel to two points that take the curve's present end values. The curve itself is
// not recomputed here, so a loaded table keeps its shape until an edit recomputes it.
void CGammaManager::KeepEndPoints(int iChannel) {
    m_pEditor->SetGrabber(iChannel, 0, m_pEditor->GetSoftwareGamma(iChannel, 0));
    m_pEditor->SetGrabber(iChannel, kLastLevel, m_pEditor->GetSoftwareGamma(iChannel, kLastLevel));
    for (int i = 1; i < kLastLevel; ++i)
        m_pEditor->SetGrabber(iChannel, i, -1);
}

void CGammaManager::Reset() {
    for (int ch = KEL_GAMMA_GRAY; ch <= KEL_GAMMA_BLUE; ++ch)
        KeepEndPoints(ch);
    for (auto& counts : m_Histograms)
        for (std::int32_t& n : counts)
            n = 0;
}

// With the index at -1, SnapToGrabber answers level 0, so the next key starts from the first
// point.
void CGammaManager::ClearActiveGrabber() {
    SetActive(-1, -1);
    m_ui.RefreshControls(1);
}

// ---- The table dialogs' actions ----

std::int32_t CGammaManager::GammaLoad(HWND hWnd) {
    if (!m_Tags.pSelection) return 0;
    KelDialogHostI& host = Host();
    const std::uint32_t dwFlags = host.DialogFlags();
    // Press and Key ignore a display-only control, so the points cannot be edited with the mouse
    // or keys while the dialog is open.
    m_pEditor->SetDisplayOnly(true);
    // Runs on every way out, the cancelled dialog included, and puts back the flags read before
    // the dialog ran.
    KelScopeExit restore([&] {
        m_pEditor->SetDisplayOnly(false);
        host.SetDialogFlags(dwFlags);
    });
    if (m_ui.RunDialog(hWnd, kLoadTemplate, KEL_DLG_CANCEL_ANSWERS) != 0) return 0;
    ClearActiveGrabber();
    const std::string name = m_gammaHost.CleanFileName(TextOf(m_Tags.pList).c_str());
    m_pEditor->LoadGammaTables(name.c_str()); // a table that cannot be read leaves the curves as they were
    // Loading writes curves but no control points. The old points would belong to another curve,
    // and the next edit would recompute from them.
    KeepEndPoints(Selection());
    return 0;
}

std::int32_t CGammaManager::GammaSave(HWND hWnd) {
    if (!m_Tags.pList || !m_Tags.pNewName) return 0;
    KelDialogHostI& host = Host();
    // The dialog opens with the name of the current table as its proposal.
    m_Tags.pNewName->SetAscii(TextOf(m_Tags.pList).c_str());
    const std::uint32_t dwFlags = host.DialogFlags();
    KelScopeExit restore([&] { host.SetDialogFlags(dwFlags); });
    if (m_ui.RunDialog(hWnd, kSaveTemplate, KEL_DLG_CANCEL_ANSWERS) != 0) return 0;
    const std::string name = m_gammaHost.CleanFileName(TextOf(m_Tags.pNewName).c_str());
    // The list takes the new name only after a full save; a refused overwrite or a failed write
    // leaves its text alone.
    if (m_pEditor->SaveGammaTables(hWnd, name.c_str()) == 0) m_Tags.pList->SetAscii(name.c_str());
    return 0;
}

std::int32_t CGammaManager::GammaDelete(HWND hWnd) {
    if (!m_Tags.pList) return 0;
    // Cleaned as for saving: the name deleted is the name saved, and no part of it leaves the folder.
    const std::string text = TextOf(m_Tags.pList);
    m_pEditor->DeleteGammaTables(hWnd, m_gammaHost.CleanFileName(text.c_str()).c_str());
    // Puts back the text read before the deletion, whatever DeleteGammaTables answered.
    m_Tags.pList->SetAscii(text.c_str());
    return 0;
}

std::int32_t CGammaManager::GammaListDblClk(HWND hList) {
    // Acts like the OK button. The message is posted, not sent, so the list finishes handling the
    // double click before the dialog acts on it.
    if (HWND hParent = hList ? GetParent(hList) : nullptr) PostMessageA(hParent, WM_COMMAND, IDOK, 0);
    return 0;
}

std::int32_t CGammaManager::GammaReset(HWND) {
    for (const char* pszName : kResetNames)
        if (SDKTagBaseC* pTag = Host().FindTag(pszName)) {
            // Caught for each setting, so that one which refuses its default does not keep the
            // others from being reset.
            try {
                pTag->SetDefaultAll();
            } catch (int iCode) {
                LogPrintfDefault("GammaReset: %s kept its value (%d)\n", pszName, iCode);
            }
        }
    return 0;
}
