#include "camera/camera_record.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/grabber_err.h"
#include "camera/formula.h"
#include "camera/kv_archive.h"
#include "camera/memory_format.h"

namespace {

// FormulaKey indexes this table by slot, so its order has to follow the slot constants. Read
// spells the keys out itself; a new formula needs its key in both places.
const char* const kFormulaKeys[kFormulaCount] = {
    "Const0Calc",    "Const1Calc",       "ExposeStartCalc",  "ExposeStopCalc",
    "PrinStartCalc", "PrinStopCalc",     "TrigoutStartCalc", "TrigoutStopCalc",
    "IntervalCalc",  "RealIntervalCalc", "RealExposureCalc"};

// Reads the keys of one section; the archive's fast path makes reading them in the
// order of the file cost one line each.
class SectionReader {
public:
    // Keeps references to both arguments, so the section string has to outlive the reader.
    SectionReader(KvArchive& archive, const std::string& section)
        : archive_(archive), section_(section) {}

    int32_t Int(const char* key, int32_t def) {
        return archive_.ReadInt(section_.c_str(), key, def);
    }
    bool Flag(const char* key) { return Int(key, 0) != 0; }
    double Double(const char* key, double def) {
        return archive_.ReadDouble(section_.c_str(), key, def);
    }
    // `size` may be at most 256, the length of the buffer.
    std::string Text(const char* key, const char* def, int size) {
        char buffer[256];
        archive_.ReadString(section_.c_str(), key, def, buffer, size);
        return buffer;
    }
    // A formula stays as it was when the key is missing, empty or "0".
    void Formula(const char* key, std::string& slot) {
        // The default "0" lets a missing key take the same path as a written 0.
        std::string value = Text(key, "0", 256);
        if (!value.empty() && value != "0") slot = std::move(value);
    }

private:
    KvArchive& archive_;
    const std::string& section_;
};

std::string Numbered(const char* format, int n) {
    char key[40];
    std::snprintf(key, sizeof key, format, n);
    return key;
}

}  // namespace

const char* FormulaKey(int slot) {
    return slot >= 0 && slot < kFormulaCount ? kFormulaKeys[slot] : "";
}

void CameraRecord::Read(KvArchive& archive, const std::string& sectionName) {
    SectionReader r(archive, sectionName);
    // The stored name is cut to its field size, but the lookups use the full section name.
    name = sectionName.substr(0, kNameSize - 1);

    firmware = r.Text("Firmware", "m4k2", kFirmwareSize);
    type = r.Int("Type", 0);
    fFrEnActHigh = r.Flag("fFrEnActHigh");
    fLnEnActHigh = r.Flag("fLnEnActHigh");
    fEnActiveArea = r.Flag("fEnActiveArea");
    fEnDataValid = r.Flag("fEnDataValid");
    SigStd = r.Int("SigStd", 0);
    fLineScan = r.Flag("fLineScan");
    fEnNrOfLines = r.Flag("fEnNrOfLines");
    fStartTiming = r.Flag("fStartTiming");
    ContrOut = r.Int("ContrOut", 0);
    ModCtrOut = r.Int("ModCtrOut", 0);
    fSwapRGB = r.Flag("fSwapRGB");
    PixelSize = r.Int("PixelSize", 0);
    BitShift = r.Int("BitShift", 0);
    StartX = r.Int("StartX", 0);
    SizeX = r.Int("SizeX", 0);
    XDiv = r.Int("XDiv", 1);
    PixMultipl = r.Int("PixMultipl", 1);
    LineMultipl = r.Int("LineMultipl", 1);
    DataModes = r.Int("DataModes", -1);
    // 1 is what older databases wrote for "no data modes".
    if (DataModes == 1) DataModes = -1;
    DataModes600 = r.Int("DataModes600", -1);
    SortModes600 = r.Int("SortModes600", -1);
    BayerStartWith = r.Int("BayerStartWith", -1);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            char key[32];
            // The key is looked up in exactly this spelling; changing it would turn pitches
            // written that way into defaults.
            std::snprintf(key, sizeof key, "CannelPitch%d_%d", i, j);
            // Entry 0_0 defaults to a real pitch of 0.0, the others to "not given". A camera with
            // no pitch keys therefore has one channel, in group 0 with fraction 0.
            channelPitch[i][j] = r.Double(key, i == 0 && j == 0 ? 0.0 : kNoPitch);
        }
    }
    LineLength = r.Int("LineLength", 0);
    LinesPerFrame = r.Int("LinesPerFrame", 0);
    LinesOfCameraFrame = r.Int("LinesOfCameraFrame", 0);
    StartY = r.Int("StartY", 0);
    PictureFormat = r.Int("PictureFormat", 0);
    AlignX = r.Int("AlignX", 4);
    AlignY = r.Int("AlignY", 1);
    PixelClock = r.Double("PixelClock", 10.0);
    // PixelClock has to be read first, since both limits default from it: 40 MHz gives 39.6 and
    // 40.4.
    MinPixelClock = r.Double("MinPixelClock", PixelClock * 0.99);
    MaxPixelClock = r.Double("MaxPixelClock", PixelClock * 1.01);
    // A limit written as 0 means "the nominal clock, give or take one percent".
    if (MinPixelClock < 1e-6) MinPixelClock = PixelClock * 0.99;
    if (MaxPixelClock < 1e-6) MaxPixelClock = PixelClock * 1.01;
    TiginTTL = r.Int("TiginTTL", 0);
    TriginOpt = r.Int("TriginOpt", 0);
    CCxSel = r.Int("CCxSel", 170);
    ClockShift = r.Int("ClockShift", 0);
    ContrMode = r.Int("ContrMode", 0);
    TriginSelect = r.Int("TriginSelect", 0);
    TimeBaseSelect = r.Int("TimeBaseSelect", 0);
    DisStopCaptOnVPulse = r.Int("DisStopCaptOnVPulse", 0);

    r.Formula("Const0Calc", formulas[kConst0Calc]);
    r.Formula("Const1Calc", formulas[kConst1Calc]);
    r.Formula("ExposeStartCalc", formulas[kExposeStartCalc]);
    r.Formula("ExposeStopCalc", formulas[kExposeStopCalc]);
    fEnExpose = r.Flag("fEnExpose");
    fExpActiveHigh = r.Flag("fExpActiveHigh");
    ExposeStart = r.Int("ExposeStart", 0);
    ExposeStartDep = r.Int("ExposeStartDep", 0);
    ExposeStop = r.Int("ExposeStop", 0);
    ExposeStopDep = r.Int("ExposeStopDep", 0);

    r.Formula("PrinStartCalc", formulas[kPrinStartCalc]);
    r.Formula("PrinStopCalc", formulas[kPrinStopCalc]);
    fEnPrin = r.Flag("fEnPrin");
    fPrinActiveHigh = r.Flag("fPrinActiveHigh");
    PrinStart = r.Int("PrinStart", 0);
    PrinStartDep = r.Int("PrinStartDep", 0);
    PrinStop = r.Int("PrinStop", 0);
    PrinStopDep = r.Int("PrinStopDep", 0);

    r.Formula("TrigoutStartCalc", formulas[kTrigoutStartCalc]);
    r.Formula("TrigoutStopCalc", formulas[kTrigoutStopCalc]);
    fEnTrigout = r.Flag("fEnTrigout");
    fTriggerActiveHigh = r.Flag("fTriggerActiveHigh");
    TrigoutStart = r.Int("TrigoutStart", 0);
    TrigoutStartDep = r.Int("TrigoutStartDep", 0);
    TrigoutStop = r.Int("TrigoutStop", 0);
    TrigoutStopDep = r.Int("TrigoutStopDep", 0);

    r.Formula("IntervalCalc", formulas[kIntervalCalc]);
    r.Formula("RealIntervalCalc", formulas[kRealIntervalCalc]);
    r.Formula("RealExposureCalc", formulas[kRealExposureCalc]);
    Interval = r.Int("Interval", 0);
    IntervalDep = r.Int("IntervalDep", 0);

    for (int n = 1; n <= kUserRegisterCount; ++n) {
        std::string regName = r.Text(Numbered("URegName%d", n).c_str(), "", kUserTextSize);
        // The list ends at the first missing name: with URegName2 absent, register 3 is not read
        // even if the section has it.
        if (regName.empty()) break;
        UserRegister& reg = userRegisters[n - 1];
        reg.name = std::move(regName);
        reg.number = r.Int(Numbered("URegNr%d", n).c_str(), -1);
        reg.highBit = r.Int(Numbered("URegHBit%d", n).c_str(), -1);
        reg.lowBit = r.Int(Numbered("URegLBit%d", n).c_str(), -1);
        reg.defaultValue = r.Int(Numbered("URegDefault%d", n).c_str(), -1);
    }
    for (int n = 1; n <= kScriptParameterCount; ++n)
        UserVar[n - 1] = r.Int(Numbered("UserVar%d", n).c_str(), 0);
    // Limits default to 0, so a parameter whose UserMin and UserMax are both missing accepts
    // nothing but 0 in SetScriptPara.
    for (int n = 1; n <= kScriptParameterCount; ++n)
        UserMax[n - 1] = r.Int(Numbered("UserMax%d", n).c_str(), 0);
    for (int n = 1; n <= kScriptParameterCount; ++n)
        UserMin[n - 1] = r.Int(Numbered("UserMin%d", n).c_str(), 0);
    for (int n = 1; n <= kScriptParameterCount; ++n)
        UserDesc[n - 1] = r.Text(Numbered("UserDesc%d", n).c_str(), "", kUserTextSize);
}

// A slot without a formula gives 0.0 and no error, so a caller that must tell this from a computed
// 0 has to ask HasFormula first.
double CameraRecord::FormulaValue(int slot, const double* variables, int count) const {
    if (slot < 0 || slot >= kFormulaCount || !HasFormula(slot)) return 0.0;
    double value = 0.0;
    const int result = EvaluateFormula(formulas[slot].c_str(), variables, count, &value);
    const char* what = result == kFormulaOk ? nullptr : FormulaResultText(result);
    // The constants only feed the other formulas; every other value ends up in a 32-bit
    // register or is reported as a 32-bit integer.
    double limit = HUGE_VAL;
    // A result of 3e9 passes for IntervalCalc but is refused for RealIntervalCalc. The comparison
    // below ignores the sign, so the limit applies to the magnitude.
    if (slot == kRealIntervalCalc || slot == kRealExposureCalc)
        limit = 2147483647.0;
    else if (slot != kConst0Calc && slot != kConst1Calc)
        limit = 4294967295.0;
    // An evaluation error keeps its own text; the range is tested just for a value that was
    // computed.
    if (!what && std::fabs(value) > limit) what = "value out of range";
    if (what) {
        char message[80];
        std::snprintf(message, sizeof message, "%s: %s (camera %s)", FormulaKey(slot), what,
                      name.c_str());
        KV_RAISE_MSG(0, message);
    }
    return value;
}

// With pitches given at 0_0, 0_1 and 1_0, channel 2 is found in group 1. A negative channel or one
// past the last given pitch returns false and leaves the outputs untouched; either output may be
// null.
bool CameraRecord::ChannelGroup(int channel, int* group, double* fraction) const {
    // Entries below -1e6 are "not given"; the given ones are counted row by row.
    int seen = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (!(channelPitch[i][j] > -1e6)) continue;
            if (seen == channel) {
                if (group) *group = i;
                if (fraction) *fraction = channelPitch[i][j];
                return true;
            }
            ++seen;
        }
    }
    return false;
}

void CheckCameraDivisors(const CameraRecord& camera) {
    if (camera.XDiv < 1) KV_RAISE_MSG(-24, "camera XDiv must be 1 or more");
    if (camera.LineMultipl < 1) KV_RAISE_MSG(-24, "camera LineMultipl must be 1 or more");
    if (camera.PixMultipl < 1) KV_RAISE_MSG(-24, "camera PixMultipl must be 1 or more");
    if (camera.XDiv > kMaxPixelFactor || camera.LineMultipl > kMaxPixelFactor ||
        camera.PixMultipl > kMaxPixelFactor)
        KV_RAISE_MSG(-24, "camera XDiv, LineMultipl or PixMultipl too large");
    // Settings multiply these by PixMultipl or add them to the window's; only their size
    // is bounded (a line count of 0 or below means "not given").
    for (const int32_t extent : {camera.StartX, camera.SizeX, camera.StartY, camera.LineLength,
                                 camera.LinesPerFrame, camera.LinesOfCameraFrame})
        if (extent < -kMaxImageExtent || extent > kMaxImageExtent)
            KV_RAISE_MSG(-24, "camera geometry out of range");
    // The clock is kept in Hz as a 32-bit number.
    if (!(camera.PixelClock > 0.0 && camera.PixelClock < 4294.967295))
        KV_RAISE_MSG(-24, "camera pixel clock out of range");
}
