// Register sets: a shadow copy of a block of consecutive registers with a pending flag
// per register, so that several fields of one register are composed in the shadow and
// reach the hardware with one register write.
#pragma once

#include <cstdint>
#include <memory>

// Read modes of HardwareAccess::Read.
constexpr int kReadHardware = -1;  // straight from the register, shadow untouched
constexpr int kReadRefresh = 0;    // refresh the shadow unless a write is pending
constexpr int kReadShadow = 1;     // answer from the shadow only

class HardwareAccess {
public:
    HardwareAccess() = default;
    HardwareAccess(const HardwareAccess&) = delete;
    HardwareAccess& operator=(const HardwareAccess&) = delete;

    /* 0 */ virtual ~HardwareAccess() = default;
    // Field (value AND mask) >> shift of register `reg`.
    /* 1 */ virtual uint32_t Read(uint32_t reg, uint32_t mask, uint8_t shift, int mode) = 0;
    // 0, or -1 when the value does not fit the field.
    /* 2 */ virtual int Write(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value,
                              int flush) = 0;
    /* 3 */ virtual int SetBits(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value,
                                int flush) = 0;
    /* 4 */ virtual int ClearBits(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value,
                                  int flush) = 0;
    /* 5 */ virtual int Flush(uint32_t reg) = 0;
    /* 6 */ virtual int MarkDirty(uint32_t reg) = 0;
    /* 7 */ virtual uintptr_t GetBase() { return 0xA0A0A0A0u; }
};

class ShadowedReg : public HardwareAccess {
public:
    // `width` is 32 (memory-mapped sets) or 8 (I2C sets). Raises -10 when the shadow
    // cannot be allocated.
    ShadowedReg(uintptr_t base, uint8_t width, uint32_t count, uint32_t first);
    ~ShadowedReg() override;

    uint32_t Read(uint32_t reg, uint32_t mask, uint8_t shift, int mode) override;
    int Write(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush) override;
    int SetBits(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush) override;
    int ClearBits(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush) override;
    int Flush(uint32_t reg) override;
    int MarkDirty(uint32_t reg) override;
    uintptr_t GetBase() override { return base_; }

    /* 8 */ virtual uint32_t ReadHw(uint32_t reg) = 0;
    /* 9 */ virtual int WriteHw(uint32_t reg) = 0;

    uint32_t Count() const { return count_; }
    uint32_t First() const { return first_; }
    uint8_t Width() const { return width_; }
    uint32_t FullMask() const { return fullMask_; }
    // Shadow word and pending flag of register `reg` (raise like every access when the
    // register lies outside the set).
    uint32_t ShadowWord(uint32_t reg) const { return Shadow(Index(reg)); }
    bool IsPending(uint32_t reg) const { return pending_[Index(reg)] != 0; }

protected:
    enum class Combine { Replace, Or, AndNot };

    uintptr_t BaseAddress() const { return base_; }

    // Index of register `reg` in the arrays; a register outside the set raises code 0
    // instead of touching memory past the shadow.
    uint32_t Index(uint32_t reg) const;
    uint32_t Shadow(uint32_t index) const;
    void SetShadow(uint32_t index, uint32_t value);
    bool Pending(uint32_t index) const { return pending_[index] != 0; }
    void SetPending(uint32_t index, bool pending) { pending_[index] = pending ? 1 : 0; }

private:
    int Modify(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush, Combine how);

    uint32_t count_;
    uintptr_t base_;
    std::unique_ptr<uint8_t[]> shadow_;
    std::unique_ptr<uint8_t[]> pending_;
    uint32_t first_;
    uint8_t width_;
    uint32_t fullMask_;
};
