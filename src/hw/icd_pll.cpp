/*
 * Converts a requested frequency into synthesizer parameters, packs them into a programming word
 * and sends it to the chip. SetFrequency drives this: it searches, stores the parameters, calls
 * BuildWord on them and passes the word to the virtual Program, undoing the stored values if that
 * throws. Constructing an IcdPllVix7 already runs the sequence, so it accesses hardware and can
 * raise.
 */
#include "hw/icd_pll.h"

#include <cmath>

#include "base/grabber_err.h"
#include "driver/drv_functions.h"
#include "hw/hardware_access.h"
#include "hw/pci_chip.h"

namespace {
[[noreturn]] void NoParameters(int line) { RaiseGrabberErr(-46, "icd_pll", line, nullptr); }
}  // namespace

IcdParameters SearchIcdParameters(double hertz) {
    // Also catches 0 and negative requests, which would double forever below.
    if (!(hertz > 0) || !std::isfinite(hertz)) NoParameters(__LINE__);
    double f = hertz / 1e6;
    int m = 0;
    // Doubles until the VCO minimum is reached: 20 MHz becomes 80 with m = 2. Requests of 50 MHz
    // or more keep m = 0.
    while (f < IcdPll::kVcoMinimumMHz) {
        f *= 2;
        ++m;
    }
    // M has three bits; a larger exponent would wrap into a wrong frequency.
    if (m > IcdPll::kMMax) NoParameters(__LINE__);
    int band = -1;
    // Both band limits are inclusive and the first match wins, so exactly 51.0 MHz selects band 0.
    // The negative lower limit ends the list.
    for (int k = 0; IcdPll::kBands[k].lowerMHz >= 0; ++k) {
        if (IcdPll::kBands[k].lowerMHz <= f && f <= IcdPll::kBands[k].upperMHz) {
            band = k;
            break;
        }
    }
    if (band < 0) NoParameters(__LINE__);
    // The search works on the single-precision value, as the parameters always have been.
    const double ratio = static_cast<double>(static_cast<float>(f)) / (2 * IcdPll::kReferenceMHz);
    double best = 0;
    int bestP = 0;
    int bestQ = 0;
    for (int q = IcdPll::kQMin; q <= IcdPll::kQMax; ++q) {
        // Truncation keeps p / q from exceeding the ratio. For ratio 2.5, q = 15 gives 37 / 15
        // with error 0.033, then q = 16 gives 40 / 16 exactly. Equal errors do not replace the
        // best, so the smallest such q stays.
        const int p = static_cast<int>(ratio * q);
        const double error = std::fabs(static_cast<double>(p) / q - ratio);
        if ((bestQ == 0 || error < best) && p >= IcdPll::kPMin && p <= IcdPll::kPMax) {
            best = error;
            bestP = p;
            bestQ = q;
        }
    }
    if (bestQ == 0) NoParameters(__LINE__);
    IcdParameters out;
    out.i = static_cast<uint16_t>(band);
    out.p = static_cast<uint16_t>(bestP);
    out.q = static_cast<uint16_t>(bestQ);
    out.m = static_cast<uint16_t>(m);
    out.vcoMHz = f;
    out.achievedHz = 2 * IcdPll::kReferenceMHz * bestP / bestQ / (1 << m) * 1e6;
    return out;
}

IcdPll::IcdPll(uint32_t registerNumber) : registerNumber_(registerNumber) {}

IcdPll::~IcdPll() = default;

uint32_t IcdPll::BuildWord() {
    uint32_t word = 0;
    word = icd_word::Register.Put(word, registerNumber_);
    word = icd_word::Index.Put(word, i_);
    // P and Q are stored less their offsets, while the members hold the real divider values.
    word = icd_word::P.Put(word, p_ - icd_word::kPOffset);
    word = icd_word::M.Put(word, m_);
    word = icd_word::Q.Put(word, q_ - icd_word::kQOffset);
    return word;
}

double IcdPll::SetFrequency(double hertz) {
    const IcdParameters found = SearchIcdParameters(hertz);
    // Program can throw after the members have changed, so the old values are kept for the handler
    // below.
    const uint16_t old[4] = {i_, p_, q_, m_};
    const double oldVco = vcoTargetMHz_;
    i_ = found.i;
    p_ = found.p;
    q_ = found.q;
    m_ = found.m;
    vcoTargetMHz_ = found.vcoMHz;
    try {
        Program(BuildWord());
    } catch (...) {
        i_ = old[0];
        p_ = old[1];
        q_ = old[2];
        m_ = old[3];
        vcoTargetMHz_ = oldVco;
        throw;
    }
    // Reached only after programming succeeded, so a failed call keeps the previously achieved
    // frequency.
    if (found.achievedHz > 0) achievedMHz_ = found.achievedHz / 1e6;
    return found.achievedHz;
}

IcdPllVix7::IcdPllVix7(PciChip* chip, uint32_t registerNumber, double hertz)
    : IcdPll(registerNumber),
      chip_(chip),
      busy_(&chip->Registers(), pci_regs::ClockProgBusy),
      word_(&chip->Registers(), pci_regs::ClockProgWord) {
    // Called here and not in the base constructor, where Program would still be pure virtual and
    // the two fields not yet built.
    SetFrequency(hertz);
}

void IcdPllVix7::WaitIdle(uint32_t interval_us) {
    for (int read = 1; read <= kBusyReads; ++read) {
        if (busy_.Read(kReadHardware) == 0) return;
        // No wait follows the last read: 100 reads have 99 waits between them, about 990 us at a
        // 10 us interval.
        if (read < kBusyReads) DrvWait_us(interval_us);
    }
    RaiseGrabberErr(-99, "Vix7_Obj", __LINE__, nullptr);
}

void IcdPllVix7::Program(uint32_t word) {
    WaitIdle(10);
    // The busy bit is only staged in the shadow; the flushing Write below sends it with the word
    // in one register write.
    SetField(busy_, 1);
    word_.Write((word | icd_word::kFirstWordBits) & pci_regs::ClockProgWord.Mask(), 1);
    // The second word may go only once the first is finished. Nothing waits after the second; the
    // next Program call does that at its start.
    WaitIdle(20);
    SetField(busy_, 1);
    word_.Write((word | icd_word::kSecondWordBits) & pci_regs::ClockProgWord.Mask(), 1);
}
