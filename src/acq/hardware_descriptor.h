// Hardware descriptors: where the registers of DMA channel c lie on a board generation.
// The grabber owns its descriptor; the DMA channels borrow it.
#pragma once

#include <cstdint>

#include "hw/dma_regs.h"

class HardwareDescriptor {
public:
    HardwareDescriptor() = default;
    HardwareDescriptor(const HardwareDescriptor&) = delete;
    HardwareDescriptor& operator=(const HardwareDescriptor&) = delete;

    /* 0 */ virtual uint32_t ControlRegister(int channel) const = 0;
    /* 1 */ virtual uint32_t CounterBase(int channel) const = 0;
    /* 2 */ virtual uint32_t StatusRegister(int channel) const = 0;
    /* 3 */ virtual uint32_t BitPosition(int channel) const = 0;
    /* 4 */ virtual ~HardwareDescriptor() = default;

    // Words between the registers of a counter block.
    virtual uint32_t CounterStride() const { return dma_regs::kCounterStride; }
};

// The digital boards' layout.
class HardwareDescriptorDig : public HardwareDescriptor {
public:
    uint32_t ControlRegister(int c) const override {
        return dma_regs::ControlRegister(static_cast<uint32_t>(c));
    }
    uint32_t CounterBase(int c) const override {
        return dma_regs::CounterBase(static_cast<uint32_t>(c));
    }
    uint32_t StatusRegister(int) const override { return dma_regs::kStatus; }
    uint32_t BitPosition(int c) const override {
        return dma_regs::BitPosition(static_cast<uint32_t>(c));
    }
};

// This board family: the standard layout, or with the layout flag the registers of an
// older firmware that gives every channel a status register of its own. The library
// never sets the flag.
class HardwareDescriptor7 : public HardwareDescriptorDig {
public:
    explicit HardwareDescriptor7(bool layoutFlag = false) : layoutFlag_(layoutFlag) {}

    uint32_t ControlRegister(int c) const override {
        return layoutFlag_ ? 0x204 + 16u * static_cast<uint32_t>(c)
                           : HardwareDescriptorDig::ControlRegister(c);
    }
    uint32_t CounterBase(int c) const override {
        return layoutFlag_ ? 0x800 + 0x20u * static_cast<uint32_t>(c)
                           : HardwareDescriptorDig::CounterBase(c);
    }
    uint32_t StatusRegister(int c) const override {
        return layoutFlag_ ? 0x200 + 16u * static_cast<uint32_t>(c)
                           : HardwareDescriptorDig::StatusRegister(c);
    }
    uint32_t BitPosition(int c) const override {
        return layoutFlag_ ? 0 : HardwareDescriptorDig::BitPosition(c);
    }

    bool LayoutFlag() const { return layoutFlag_; }

private:
    bool layoutFlag_;
};
