/*
 * Answers the driver's requests out of the simulated machine. Control copies the caller's record
 * in, lets SimMachine (boards, events, configuration space) or SimMemory (mappings, buffers, page
 * lists) do the work, and copies the result out. Enumeration, attach and device search use only
 * the machine's description, while configuration accesses and window mappings need the board
 * models, which are built on first use. Once a window is mapped, register accesses no longer pass
 * through here. The channel keeps nothing but its reference to SimMemory, so several channels can
 * share one machine.
 */
#include "sim/sim_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/driver_contract.h"
#include "sim/sim_machine.h"
#include "sim/sim_memory.h"
#include "sim/sim_trace.h"
#include "sim/sim_windows.h"

using DrvRecords::Give;
using DrvRecords::Take;

SimChannel::SimChannel(SimMemory& memory) : memory_(memory) {}

bool SimChannel::DriverVersion(int* major, int* minor, int* build) {
    *major = kSimDriverMajor;
    *minor = kSimDriverMinor;
    *build = kSimDriverBuild;
    return true;
}

// The result size starts at 0 and is raised only when output was produced, so a caller must pass a
// valid `returned` even for requests that give nothing back. False is the only failure report; no
// reason is passed on.
bool SimChannel::Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) {
    *returned = 0;
    // Looked up per request: tests may restart the machine under an open channel.
    SimMachine& machine_ = SimMachine::Instance();
    namespace R = DrvRequest;
    switch (code) {
        case R::kEnumBoards: {
            DrvEnumHeader head;
            // The capacity comes from the caller and sizes the buffer below, so it is bounded
            // before anything is computed from it.
            if (!Take(in, inLen, &head) || head.capacity > DrvRecords::kMaxEnumCapacity)
                return false;
            const uint64_t size = DrvEnumBufferSize(head.capacity);
            if (inLen < size || !out || outLen < size) return false;
            // Zero-filled, so entries beyond the last board go out as zeros.
            std::vector<uint8_t> buffer(size, 0);
            // The count is the number of boards present, not of entries written. With 3 boards and
            // a capacity of 2, the caller gets two entries and a count of 3, and can tell that its
            // table was too small.
            head.count = static_cast<uint32_t>(machine_.BoardCount());
            std::memcpy(buffer.data(), &head, sizeof head);
            const uint32_t n = std::min<uint32_t>(head.capacity, head.count);
            for (uint32_t i = 0; i < n; ++i) {
                const SimBoardDescription& b = machine_.Description().boards[i];
                DrvRawBoardEntry e{};
                e.identity1 = b.deviceNumber;
                e.identity2 = b.vendorId;
                e.identity3 = b.deviceId;
                e.identity4 = b.subVendorId;
                e.identity5 = b.subsystemId;
                e.bar0Address = b.bar0Address;
                e.bar1Address = b.bar1Address;
                e.bar1Length = b.bar1Length;
                e.bar0Length = b.bar0Length;
                std::memcpy(buffer.data() + sizeof head + i * sizeof e, &e, sizeof e);
            }
            std::memcpy(out, buffer.data(), size);
            *returned = static_cast<uint32_t>(size);
            return true;
        }
        case R::kDriverVersion: {
            if (!out || outLen < 4) return false;
            // Major in the upper half, minor in the lower: 1.0 gives 0x00010000. The build number
            // is available only through DriverVersion.
            const uint32_t v = (uint32_t{kSimDriverMajor} << 16) | kSimDriverMinor;
            std::memcpy(out, &v, 4);
            *returned = 4;
            return true;
        }
        case R::kAttachBoard:
        case R::kDetachBoard: {
            // Attach and detach run the same check and change no state; a record passes only if it
            // names a board of this machine consistently.
            DrvAttachRecord r;
            if (!Take(in, inLen, &r)) return false;
            const int board = machine_.FindBoardByBar0(r.bar0Address);
            if (board < 0) return false;
            const SimBoardDescription& b = machine_.Description().boards[board];
            // Only the low 16 bits of identity1 are compared, so 0x00050003 matches device number
            // 3.
            return r.bar1Address == b.bar1Address && r.identity3 == b.deviceId &&
                   (r.identity1 & 0xFFFF) == b.deviceNumber;
        }
        case R::kEnableIrqEvents:
        case R::kDisableIrqEvents: {
            DrvIrqRecord r;
            if (!Take(in, inLen, &r)) return false;
            const int board = machine_.FindBoardByBar0(r.bar0Address);
            if (board < 0) return false;
            if (code == R::kEnableIrqEvents) {
                // A board has one registration per process; enabling again replaces its mask and
                // event handle.
                if (!machine_.RegisterEvents(board, r.eventMask, r.eventHandle)) return false;
            } else {
                // The result is ignored, so disabling a board that has no registration succeeds.
                machine_.UnregisterEvents(board);
            }
            // Output is optional here: without a large enough buffer the request still succeeds,
            // with a returned size of 0.
            if (out && outLen >= sizeof r) Give(r, out, outLen, returned);
            return true;
        }
        case R::kMapPhysical: {
            DrvDescriptor d;
            if (!Take(in, inLen, &d) || !out || outLen < sizeof d || d.length == 0) return false;
            bool ok = false;
            // Board windows are tried before memory, by the start address of the range.
            for (int i = 0; i < machine_.BoardCount() && !ok; ++i) {
                const SimBoardDescription& b = machine_.Description().boards[i];
                const struct {
                    SimWindow window;
                    uint64_t address, length;
                } bars[2] = {{SimWindow::Pci, b.bar0Address, b.bar0Length},
                             {SimWindow::App, b.bar1Address, b.bar1Length}};
                for (const auto& bar : bars) {
                    // The first test keeps the subtraction from wrapping below zero. For a window
                    // at 0xF0000000 of length 0x1000, address 0xF0000FFC gives 0xFFC and matches.
                    if (d.physicalAddress < bar.address ||
                        d.physicalAddress - bar.address >= bar.length)
                        continue;
                    // A range that starts in a window but runs past its end is refused outright,
                    // not offered to SimMemory. In the example above, length 4 fits and length 8
                    // does not.
                    if (d.physicalAddress + d.length > bar.address + bar.length) return false;
                    // The board model must exist before its window can be reached.
                    if (!machine_.Board(i)) return false;
                    const uintptr_t user = SimWindowAddress(
                        i, bar.window, static_cast<uint32_t>(d.physicalAddress - bar.address));
                    if (!user) return false;
                    ok = memory_.RecordMapping(&d, user);
                    break;
                }
            }
            if (!ok && !memory_.MapMemory(&d)) return false;
            return Give(d, out, outLen, returned);
        }
        case R::kUnmapPhysical: {
            DrvDescriptor d;
            // Window and memory mappings both end here; the windows are not searched again.
            return Take(in, inLen, &d) && memory_.Unmap(d);
        }
        case R::kAllocContiguous: {
            DrvDescriptor d;
            // The output buffer is checked before allocating, as the descriptor is how the caller
            // learns what it must later free.
            if (!Take(in, inLen, &d) || !out || outLen < sizeof d) return false;
            return memory_.Allocate(&d) && Give(d, out, outLen, returned);
        }
        case R::kFreeContiguous: {
            DrvDescriptor d;
            return Take(in, inLen, &d) && memory_.Free(d);
        }
        case R::kLockMemory: {
            DrvDescriptor d;
            if (!Take(in, inLen, &d) || !out || outLen < sizeof d) return false;
            return memory_.Lock(&d) && Give(d, out, outLen, returned);
        }
        case R::kUnlockMemory: {
            DrvDescriptor d;
            return Take(in, inLen, &d) && memory_.Unlock(d);
        }
        case R::kPageList: {
            DrvDescriptor d;
            if (!Take(in, inLen, &d) || !out || outLen < 8) return false;
            // Only whole 8-byte entries are offered: 20 bytes of output hold 2 frames, and the
            // last 4 bytes stay untouched.
            std::vector<uint64_t> frames(outLen / 8);
            size_t count = 0;
            if (!memory_.PageList(d, frames.data(), frames.size(), &count)) return false;
            std::memcpy(out, frames.data(), count * 8);
            *returned = static_cast<uint32_t>(count * 8);
            return true;
        }
        case R::kConfigReadDwordByBase:
        case R::kConfigReadDword:
        case R::kConfigReadWord:
        case R::kConfigReadByte:
        case R::kConfigWriteDword:
        case R::kConfigWriteWord:
        case R::kConfigWriteByte: {
            DrvConfigRecord r;
            if (!Take(in, inLen, &r)) return false;
            int board = -1;
            if (code == R::kConfigReadDwordByBase) {
                // This request names the board by its BAR0 address; the others use bus and device,
                // with function 0 only.
                board = machine_.FindBoardByBar0(r.bar0Address);
            } else {
                for (int i = 0; i < machine_.BoardCount(); ++i) {
                    const SimBoardDescription& b = machine_.Description().boards[i];
                    if (b.pciBus == r.location.bus && b.pciDevice == r.location.device &&
                        r.location.function == 0)
                        board = i;
                }
            }
            const uint32_t width = code == R::kConfigReadByte || code == R::kConfigWriteByte   ? 1
                                   : code == R::kConfigReadWord || code == R::kConfigWriteWord ? 2
                                                                                               : 4;
            if (board < 0 || r.offset % width != 0 || r.offset + width > 256) return false;
            SimBoard* model = machine_.Board(board);
            const bool write = code == R::kConfigWriteDword || code == R::kConfigWriteWord ||
                               code == R::kConfigWriteByte;
            {
                // Configuration space lies in the segment shared between processes, so it is
                // accessed under the machine lock.
                SimStateLock lock(machine_);
                uint8_t* cfg = model->State().pciConfig;
                if (write) {
                    // Only the command register and the latency timer take writes.
                    for (uint32_t i = 0; i < width; ++i) {
                        // Filtered byte by byte: a dword write of 0x12345678 at 0x04 stores 0x78
                        // and 0x56 and leaves 0x06 and 0x07 alone. Writes to other bytes are
                        // dropped, yet the request does not fail for it.
                        const uint32_t at = r.offset + i;
                        if (at == 0x04 || at == 0x05 || at == 0x0D)
                            cfg[at] = static_cast<uint8_t>(r.value >> (8 * i));
                    }
                } else {
                    // Cleared first, so a byte or word read leaves no stale upper bytes.
                    r.value = 0;
                    std::memcpy(&r.value, cfg + r.offset, width);
                }
            }
            // A write has already taken effect here; failing to return the record does not undo
            // it.
            return Give(r, out, outLen, returned);
        }
        case R::kConfigReadBlock: {
            DrvConfigRecord r;
            if (!Take(in, inLen, &r) || !out || outLen == 0 || outLen > 256) return false;
            int board = -1;
            for (int i = 0; i < machine_.BoardCount(); ++i) {
                const SimBoardDescription& b = machine_.Description().boards[i];
                if (b.pciBus == r.location.bus && b.pciDevice == r.location.device &&
                    r.location.function == 0)
                    board = i;
            }
            if (board < 0) return false;
            SimBoard* model = machine_.Board(board);
            SimStateLock lock(machine_);
            // The block starts at offset 0 and is as long as the output buffer; the record's own
            // offset is not used.
            std::memcpy(out, model->State().pciConfig, outLen);
            *returned = outLen;
            return true;
        }
        case R::kFindPciDevice: {
            DrvFindRecord r;
            if (!Take(in, inLen, &r)) return false;
            int seen = 0;
            for (const SimBoardDescription& b : machine_.Description().boards) {
                if (b.vendorId != r.identifier1 || b.deviceId != r.identifier2) continue;
                // Counts matching boards only. With index 1, the first match is skipped and the
                // second returned; an index past the last match fails, which ends a caller's
                // enumeration.
                if (seen++ != r.index) continue;
                r.bus = b.pciBus;
                r.device = b.pciDevice;
                r.function = 0;
                return Give(r, out, outLen, returned);
            }
            return false;
        }
        default:
            // Includes the query request, whose meaning no one defined.
            SimTrace("request 0x%08X not answered", code);
            return false;
    }
}

std::unique_ptr<DeviceChannel> OpenSimChannel(std::string* error) {
    SimMachine& machine = SimMachine::Instance();
    // A machine whose description could not be read still exists, without boards, so it is refused
    // here with its stored error.
    if (!machine.Ok()) {
        if (error) *error = machine.Error();
        return nullptr;
    }
    return std::make_unique<SimChannel>(SimMemory::Instance());
}
