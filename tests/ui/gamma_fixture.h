// The dialogs' fake host with the settings of the picture controls and of the gamma editor, and the gamma
// manager over it. The test program exports the curve and histogram procedures (callbacks.cpp), which
// reach the manager of the fixture alive.
#pragma once

#include <string>
#include <vector>

#include "fake_host.h"
#include "ui/gamma/gamma.h"
#include "ui/gamma/gammahost.h"

namespace uitest {

// Adds the gamma settings to the base host's and keeps four channels in step: index 0 is grey, 1
// red, 2 green and 3 blue, both in Curves and in Grabbers. A curve holds an output value for each
// of 256 levels. A grabber setting holds the value of a control point at its level, or -1 where
// there is none.
class GammaUiHost : public FakeUiHost, public KelGammaHostI {
public:
    GammaUiHost() {
        totalOrientation.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&orientationValues, 1, t->GetChoiceManager());
        };
        listed.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&listedValues, 1, t->GetChoiceManager());
        };
        // Builds a choice maker for a range. The limits are captured by value because the returned
        // lambda runs after this call has ended.
        auto range = [](std::int32_t lMin, std::int32_t lMax, std::int32_t lDefault) {
            return [=](LongTag* t) {
                return tagtest::LongRange(lMin, lMax, 1, lDefault, t->GetChoiceManager());
            };
        };
        enable.m_MakeChoice = range(0, 1, 1);
        selection.m_MakeChoice = range(0, 3, 0);
        link.m_MakeChoice = range(0, 1, 0);
        // -1 is allowed beside the levels 0 to 255 and stands for no active point.
        activeIndex.m_MakeChoice = range(-1, 255, -1);
        activeValue.m_MakeChoice = range(-1, 255, -1);
        photometric.m_MakeChoice = range(0, 5, 1);
        for (LongTag* t : Curves())
            t->m_MakeChoice = range(0, 255, 0);
        for (LongTag* t : Grabbers())
            t->m_MakeChoice = range(-1, 255, -1);
        // Lists only the settings of this class. The base constructor ran its own loops before
        // these members existed, so they need the same two passes here.
        std::vector<SDKTagBaseC*> mine{&totalOrientation, &listed,      &enable,      &selection, &link,
                                       &activeIndex,      &activeValue, &photometric, &list,      &newName,
                                       &scannerId};
        for (LongTag* t : Curves())
            mine.push_back(t);
        for (LongTag* t : Grabbers())
            mine.push_back(t);
        SetSavingOrRestoring(true);
        for (SDKTagBaseC* t : mine)
            t->Initialize();
        SetSavingOrRestoring(false);
        for (SDKTagBaseC* t : mine)
            t->SetDefaultAll();
        // Starts from the identity: level i gives i, with points only at the two ends. The lengths
        // are set before the 256 values are written.
        for (int ch = 0; ch < 4; ++ch) {
            Curves()[ch]->SetLength(256);
            Grabbers()[ch]->SetLength(256);
            for (int i = 0; i < 256; ++i) {
                Curves()[ch]->SetLong(i, i);
                Grabbers()[ch]->SetLong(i, -1);
            }
            // The end points come after the loop, which has just written -1 over these two levels.
            Grabbers()[ch]->SetLong(0, 0);
            Grabbers()[ch]->SetLong(255, 255);
        }
        // The process id gives each running test program its own tables folder, so two of them at
        // once do not delete each other's files.
        scannerId.SetAscii(("uitest " + std::to_string(GetCurrentProcessId())).c_str());
    }

    // ---- KelGammaHostI ----
    std::string CleanFileName(const char* pszName) override {
        // Replaces characters one for one, so the length stays: "..\..\Gamma" becomes
        // "______Gamma". Spaces are kept, and null gives an empty name.
        std::string s = pszName ? pszName : "";
        for (char& c : s)
            if (std::strchr("~`!@#$%^&*\\|\"':;?/.,<>", c)) c = '_';
        return s;
    }
    // Just one kind is supported at a time, the one in iImageKind.
    bool SupportsImageKind(int iKind) override { return iKind == iImageKind; }
    std::string ModuleBaseName() override { return "uitest"; }

    std::vector<LongTag*> Curves() { return {&curveGray, &curveRed, &curveGreen, &curveBlue}; }
    std::vector<LongTag*> Grabbers() { return {&pointsGray, &pointsRed, &pointsGreen, &pointsBlue}; }
    // Returns a copy, so a test can keep it and compare it with the curve after a later change.
    std::vector<std::int32_t> Curve(int ch) {
        std::vector<std::int32_t> v;
        for (int i = 0; i < 256; ++i)
            v.push_back(Curves()[ch]->GetLong(i));
        return v;
    }
    // The levels that hold a point of the channel.
    std::vector<int> Points(int ch) {
        std::vector<int> v;
        for (int i = 0; i < 256; ++i)
            if (Grabbers()[ch]->GetLong(i) != -1) v.push_back(i);
        return v;
    }
    // Removes the end points too; a test that needs a curve has to set at least two points again.
    void ClearPoints(int ch) {
        for (int i = 0; i < 256; ++i)
            Grabbers()[ch]->SetLong(i, -1);
    }

    int iImageKind = 1; // grey
    std::vector<std::int32_t> orientationValues{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::int32_t> listedValues{1, 2, 5};
    LongTag totalOrientation{this, "TotalOrientation", 0};
    LongTag listed{this, "Listed", 0};
    LongTag enable{this, "EnableCustomGamma", 0};
    LongTag selection{this, "GammaSelection", 0};
    LongTag curveGray{this, "SoftwareGammaGray", 0}, curveRed{this, "SoftwareGammaRed", 0},
        curveGreen{this, "SoftwareGammaGreen", 0}, curveBlue{this, "SoftwareGammaBlue", 0};
    LongTag pointsGray{this, "GammaGrabbersGray", 0}, pointsRed{this, "GammaGrabbersRed", 0},
        pointsGreen{this, "GammaGrabbersGreen", 0}, pointsBlue{this, "GammaGrabbersBlue", 0};
    LongTag link{this, "LinkGammaCurves", 0};
    LongTag activeIndex{this, "ActiveGrabberIndex", 0};
    LongTag activeValue{this, "ActiveGrabberValue", 0};
    LongTag photometric{this, "PhotoMetric", 262};
    AsciiTag list{this, "GammaList", 0};
    AsciiTag newName{this, "NewGammaName", 0};
    AsciiTag scannerId{this, "ScannerID", 1290};
};

// The manager the exported procedures of the test program reach; null while no fixture lives.
CGammaManager*& ExportedGammaManager();

} // namespace uitest
