/* Continuous acquisition with frame-end events: the board writes a ring of eight frames
 * over and over, an eventfd wakes the program at every frame, and the frame counter says
 * which frame of the ring is the newest.
 *
 *   continuous [context-file [frames]]
 *
 * Without a context file it loads the package's ready context of the first camera type,
 * installed in share/kvvix716/contexts/ (the build names its place). Prints the mean
 * grey value of every 10th frame's first line and exits 0 when all frames came. */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kvvix716.h"

#define RING 8

#ifndef KV_EXAMPLE_CONTEXT
#define KV_EXAMPLE_CONTEXT "/usr/local/share/kvvix716/contexts/orvane_oc-1024-8_freerun.dat"
#endif

static int fail(const char* what) {
    char text[256] = "";
    kv_GetErrorCodeEx(text, sizeof text);
    fprintf(stderr, "%s failed: %d %s\n", what, kv_GetErrorCode(), text);
    return 1;
}

int main(int argc, char** argv) {
    const int wanted = argc > 2 ? atoi(argv[2]) : 50;
    int board, number = 0, fd, mask = KV_IRQ_FRAME_END, seen = 0, rc = 0;
    uint64_t* ring;

    board = kv_OpenHW(0, 0);
    if (board < 0) return fail("kv_OpenHW");
    if (kv_InitContext(board, argc > 1 ? argv[1] : KV_EXAMPLE_CONTEXT) != 0) {
        fail("kv_InitContext");
        kv_CloseHW(board);
        return 1;
    }
    /* Width and height 0: the window of the context. */
    ring = kv_InitHW(board, NULL, 0, 0, RING, 0, &number);
    fd = eventfd(0, EFD_CLOEXEC);
    if (!ring || fd < 0 || kv_SetIrqEvents(board, &fd, &mask, 1, 0) != 0 ||
        kv_Acquire(board, KV_ACQ_CONTINUOUS) != 0) {
        rc = fail("setting up the acquisition");
    } else {
        const int width = kv_GetSetting(board, KV_ACQSIZEX, 0);
        while (seen < wanted) {
            struct pollfd p = {fd, POLLIN, 0};
            uint64_t signals;
            int count;
            if (poll(&p, 1, 5000) <= 0) {
                fprintf(stderr, "no frame for 5 s\n");
                rc = 1;
                break;
            }
            if (read(fd, &signals, sizeof signals) != sizeof signals) continue;
            count = kv_TestFrameCountEx(board, 0); /* frames written since the start */
            if (count > 0 && count / 10 != seen / 10) {
                /* The newest frame; the board may overwrite it from the next ring round. */
                const uint8_t* frame = (const uint8_t*)(uintptr_t)ring[(count - 1) % RING];
                uint64_t sum = 0;
                int x;
                for (x = 0; x < width; ++x) sum += frame[x];
                printf("frame %d: first line mean %.1f\n", count, (double)sum / width);
            }
            seen = count;
        }
        kv_Acquire(board, KV_ACQ_STOP);
        kv_ResetIrqEvents(board, NULL, 0, 0);
    }
    if (fd >= 0) close(fd);
    kv_CloseHW(board);
    if (rc == 0) printf("%d frames\n", seen);
    return rc;
}
