// Free functions over the process-wide driver interface: the only way to the driver.
// Each gives -1 when no interface exists (the waits then return at once); otherwise the
// interface's result (0 on success).
#pragma once

#include <cstdint>

#include "driver/driver_contract.h"

class CWinDriverInterface;

// Makes the interface for driver `driverIndex` (the library uses 3); 0 also when it
// exists already, -1 when the device cannot be opened (no interface then).
int DrvInit(int driverIndex);
// Deletes the interface; 0.
int DrvExit();
// The interface, or null; for tests.
CWinDriverInterface* DrvInterface();
// In a child made by fork(), from the fork handler: drops the parent's interface without
// touching it; the child's first driver call makes its own for `driverIndex`. Gives the
// parent's interface, for the caller to keep (never to use).
CWinDriverInterface* DrvForgetAfterFork(int driverIndex);

int DrvGetSystemPageSize();
int DrvWait_ms(uint32_t ms);
int DrvWait_us(uint32_t us);
int DrvDriverFileVersion(int* major, int* minor, int* build);
// 0 when the driver answers its revision query; otherwise sets the last error code to
// -41 (line, file and message stay), traces the fact at level 0 and gives -1.
int CheckDriverStarted();
int DrvReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset, uint32_t* value);

// Common-buffer memory: at least `size` bytes in whole pages; both address outputs get
// the user address.
int DrvGetContiguousMemPointer(uint64_t size, void** user, void** second, DrvHandle* handle);
int DrvReleaseContiguousMemPointer(void* user, void* second, DrvHandle handle);
// Physical addresses of the `count` pages of an allocation or lock.
int DrvCopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses);
// Locks the whole pages that hold [address, address + size).
int DrvLockMemory(void* address, uint64_t size, DrvHandle* handle);
int DrvUnlockMemory(DrvHandle handle);
// Maps `length` bytes at `physical` into the process; `bus` and `interfaceType` are
// accepted for the callers' sake and not used.
int DrvGetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags, uint64_t physical,
                        uint64_t length, void** user, DrvHandle* handle);
int DrvFreeMappedAddress(DrvHandle handle);
// Attaches (attach non-zero) or detaches a board.
int DrvRegisterBoard(uint32_t identity1, uint32_t bar1Address, uint32_t bar1Length,
                     uint32_t reserved, int attach, uint32_t bar0Address, uint32_t bar0Length,
                     uint16_t identity3);
// The driver's board list: up to `capacity` entries; `*count` gets the number of boards
// the driver reports (may exceed capacity). -9 for a capacity below 1.
int DrvEnumBoards(uint32_t reserved, DrvBoardEntry* entries, int capacity, int* count);
int DrvEnableIrqEvents(DrvIrqRecord* record);
int DrvDisableIrqEvents(DrvIrqRecord* record);
