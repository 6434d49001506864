// CameraRecord: one camera type of the camera database, everything the board needs to
// know about a camera: signal polarities, geometry, pixel clock range, trigger wiring,
// timing formulas, user register fields and the script parameters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class KvArchive;

// Slots of the timing formulas, in the order the timing manager knows them.
enum FormulaSlot {
    kConst0Calc = 0,
    kConst1Calc,
    kExposeStartCalc,
    kExposeStopCalc,
    kPrinStartCalc,
    kPrinStopCalc,
    kTrigoutStartCalc,
    kTrigoutStopCalc,
    kIntervalCalc,
    kRealIntervalCalc,
    kRealExposureCalc,
    kFormulaCount
};

// Database key of a formula slot ("Const0Calc" ...).
const char* FormulaKey(int slot);

// A user register field that selecting the camera makes in the input stage.
struct UserRegister {
    std::string name;     // at most 31 characters; empty: unused
    int32_t number = -1;  // register offset
    int32_t highBit = -1;
    int32_t lowBit = -1;
    int32_t defaultValue = -1;  // written when the camera is selected; negative: none
};

struct CameraRecord {
    static constexpr int kNameSize = 256;
    static constexpr int kFirmwareSize = 80;
    static constexpr int kUserTextSize = 32;
    static constexpr int kUserRegisterCount = 16;
    static constexpr int kScriptParameterCount = 3;
    // A channel pitch entry that a section does not give.
    static constexpr double kNoPitch = -1e10;

    std::string name;               // the section name, at most 255 characters
    std::string firmware = "m4k2";  // FPGA configuration the camera needs, at most 79
    int32_t index = 0;              // position in the database over the names that are not empty
    int32_t type = 0;               // "Type": carried, not interpreted

    bool fFrEnActHigh = false;
    bool fLnEnActHigh = false;
    bool fEnActiveArea = false;
    bool fEnDataValid = false;
    bool fSwapRGB = false;

    int32_t PixelSize = 0;
    int32_t BitShift = 0;
    int32_t SigStd = 0;
    int32_t StartX = 0;
    int32_t SizeX = 0;
    int32_t XDiv = 1;
    int32_t PixMultipl = 1;
    int32_t LineMultipl = 1;
    int32_t DataModes = -1;
    int32_t DataModes600 = -1;
    int32_t SortModes600 = -1;
    int32_t BayerStartWith = -1;
    int32_t LineLength = 0;
    int32_t LinesPerFrame = 0;
    int32_t LinesOfCameraFrame = 0;
    int32_t StartY = 0;
    int32_t PictureFormat = 0;
    int32_t AlignX = 4;
    int32_t AlignY = 1;

    double PixelClock = 10.0;  // MHz
    double MinPixelClock = 9.9;
    double MaxPixelClock = 10.1;

    int32_t CCxSel = 170;
    int32_t ClockShift = 0;
    int32_t fEnExpose = 0;
    int32_t fEnPrin = 0;
    int32_t fEnTrigout = 0;
    int32_t TiginTTL = 0;
    int32_t TriginOpt = 0;
    int32_t ContrMode = 0;
    int32_t TriginSelect = 0;
    bool fTriggerActiveHigh = false;
    bool fPrinActiveHigh = false;
    bool fExpActiveHigh = false;
    int32_t TimeBaseSelect = 0;
    int32_t DisStopCaptOnVPulse = 0;

    // Empty where the key is missing, empty or "0": the camera has no such formula.
    std::array<std::string, kFormulaCount> formulas;

    int32_t ExposeStart = 0, ExposeStartDep = 0, ExposeStop = 0, ExposeStopDep = 0;
    int32_t PrinStart = 0, PrinStartDep = 0, PrinStop = 0, PrinStopDep = 0;
    int32_t TrigoutStart = 0, TrigoutStartDep = 0, TrigoutStop = 0, TrigoutStopDep = 0;
    int32_t Interval = 0, IntervalDep = 0;

    bool fLineScan = false;
    bool fEnNrOfLines = false;
    bool fStartTiming = false;
    int32_t ContrOut = 0;
    int32_t ModCtrOut = 0;

    std::array<UserRegister, kUserRegisterCount> userRegisters;

    // Script parameters 0 to 2: "UserVar1".."UserVar3" and their limits and descriptions.
    std::array<int32_t, kScriptParameterCount> UserVar{};
    std::array<int32_t, kScriptParameterCount> UserMax{};
    std::array<int32_t, kScriptParameterCount> UserMin{};
    std::array<std::string, kScriptParameterCount> UserDesc;

    // "CannelPitch%d_%d": row i (a buffer group), column j; kNoPitch where not given.
    double channelPitch[4][4] = {{0.0, kNoPitch, kNoPitch, kNoPitch},
                                 {kNoPitch, kNoPitch, kNoPitch, kNoPitch},
                                 {kNoPitch, kNoPitch, kNoPitch, kNoPitch},
                                 {kNoPitch, kNoPitch, kNoPitch, kNoPitch}};

    bool HasFormula(int slot) const { return !formulas[slot].empty(); }

    // The value of formula `slot` with `count` variables, 0 without a formula. A formula
    // that fails, or whose value the board cannot use, raises code 0 with a message naming
    // the formula and the camera: values must be finite, within 2^32 - 1 either way for
    // the signal times and the interval (the timing generator's 32-bit registers), and
    // within the 32-bit integers for the real exposure and cycle times (reported in µs as
    // int).
    double FormulaValue(int slot, const double* variables, int count) const;

    // Reads the camera's section `name` (keys in database order, defaults of a missing
    // key as above). A missing section gives a record of defaults.
    void Read(KvArchive& archive, const std::string& sectionName);

    // Acquisition channel `channel` in the channel pitch table: counting the given
    // entries row by row, the channel-th one names the channel's buffer group (its row)
    // and where in a line the channel starts (fraction of the line pitch). False when the
    // table has no entry for the channel.
    bool ChannelGroup(int channel, int* group, double* fraction) const;
};

// Refuses (-24) a camera whose values the board divides or multiplies by: "XDiv",
// "LineMultipl" and "PixMultipl" outside 1..kMaxPixelFactor, a start, size, line length or
// line count beyond ±kMaxImageExtent, or a pixel clock that is not positive (or does not
// fit 32 bits in Hz).
void CheckCameraDivisors(const CameraRecord& camera);
