/*
 * Turns each access to a bit field into a call on the borrowed register set, passing the register
 * number, the mask in register position and the shift. A LogReg keeps no value of its own, so
 * fields of one register meet in the set.
 */
#include "hw/log_reg.h"

#include "hw/hardware_access.h"

LogReg::LogReg(HardwareAccess* set, uint32_t reg, uint8_t high, uint8_t low)
    : reg_(reg), mask_(FieldMask(high, low)), shift_(low), set_(set) {}

uint32_t LogReg::Read(int mode) { return set_->Read(reg_, mask_, shift_, mode); }

int LogReg::Write(uint32_t value, int flush) {
    return set_->Write(reg_, mask_, shift_, value, flush);
}

int LogReg::SetBits(uint32_t value, int flush) {
    return set_->SetBits(reg_, mask_, shift_, value, flush);
}

int LogReg::ClearBits(uint32_t value, int flush) {
    return set_->ClearBits(reg_, mask_, shift_, value, flush);
}

int LogReg::Flush() {
    set_->Flush(reg_);
    return 0;
}

int LogReg::MarkDirty() {
    set_->MarkDirty(reg_);
    return 0;
}

uintptr_t LogReg::GetBase() { return set_->GetBase(); }

uint32_t SetField(LogicalRegisterBase& field, uint32_t value) {
    field.Write(value, 0);
    return value;
}

// One read is made even when n < 1. With n = 3, readings of 5, 6, 6 give 6; if no two agree, the
// last reading is returned.
uint32_t ReadStable(LogicalRegisterBase& field, int n) {
    uint32_t previous = field.Read(kReadHardware);
    if (n < 1) return 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t value = field.Read(kReadHardware);
        if (value == previous) return value;
        previous = value;
    }
    return previous;
}
