#include "hw/cy22395.h"

#include "base/grabber_err.h"
#include "hw/cy22395_regs.h"
#include "hw/hardware_access.h"
#include "hw/i2c_access.h"

using namespace cy22395_regs;

namespace {
LogReg Field(HardwareAccess* set, const RegFieldDef& f) {
    return LogReg(set, f.offset, f.high, f.low);
}
}  // namespace

Cy22395Output::Cy22395Output(HardwareAccess* set, int k)
    : index(k),
      flag(Field(set, OutputFlag(k))),
      divider(Field(set, OutputDivider(k))),
      source(Field(set, OutputSource(k))) {}

Cy22395PllGroup::Cy22395PllGroup(HardwareAccess* set, int g)
    : group(g),
      q(Field(set, PllQ(g))),
      p(Field(set, PllP(g))),
      enable(Field(set, PllEnable(g))),
      pump(Field(set, PllPump(g))),
      p0(Field(set, PllP0(g))),
      pHigh(Field(set, PllPHigh(g))) {}

// The fields use set_.get() because the parameter has been moved from by then; this relies on set_
// being declared ahead of them in the class.
CY22395::CY22395(std::unique_ptr<ShadowedReg> set)
    : IcdPll(0),
      set_(std::move(set)),
      setting0F_76_(Field(set_.get(), Setting0F_76)),
      setting0F_54_(Field(set_.get(), Setting0F_54)),
      setting0F_3_(Field(set_.get(), Setting0F_3)),
      setting0F_2_(Field(set_.get(), Setting0F_2)),
      setting0F_10_(Field(set_.get(), Setting0F_10)),
      setting10_76_(Field(set_.get(), Setting10_76)),
      setting10_54_(Field(set_.get(), Setting10_54)),
      setting10_32_(Field(set_.get(), Setting10_32)),
      setting10_10_(Field(set_.get(), Setting10_10)),
      setting17_72_(Field(set_.get(), Setting17_72)),
      setting17_10_(Field(set_.get(), Setting17_10)) {
    for (int k = 0; k < kOutputs; ++k) outputs_[k] = std::make_unique<Cy22395Output>(set_.get(), k);
    for (int g = 0; g < kPllGroups; ++g)
        plls_[g] = std::make_unique<Cy22395PllGroup>(set_.get(), g);
}

CY22395::~CY22395() = default;

// The number is not an index: number 1 maps to index 2, divider register 0x0A, while number 16
// maps to index 1.
Cy22395Output& CY22395::GetOutput(uint32_t number) {
    const int index = OutputIndex(number);
    if (index < 0) KV_RAISE(-24);
    return *outputs_[index];
}

Cy22395PllGroup& CY22395::GetPll(uint32_t number) {
    const int index = PllIndex(number);
    if (index < 0) KV_RAISE(-24);
    return *plls_[index];
}

// Both values are checked before either field changes. Output indexes 0 and 1 share their source
// bits, as do 2 and 3, so a new source applies to both of a pair.
void CY22395::SetSource(Cy22395Output& output, uint32_t source, uint8_t flag) {
    if (source > kMaxSource || (source == kSourceReference && flag != 0)) KV_RAISE(-24);
    SetField(output.flag, flag);
    SetField(output.source, source);
}

void CY22395::Program(uint32_t) { KV_RAISE_MSG(-24, "CY22395: program a clock, not the chip"); }

void CY22395::Disable() {
    for (auto& pll : plls_) pll->enable.Write(0, 1);
}

CY22395Vix7::CY22395Vix7(I2C_Implement* i2c, uint8_t device)
    : CY22395(std::make_unique<I2CAccess>(i2c, device, kRegisterCount, 0)) {}

void CY22395Vix7::Init() {
    for (auto& output : outputs_) output->divider.Write(0, 1);
    for (auto& pll : plls_) {
        // P0 sits in the same register as the enable bit, so the flushed write below carries it.
        SetField(pll->p0, 0);
        pll->enable.Write(0, 1);
    }
    SetField(setting0F_76_, 1);
    setting0F_54_.Write(1, 1);
    SetField(setting10_76_, 1);
    SetField(setting10_54_, 1);
    SetField(setting10_32_, 1);
    setting10_10_.Write(1, 1);
    SetField(setting17_72_, 0x18);
    setting17_10_.Write(1, 1);
    // Sent with the next flush, which the first clock's programming makes.
    SetSource(GetOutput(kPixelClockOutput), kPixelClockPll, 0);
    SetSource(GetOutput(kSecondClockOutput), kSecondClockPll, 0);
}

CY22395Pll::CY22395Pll(Cy22395PllGroup& pll, Cy22395Output& output, uint32_t source, uint8_t flag)
    : IcdPll(source), pll_(pll), output_(output), source_(source), flag_(flag) {}

void CY22395Pll::Program(uint32_t) {
    // M = 6 gives 64 and passes; M = 7 gives 128, above 127, and raises -46.
    const uint32_t divider = 1u << m_;
    // Checked before the PLL goes off, so a refused request changes nothing.
    if (divider > kMaxDivider) RaiseGrabberErr(-46, "icd_pll", __LINE__, nullptr);
    // Repeats SetSource's test so that it cannot raise once the PLL is off.
    if (source_ > kMaxSource || (source_ == kSourceReference && flag_ != 0)) KV_RAISE(-24);
    pll_.enable.Write(0, 1);
    // The chip takes offset values: P = 100 is written as 97 and Q = 10 as 8.
    pll_.p.Write(p_ - kPOffset, 1);
    pll_.q.Write(q_ - kQOffset, 1);
    output_.divider.Write(divider, 1);
    CY22395::SetSource(output_, source_, flag_);
    // This flush also sends the source, which SetSource left in the shadow.
    pll_.enable.Write(1, 1);
}

void CY22395Pll::Disable() { pll_.enable.Write(0, 1); }
