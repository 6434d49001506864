// Hardware descriptors: where the registers of DMA channel c lie. Boards of this family
// keep them in the application FPGA's window; the other layout (flag set) puts them in
// the PCI FPGA's window, which no board of this library uses.
#pragma once

#include <cstdint>

class HardwareDescriptor {
public:
    HardwareDescriptor() = default;
    HardwareDescriptor(const HardwareDescriptor&) = delete;
    HardwareDescriptor& operator=(const HardwareDescriptor&) = delete;

    /* 0 */ virtual uint32_t ControlRegister(int channel) const = 0;
    /* 1 */ virtual uint32_t CounterBase(int channel) const = 0;
    /* 2 */ virtual uint32_t StatusRegister(int channel) const = 0;
    // Lowest bit of the channel's byte in its status register.
    /* 3 */ virtual uint32_t BitPosition(int channel) const = 0;
    /* 4 */ virtual ~HardwareDescriptor() = default;

    // Words between the registers of a channel's counter block (script address B at
    // base + 4 × stride, frame counter at base + 20 × stride).
    virtual uint32_t CounterStride() const { return 1; }
};

class HardwareDescriptorDig : public HardwareDescriptor {
public:
    uint32_t ControlRegister(int channel) const override;
    uint32_t CounterBase(int channel) const override;
    uint32_t StatusRegister(int channel) const override;
    uint32_t BitPosition(int channel) const override;
};

class HardwareDescriptor7 : public HardwareDescriptorDig {
public:
    explicit HardwareDescriptor7(bool pciWindowLayout = false)
        : pciWindowLayout_(pciWindowLayout) {}

    uint32_t ControlRegister(int channel) const override;
    uint32_t CounterBase(int channel) const override;
    uint32_t StatusRegister(int channel) const override;
    uint32_t BitPosition(int channel) const override;

    // Set: the DMA registers are in the PCI FPGA's window.
    bool PciWindowLayout() const { return pciWindowLayout_; }

private:
    bool pciWindowLayout_;
};
