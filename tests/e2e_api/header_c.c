/* The public header must compile as plain C with nothing else included. */
#include "kvvix716.h"

int kv_test_header_record_sizes(void) {
    return (int)(sizeof(KV_BOARD_INFO) * 1000000 + sizeof(KV_CAM_FEATURES) * 1000 +
                 sizeof(KV_BOARD_IDENTIFIER));
}

/* Takes the address of a function of each group, so a mismatch with the library's
 * definitions would show at link time. */
int kv_test_header_links(void) {
    int (*a)(int, uint8_t) = kv_Acquire;
    int (*b)(int, uint8_t) = kv__Acquire;
    const char* (*c)(int*, int*) = kv_GetSWRevision;
    return a != 0 && b != 0 && c != 0;
}
