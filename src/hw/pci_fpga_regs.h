// Register map of the PCI FPGA (first window, BAR0) outside its I2C master
// (i2c_master_regs.h): the configuration port of the application FPGA, the serial clock
// programmer, the identity register with core version and hex switch, and the layout of
// the word the clock programmer shifts into an ICD2061A-type synthesizer. The chip
// classes, the simulated board and the tests all take offsets and fields from here.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

namespace pci_regs {

// The chip's register set covers registers 0x00..0x2C.
constexpr uint32_t kRegisterCount = 12;

constexpr uint32_t kClockProgrammer = 0x08;
constexpr uint32_t kConfigControl = 0x0C;
constexpr uint32_t kConfigData = 0x10;
constexpr uint32_t kIdentity = 0x14;
constexpr uint32_t kConfigAck = 0x18;
constexpr uint32_t kMisc = 0x1C;

// Serial clock programmer: writing bit 31 with a word starts shifting the word out; bit 31
// reads 1 until the synthesizer has it.
constexpr RegFieldDef ClockProgBusy{kClockProgrammer, 31, 31};
constexpr RegFieldDef ClockProgWord{kClockProgrammer, 23, 0};

// Configuration port. ProgBusy written: 0 holds the application FPGA in reset, 1 releases
// it; read: 1 while the FPGA still takes data.
constexpr RegFieldDef ProgBusy{kConfigControl, 0, 0};
constexpr RegFieldDef InitReady{kConfigControl, 1, 1};    // ready for configuration data
constexpr RegFieldDef ConfigError{kConfigControl, 2, 2};  // the last configuration failed
constexpr RegFieldDef ConfigData{kConfigData, 31, 0};
constexpr RegFieldDef ConfigAck{kConfigAck, 31, 0};  // read back after every data word

// Identity register: the application FPGA's enable, the core version and, in the low
// byte, the board-number hex switch.
constexpr RegFieldDef SlaveEnable{kIdentity, 31, 31};
constexpr RegFieldDef CoreVersionMajor{kIdentity, 23, 16};
constexpr RegFieldDef CoreVersionMinor{kIdentity, 15, 8};
constexpr RegFieldDef HexSwitch{kIdentity, 3, 0};
constexpr RegFieldDef IdentityLow{kIdentity, 1, 0};  // not used by the loader

constexpr RegFieldDef MiscLow{kMisc, 3, 0};  // not used by the loader

// The board's reference crystal, which both synthesizer types multiply.
constexpr double kReferenceMHz = 14.31818;

}  // namespace pci_regs

// The 24-bit programming word of an ICD2061A-type synthesizer, most significant bit first.
// Offsets are 0: these fields describe a word, not a register.
namespace icd_word {

constexpr RegFieldDef Register{0, 23, 21};  // synthesizer register or clock number
constexpr RegFieldDef Index{0, 20, 17};     // VCO band I
constexpr RegFieldDef P{0, 16, 10};         // P - 3
constexpr RegFieldDef M{0, 9, 7};           // post-divider exponent
constexpr RegFieldDef Q{0, 6, 0};           // Q - 2

constexpr uint32_t kPOffset = 3;
constexpr uint32_t kQOffset = 2;

// What IcdPllVix7 ORs into the first and the second word of one programming.
constexpr uint32_t kFirstWordBits = 0xFu << 17;  // bits 17..20
constexpr uint32_t kSecondWordBits = 3u << 21;   // bits 21 and 22

}  // namespace icd_word
