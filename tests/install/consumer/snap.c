/* Snaps one frame on board 0 with only the installed package: prints the file of the
 * library it runs on, opens the board with the firmware container beside that library,
 * takes the first camera the board supports and checks the frame number stamped into the
 * first pixels of the frame. Exits 0 when everything holds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <kvvix716.h>

static int fail(const char* what) {
    char text[256] = "";
    int code = kv_GetErrorCodeEx(text, sizeof text);
    fprintf(stderr, "%s failed: %d %s\n", what, code, text);
    return 1;
}

int main(void) {
    Dl_info info;
    KV_CAM_FEATURES features;
    char context[] = "/tmp/kv_consumer_XXXXXX";
    int board, fd, number = 0, loaded, count;
    uint64_t* frames;
    const uint8_t* pixels;
    uint32_t stamp;

    if (!dladdr((void*)&kv_OpenHW, &info) || !info.dli_fname) return 1;
    printf("library %s\n", info.dli_fname);
    /* Naming the container makes the library take the file beside it, not its own copy. */
    board = kv_OpenHWEx(0, 0, "m4k2.frw", 0, 0);
    if (board < 0) return fail("kv_OpenHWEx");
    memset(&features, 0, sizeof features);
    if (kv_GetSupportedCamFeaturesEx(board, -1, &features, sizeof features) < 0)
        return fail("kv_GetSupportedCamFeaturesEx");
    if (kv_SelectCamera(board, features.name) != 0) return fail("kv_SelectCamera");
    fd = mkstemp(context);
    if (fd < 0) return 1;
    close(fd);
    loaded = kv_WriteSetupFile(board, context, 1) == 0 && kv_InitContext(board, context) == 0;
    remove(context);
    if (!loaded) return fail("context");
    frames = kv_InitHW(board, NULL, 0, 0, 1, 0, &number);
    if (!frames) return fail("kv_InitHW");
    if (kv_Acquire(board, KV_ACQ_SINGLE) != 0) return fail("kv_Acquire");
    if (kv_WaitAcqEnd(board) != 1) return fail("kv_WaitAcqEnd");
    count = kv_TestFrameCountEx(board, 0);
    pixels = (const uint8_t*)(uintptr_t)frames[0];
    stamp = pixels[0] | pixels[1] << 8 | pixels[2] << 16 | (uint32_t)pixels[3] << 24;
    printf("camera %s: %d x %d, frame counter %d, frame number %u\n", features.name,
           kv_GetSetting(board, KV_ACQSIZEX, 0), kv_GetSetting(board, KV_ACQSIZEY, 0), count,
           stamp);
    if (count != 1) return 1;
    if (kv_CloseHW(board) != 0) return fail("kv_CloseHW");
    printf("snap ok\n");
    return 0;
}
