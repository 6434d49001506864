// Logical registers: one bit field of one register of a register set. All code above
// the register layer reads and writes the boards through fields.
#pragma once

#include <cstdint>

class HardwareAccess;

// Mask of bits low..high inclusive.
constexpr uint32_t FieldMask(uint8_t high, uint8_t low) {
    const uint32_t upper = high < 31 ? (2u << high) - 1u : 0xFFFFFFFFu;
    if (low == 0) return upper;
    const uint32_t below = low - 1 < 31 ? (2u << (low - 1)) - 1u : 0xFFFFFFFFu;
    return upper & ~below;
}

// A field of a register map: byte offset in its window and bit range.
struct RegFieldDef {
    uint32_t offset;
    uint8_t high;
    uint8_t low;

    constexpr uint32_t Mask() const { return FieldMask(high, low); }
    constexpr uint32_t Get(uint32_t word) const { return (word & Mask()) >> low; }
    constexpr uint32_t Put(uint32_t word, uint32_t value) const {
        return (word & ~Mask()) | ((value << low) & Mask());
    }
};

class LogicalRegisterBase {
public:
    LogicalRegisterBase() = default;
    LogicalRegisterBase(const LogicalRegisterBase&) = delete;
    LogicalRegisterBase& operator=(const LogicalRegisterBase&) = delete;

    /* 0 */ virtual uint32_t Read(int mode) = 0;
    /* 1 */ virtual int Write(uint32_t value, int flush) = 0;
    /* 2 */ virtual int SetBits(uint32_t value, int flush) = 0;
    /* 3 */ virtual int ClearBits(uint32_t value, int flush) = 0;
    /* 4 */ virtual int Flush() = 0;
    /* 5 */ virtual int MarkDirty() = 0;
    /* 6 */ virtual ~LogicalRegisterBase() = default;
    /* 7 */ virtual uintptr_t GetBase() = 0;
};

class LogReg : public LogicalRegisterBase {
public:
    // Field high..low of register `reg` of `set` (borrowed; it must outlive the field).
    LogReg(HardwareAccess* set, uint32_t reg, uint8_t high, uint8_t low);

    uint32_t Read(int mode) override;
    int Write(uint32_t value, int flush) override;
    int SetBits(uint32_t value, int flush) override;
    int ClearBits(uint32_t value, int flush) override;
    int Flush() override;
    int MarkDirty() override;
    uintptr_t GetBase() override;

    uint32_t Register() const { return reg_; }
    uint32_t Mask() const { return mask_; }
    uint8_t Shift() const { return shift_; }
    HardwareAccess* Set() const { return set_; }

private:
    uint32_t reg_;
    uint32_t mask_;
    uint8_t shift_;
    HardwareAccess* set_;
};

// A field named by the byte offset of its register, as register maps give them.
class LongLogReg : public LogReg {
public:
    LongLogReg(HardwareAccess* set, uint32_t byteOffset, uint8_t high, uint8_t low)
        : LogReg(set, byteOffset / 4, high, low) {}
    LongLogReg(HardwareAccess* set, const RegFieldDef& field, uint32_t baseOffset = 0)
        : LogReg(set, (baseOffset + field.offset) / 4, field.high, field.low) {}
};

// Writes the field's shadow without flushing; gives `value`. A run of SetField calls on
// the fields of one register, then Write(value, 1) on the last, sends the register once.
uint32_t SetField(LogicalRegisterBase& field, uint32_t value);

// Reads the field from the hardware until two consecutive reads agree (at most n more
// reads); for counters the hardware updates while they are read. 0 when n < 1.
uint32_t ReadStable(LogicalRegisterBase& field, int n);
