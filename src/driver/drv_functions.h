// Free functions over the process-wide driver interface. Each gives -1 when no
// interface exists (the waits then return at once).
#pragma once

#include <cstdint>

int DrvInit(int driverIndex);
int DrvExit();
int DrvGetSystemPageSize();
int DrvWait_ms(uint32_t ms);
int DrvWait_us(uint32_t us);
int DrvDriverFileVersion(int* major, int* minor, int* build);
