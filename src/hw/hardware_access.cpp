/*
 * Composes register fields in a memory shadow so that several changes can reach the hardware
 * together. Write, SetBits and ClearBits all go through Modify, which loads the shadow on the
 * first change, marks the register pending and combines the bits. Flush then hands the register to
 * the derived class's WriteHw. None of the methods here clears a pending flag or takes a lock.
 */
#include "hw/hardware_access.h"

#include <cstring>
#include <new>

#include "base/grabber_err.h"

namespace {
// Errors of the register layer carry this source name.
constexpr const char* kSourceName = "hw_acces";
}  // namespace

ShadowedReg::ShadowedReg(uintptr_t base, uint8_t width, uint32_t count, uint32_t first)
    : count_(count),
      base_(base),
      first_(first),
      width_(width),
      fullMask_(width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) {
    // A set of zero registers still gets one element per array. The trailing parentheses zero both
    // arrays, so no register starts out pending.
    const size_t bytes = static_cast<size_t>(count) * (width / 8u);
    shadow_.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
    pending_.reset(new (std::nothrow) uint8_t[count ? count : 1]());
    if (!shadow_ || !pending_) RaiseGrabberErr(-10, kSourceName, __LINE__);
}

ShadowedReg::~ShadowedReg() = default;

uint32_t ShadowedReg::Index(uint32_t reg) const {
    // Testing the lower bound first keeps the subtraction from wrapping. With first 0x10 and count
    // 4, registers 0x10 to 0x13 map to 0 to 3.
    if (reg < first_ || reg - first_ >= count_) {
        RaiseGrabberErr(0, kSourceName, __LINE__, "register outside the register set");
    }
    return reg - first_;
}

uint32_t ShadowedReg::Shadow(uint32_t index) const {
    if (width_ == 8) return shadow_[index];
    uint32_t word;
    // The shadow is a byte array, so wider words are copied rather than read through a cast
    // pointer.
    std::memcpy(&word, shadow_.get() + static_cast<size_t>(index) * 4u, sizeof word);
    return word;
}

void ShadowedReg::SetShadow(uint32_t index, uint32_t value) {
    if (width_ == 8) {
        shadow_[index] = static_cast<uint8_t>(value);
        return;
    }
    std::memcpy(shadow_.get() + static_cast<size_t>(index) * 4u, &value, sizeof value);
}

uint32_t ShadowedReg::Read(uint32_t reg, uint32_t mask, uint8_t shift, int mode) {
    const uint32_t index = Index(reg);
    if (mode == kReadHardware) return (ReadHw(reg) & mask) >> shift;
    // Refreshing a pending register would overwrite changes composed in the shadow but not yet
    // sent.
    if (!Pending(index) && mode != kReadShadow) SetShadow(index, ReadHw(reg));
    return (Shadow(index) & mask) >> shift;
}

int ShadowedReg::Modify(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush,
                        Combine how) {
    const uint32_t index = Index(reg);
    // Only the first change loads the shadow; later ones build on what is already composed there.
    if (!Pending(index)) {
        // A field that covers the whole register needs no read: nothing else survives.
        SetShadow(index, (mask & fullMask_) != fullMask_ ? ReadHw(reg) : 0u);
        SetPending(index, true);
    }
    // Checked in 64 bits so that bits shifted out of the word are not lost unnoticed.
    const uint64_t placed = static_cast<uint64_t>(value) << shift;
    // With mask 0x30 and shift 4, value 5 becomes 0x50 and is refused before any bits are combined
    // or flushed.
    if ((placed & ~static_cast<uint64_t>(mask)) != 0) return -1;
    const uint32_t bits = static_cast<uint32_t>(placed);
    const uint32_t old = Shadow(index);
    // For old 0xAB, mask 0xF0 and bits 0x30, Replace gives 0x3B, Or gives 0xBB and AndNot gives
    // 0x8B.
    switch (how) {
        case Combine::Replace:
            SetShadow(index, (old & ~mask) | bits);
            break;
        case Combine::Or:
            SetShadow(index, old | bits);
            break;
        case Combine::AndNot:
            SetShadow(index, old & ~bits);
            break;
    }
    if (flush) Flush(reg);
    return 0;
}

int ShadowedReg::Write(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush) {
    return Modify(reg, mask, shift, value, flush, Combine::Replace);
}

int ShadowedReg::SetBits(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush) {
    return Modify(reg, mask, shift, value, flush, Combine::Or);
}

int ShadowedReg::ClearBits(uint32_t reg, uint32_t mask, uint8_t shift, uint32_t value, int flush) {
    return Modify(reg, mask, shift, value, flush, Combine::AndNot);
}

int ShadowedReg::Flush(uint32_t reg) {
    WriteHw(reg);
    return 0;
}

int ShadowedReg::MarkDirty(uint32_t reg) {
    // The shadow value stays as it is, and a refreshing Read will now answer from it instead of
    // the hardware.
    SetPending(Index(reg), true);
    return 0;
}
