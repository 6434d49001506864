/*
 * Computes where a DMA channel's registers lie, mostly as a base plus channel times stride.
 * HardwareDescriptorDig describes a layout where the channels share one status register and differ
 * by bit position. HardwareDescriptor7 uses the PCI window layout when its flag is set and
 * otherwise falls back to the Dig methods.
 */
#include "board/hardware_descriptor.h"

#include "hw/app_fpga_regs.h"

namespace {
// Makes the offset arithmetic unsigned; a negative channel would wrap to a huge offset, so callers
// pass 0 or more.
uint32_t U(int channel) { return static_cast<uint32_t>(channel); }

// The layout of the PCI FPGA's window (flag set).
constexpr uint32_t kPciControl = 0x204;
constexpr uint32_t kPciStatus = 0x200;
constexpr uint32_t kPciChannelStride = 16;
constexpr uint32_t kPciCounterBlock = 0x800;
constexpr uint32_t kPciCounterStride = 0x20;
}  // namespace

using namespace app_regs;

uint32_t HardwareDescriptorDig::ControlRegister(int channel) const {
    return kDmaControl + kDmaControlStride * U(channel);
}
uint32_t HardwareDescriptorDig::CounterBase(int channel) const {
    return kDmaCounterBlock + kDmaCounterBlockStride * U(channel);
}
uint32_t HardwareDescriptorDig::StatusRegister(int) const { return kDmaStatus; }
uint32_t HardwareDescriptorDig::BitPosition(int channel) const {
    return kDmaChannelBits * U(channel);
}

uint32_t HardwareDescriptor7::ControlRegister(int channel) const {
    // In the PCI layout channel 2 gives 0x204 + 16 × 2 = 0x224.
    return pciWindowLayout_ ? kPciControl + kPciChannelStride * U(channel)
                            : HardwareDescriptorDig::ControlRegister(channel);
}

uint32_t HardwareDescriptor7::CounterBase(int channel) const {
    return pciWindowLayout_ ? kPciCounterBlock + kPciCounterStride * U(channel)
                            : HardwareDescriptorDig::CounterBase(channel);
}

uint32_t HardwareDescriptor7::StatusRegister(int channel) const {
    return pciWindowLayout_ ? kPciStatus + kPciChannelStride * U(channel)
                            : HardwareDescriptorDig::StatusRegister(channel);
}

uint32_t HardwareDescriptor7::BitPosition(int channel) const {
    // With a status register per channel, the channel's bits start at 0.
    return pciWindowLayout_ ? 0 : HardwareDescriptorDig::BitPosition(channel);
}
