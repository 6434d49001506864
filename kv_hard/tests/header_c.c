/* The public header compiles as plain C with nothing else included. */
#include "kv_hard.h"

/* Takes the address of a function of each group, so a mismatch with the library's
 * definitions shows at link time. */
int kvh_test_header_links(void) {
    int32_t (*a)(const char*, int32_t*) = kvH_DriverIsStarted;
    int32_t (*b)(uint16_t, uint16_t, uint16_t*) = kvH_PCIReadConfigWord;
    int32_t (*c)(void*, uint32_t, KVH_HANDLE*) = kvH_LockMemory;
    int32_t (*d)(uint8_t, uint8_t*, int32_t, uint8_t, volatile uint8_t*) = kvH_I2CRead;
    uint32_t (*e)(const void*, uint32_t) = kvH_CRCGen;
    return a != 0 && b != 0 && c != 0 && d != 0 && e != 0;
}
