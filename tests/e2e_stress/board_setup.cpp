/*
 * Takes an open board through camera choice, context file and window size to a frame buffer, in
 * that order, as each step builds on the one before. The first step that fails ends the sequence,
 * and LastError turns its error into the caller's text. The board stays open either way; closing
 * it is left to the caller.
 */
#include "board_setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kvvix716.h"
#include "test_util.h"

namespace stresstest {

std::string LastError(const char* what) {
    char text[256] = "";
    const int code = kv_GetErrorCodeEx(text, sizeof text);
    return std::string(what) + ": " + std::to_string(code) + " " + text;
}

uint64_t* PrepareBoard(int board, int frames, int* width, int* height, std::string* why) {
    KV_CAM_FEATURES features{};
    if (kv_GetSupportedCamFeaturesEx(board, -1, &features, sizeof features) < 0) {
        *why = LastError("kv_GetSupportedCamFeaturesEx");
        return nullptr;
    }
    if (kv_SelectCamera(board, features.name) != 0) {
        *why = LastError("kv_SelectCamera");
        return nullptr;
    }
    // Has to live until both calls below are done, as the second reads the file the first wrote.
    const kvtest::TempDir dir;
    const std::string path = dir.File("context.dat");
    const bool loaded =
        kv_WriteSetupFile(board, path.c_str(), 1) == 0 && kv_InitContext(board, path.c_str()) == 0;
    if (!loaded) {
        *why = LastError("context");
        return nullptr;
    }
    *width = kv_GetSetting(board, KV_ACQSIZEX, 0);
    *height = kv_GetSetting(board, KV_ACQSIZEY, 0);
    int number = 0;
    uint64_t* addresses = kv_InitHW(board, nullptr, *width, *height, frames, 0, &number);
    if (!addresses) *why = LastError("kv_InitHW");
    return addresses;
}

}  // namespace stresstest
