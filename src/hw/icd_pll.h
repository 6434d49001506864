// Pixel clock synthesizers. One frequency search serves both chip types: a frequency is
// turned into the parameters of an ICD2061A-type synthesizer (VCO band I, P, Q and the
// post-divider exponent M), and each chip class writes those parameters its own way.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"
#include "hw/pci_fpga_regs.h"

class PciChip;

// The parameters one frequency turns into.
struct IcdParameters {
    uint16_t i = 0;     // VCO band
    uint16_t p = 0;     // 4..130
    uint16_t q = 0;     // 15..71
    uint16_t m = 0;     // the VCO runs at 2^m times the output
    double vcoMHz = 0;  // the VCO target the band was chosen for
    double achievedHz = 0;
};

// The search, without programming anything. Raises -46 when no parameters fit (outside
// every VCO band, no P in range, or a request too low for the 3-bit M).
IcdParameters SearchIcdParameters(double hertz);

class IcdPll {
public:
    struct Band {
        double lowerMHz;
        double upperMHz;
    };
    // Band i is VCO index I; the list ends with (-1, -1).
    static constexpr Band kBands[] = {{50.0, 51.0},   {51.0, 53.2}, {53.2, 58.5}, {58.5, 60.7},
                                      {60.7, 64.4},   {64.4, 66.8}, {66.8, 73.5}, {73.5, 75.6},
                                      {75.6, 80.9},   {80.9, 83.2}, {83.2, 91.5}, {91.5, 100.0},
                                      {100.0, 140.0}, {-1.0, -1.0}};
    static constexpr double kReferenceMHz = pci_regs::kReferenceMHz;
    static constexpr double kVcoMinimumMHz = 50.0;
    static constexpr int kPMin = 4;
    static constexpr int kPMax = 130;
    // The comparison frequency reference / Q must lie within 0.2 to 1.0 MHz.
    static constexpr int kQMin = 15;
    static constexpr int kQMax = 71;
    static constexpr int kMMax = 7;

    explicit IcdPll(uint32_t registerNumber);
    IcdPll(const IcdPll&) = delete;
    IcdPll& operator=(const IcdPll&) = delete;

    // The 24-bit programming word of the current parameters (layout in icd_word).
    /* 0 */ virtual uint32_t BuildWord();
    /* 1 */ virtual ~IcdPll();
    /* 2 */ virtual void Program(uint32_t word) = 0;
    /* 3 */ virtual void Disable() = 0;

    // Programs the closest frequency the parameters give and returns it in hertz. Raises
    // -46 when nothing fits; a failure leaves the previous parameters in place.
    double SetFrequency(double hertz);

    uint32_t RegisterNumber() const { return registerNumber_; }
    double VcoTargetMHz() const { return vcoTargetMHz_; }
    double AchievedHz() const { return achievedMHz_ * 1e6; }
    uint16_t I() const { return i_; }
    uint16_t P() const { return p_; }
    uint16_t Q() const { return q_; }
    uint16_t M() const { return m_; }

protected:
    uint32_t registerNumber_;
    double vcoTargetMHz_ = 0;
    double achievedMHz_ = 0;
    uint16_t i_ = 0;
    uint16_t p_ = 0;
    uint16_t q_ = 0;
    uint16_t m_ = 0;
};

// An ICD2061A-type synthesizer programmed serially by the PCI FPGA through register 0x08.
class IcdPllVix7 : public IcdPll {
public:
    // Polls of the programmer's busy bit before giving up.
    static constexpr int kBusyReads = 100;

    // Constructs and sets `hertz` at once. `chip` is borrowed.
    IcdPllVix7(PciChip* chip, uint32_t registerNumber, double hertz);

    // Two words per programming, each once the programmer is idle; -99 when it stays busy.
    void Program(uint32_t word) override;
    void Disable() override {}  // the synthesizer has no off state the board uses

private:
    void WaitIdle(uint32_t interval_us);

    PciChip* chip_;
    LongLogReg busy_;
    LongLogReg word_;
};
