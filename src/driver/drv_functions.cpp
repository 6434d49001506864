#include "driver/drv_functions.h"

// Until the driver back ends exist there is no interface object.
int DrvInit(int) { return -1; }
int DrvExit() { return 0; }
int DrvGetSystemPageSize() { return -1; }
int DrvWait_ms(uint32_t) { return -1; }
int DrvWait_us(uint32_t) { return -1; }
int DrvDriverFileVersion(int* major, int* minor, int* build) {
    if (major) *major = 0;
    if (minor) *minor = 0;
    if (build) *build = 0;
    return -1;
}
