// What kvgrab snap and grab share: a board with a camera and channel 0's buffer in
// library memory, ready to acquire.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_session.h"
#include "camera_setup.h"
#include "kvvix716.h"

namespace kvgrab {

struct AcqSession {
    uint64_t* frames = nullptr;
    int width = 0, height = 0, pitch = 0, bits = 8, bytesPerPixel = 1, buffer = 0;
    std::string camera;

    // Loads `context`, or without one selects the first camera the board supports with its
    // whole frame as the window (through a temporary context, since buffers need one), and
    // makes a buffer of `count` frames.
    bool Prepare(int board, const std::string& context, int count) {
        std::string file = context;
        std::string temp;
        if (file.empty()) {
            const char* failed = nullptr;
            if (kvtools::SelectWholeFrame(board, {}, &failed).empty()) {
                PrintError(failed);
                return false;
            }
            // Buffers need a loaded context: the selection goes through a temporary one.
            char path[] = "/tmp/kvgrab_XXXXXX";
            const int fd = mkstemp(path);
            if (fd < 0) return false;
            close(fd);
            temp = file = path;
            if (kv_WriteSetupFile(board, file.c_str(), 1) != 0) {
                PrintError("kv_WriteSetupFile");
                std::remove(temp.c_str());
                return false;
            }
        }
        const int loaded = kv_InitContext(board, file.c_str());
        if (!temp.empty()) std::remove(temp.c_str());
        if (loaded != 0) {
            PrintError("kv_InitContext");
            return false;
        }
        camera = kvtools::SelectedCamera(board);
        width = kv_GetSetting(board, KV_ACQSIZEX, 0);
        height = kv_GetSetting(board, KV_ACQSIZEY, 0);
        frames = kv_InitHW(board, nullptr, width, height, count, 0, &buffer);
        if (!frames) {
            PrintError("kv_InitHW");
            return false;
        }
        bits = kv_GetSetting(board, KV_PIXELSIZE, 0);
        bytesPerPixel = bits > 16 ? 3 : bits > 8 ? 2 : 1;
        const int linePitch = kv_GetSetting(board, KV_LINEPITCH, 0);
        pitch = (linePitch > 0 ? linePitch : width) * bytesPerPixel;
        return true;
    }
};

}  // namespace kvgrab

namespace kvgrab {
int SnapCommand(int argc, char** argv);
int GrabCommand(int argc, char** argv);
}  // namespace kvgrab
