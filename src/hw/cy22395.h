// The CY22395 three-PLL clock synthesizer on the board's I2C bus: the chip with its output
// and PLL fields, and the clock objects that program one PLL and one output each.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "hw/icd_pll.h"
#include "hw/log_reg.h"

class HardwareAccess;
class I2C_Implement;
class ShadowedReg;

// One output: divider register 0x08 + k and its share of the source select register.
struct Cy22395Output {
    Cy22395Output(HardwareAccess* set, int index);
    int index;
    LogReg flag;     // bit 7 of the divider register
    LogReg divider;  // 0: output off
    LogReg source;   // 0: reference, 1..3: PLL1..PLL3
};

// One PLL register group (base b: Q at b, P at b + 1, controls at b + 2).
struct Cy22395PllGroup {
    Cy22395PllGroup(HardwareAccess* set, int group);
    int group;
    LogReg q;
    LogReg p;
    LogReg enable;
    LogReg pump;
    LogReg p0;
    LogReg pHigh;
};

class CY22395 : public IcdPll {
public:
    // Takes ownership of the chip's register set (8-bit registers 0x00..0x5F).
    explicit CY22395(std::unique_ptr<ShadowedReg> set);
    ~CY22395() override;

    // Output numbers 0, 1, 2, 4, 16, 17 and PLL numbers 1..3, 0x11..0x71; others raise -24.
    Cy22395Output& GetOutput(uint32_t number);
    Cy22395PllGroup& GetPll(uint32_t number);

    // In the shadow only: the output's flag and source. A source above 3, or the reference
    // with the flag set, raises -24.
    static void SetSource(Cy22395Output& output, uint32_t source, uint8_t flag);

    // The chip drives no output of its own; its clocks are CY22395Pll objects. Programming
    // the chip object itself is a misuse and raises -24.
    void Program(uint32_t word) override;
    // Every PLL off.
    void Disable() override;

    ShadowedReg& Registers() { return *set_; }

protected:
    std::unique_ptr<ShadowedReg> set_;
    std::array<std::unique_ptr<Cy22395Output>, 6> outputs_;
    std::array<std::unique_ptr<Cy22395PllGroup>, 10> plls_;
    LogReg setting0F_76_, setting0F_54_, setting0F_3_, setting0F_2_, setting0F_10_;
    LogReg setting10_76_, setting10_54_, setting10_32_, setting10_10_;
    LogReg setting17_72_, setting17_10_;
};

// The synthesizer as this board family fits it, on the PCI FPGA's I2C master.
class CY22395Vix7 : public CY22395 {
public:
    // `i2c` is borrowed; `device` is the 8-bit bus address.
    CY22395Vix7(I2C_Implement* i2c, uint8_t device);

    // Outputs off, PLLs off, the chip settings the board needs, output 0 on PLL2 and
    // output 1 on PLL3. I2C failures raise -99.
    void Init();
};

// One clock: a PLL group feeding one output through the output's divider.
class CY22395Pll : public IcdPll {
public:
    // Group, output and chip are borrowed. The PLL number is the source number.
    CY22395Pll(Cy22395PllGroup& pll, Cy22395Output& output, uint32_t source, uint8_t flag);

    // PLL off, P, Q, divider 2^M, source, PLL on. A failure in between leaves the PLL off.
    void Program(uint32_t word) override;
    void Disable() override;

    uint32_t Source() const { return source_; }

private:
    Cy22395PllGroup& pll_;
    Cy22395Output& output_;
    uint32_t source_;
    uint8_t flag_;
};
