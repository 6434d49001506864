// The words of a DMA script, as the generator writes them and the boards' DMA channels
// read them: little-endian 32-bit words whose low two bits give the instruction type.
// The 64-bit form follows each word with the high half of its address (or the flags).
#pragma once

#include <cstdint>

namespace script_words {

enum Type : uint32_t {
    kTransfer = 0,   // destination; then (byte count & 0x3FFC) | end flag
    kNextPage = 1,   // the script continues at this address
    kLinkNext = 2,   // the next frame's part of the script starts here
    kLinkFirst = 3,  // the next frame is the first one again
};

constexpr uint32_t kEndMarker = 0xFFFFFFFF;
constexpr uint32_t kEndFlag = 1;
constexpr uint32_t kCountMask = 0x3FFC;
// Largest transfer a count word can carry.
constexpr uint32_t kMaxTransfer = kCountMask;
// Flags of the high words of the 64-bit form.
constexpr uint32_t kHighFlags = 0;

constexpr Type TypeOf(uint32_t word) { return static_cast<Type>(word & 3); }
constexpr uint32_t AddressOf(uint32_t word) { return word & ~3u; }

constexpr uint32_t TransferAddress(uint64_t address) {
    return static_cast<uint32_t>(address) & ~3u;
}
constexpr uint32_t TransferCount(uint32_t bytes, bool end) {
    return (bytes & kCountMask) | (end ? kEndFlag : 0);
}
constexpr uint32_t NextPage(uint64_t address) {
    return (static_cast<uint32_t>(address) & ~2u) | kNextPage;
}
constexpr uint32_t LinkNext(uint64_t address) {
    return (static_cast<uint32_t>(address) & ~1u) | kLinkNext;
}
constexpr uint32_t LinkFirst(uint64_t address) {
    return static_cast<uint32_t>(address) | kLinkFirst;
}
constexpr uint32_t High(uint64_t address) {
    return static_cast<uint32_t>(address >> 32) | kHighFlags;
}

}  // namespace script_words
