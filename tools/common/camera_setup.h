// Choosing a camera on an open board the way the package's tools do: the camera keeps
// its whole frame as the acquisition window. Selecting a camera alone sets the window
// to channel 0's memory format (640 x 480 on a new board), which crops most cameras.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvvix716.h"
#include "util/input_file.h"
#include "util/replace_file.h"

namespace kvtools {

// The features of camera `name` (empty: the first) among those the board supports; false
// when the board lists no such camera.
inline bool FindCamera(int board, const std::string& name, KV_CAM_FEATURES* f) {
    int result = kv_GetSupportedCamFeaturesEx(board, -1, f, sizeof *f);
    while (result == static_cast<int>(sizeof *f)) {
        if (name.empty() || name == std::string(f->name, strnlen(f->name, sizeof f->name)))
            return true;
        result = kv_GetSupportedCamFeaturesEx(board, -2, f, sizeof *f);
    }
    return false;
}

// Selects `name` (empty: the first camera the board supports) and sets the window to
// the camera's whole frame; a line camera (no lines per frame) keeps the window's lines.
// Gives the name of the camera selected, or an empty text when a library call failed
// (`failed` then names it; the library's last error says why).
inline std::string SelectWholeFrame(int board, const std::string& name, const char** failed) {
    KV_CAM_FEATURES f{};
    const bool known = FindCamera(board, name, &f);
    if (!known && name.empty()) {
        *failed = "kv_GetSupportedCamFeaturesEx";
        return {};
    }
    // A name the board does not list is still handed to the library, whose error says why.
    const std::string chosen = known ? std::string(f.name, strnlen(f.name, sizeof f.name)) : name;
    if (kv_SelectCamera(board, chosen.c_str()) != 0) {
        *failed = "kv_SelectCamera";
        return {};
    }
    if (known) {
        const int lines = f.linesPerFrame > 0 ? static_cast<int>(f.linesPerFrame)
                                              : kv_GetSetting(board, KV_ACQSIZEY, 0);
        if (kv_SetAcqWindow(board, 0, 0, static_cast<int>(f.sizeX), lines) != 0) {
            *failed = "kv_SetAcqWindow";
            return {};
        }
    }
    return chosen;
}

// The camera the board has selected now, or an empty text.
inline std::string SelectedCamera(int board) {
    char name[256] = {};
    if (kv_GetSelectedCamera(board, name, sizeof name) != 0) return {};
    return name;
}

// Writes the board's settings to `path` so that the file is known to load: written to a
// scratch file beside the target, loaded back into the board, then put in place with the
// package's replace-write helper (which keeps the old file's mode and refuses a target
// that is no regular file). A file that would not load never replaces anything. Gives
// the failing step or null; errno tells why for "mkstemp", "read" and "replace".
inline const char* WriteLoadableContext(int board, const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string temp =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".kvctx.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return "mkstemp";
    close(fd);
    const char* failed = nullptr;
    std::string bytes;
    if (kv_WriteSetupFile(board, temp.c_str(), 1) != 0) {
        failed = "kv_WriteSetupFile";
    } else if (kv_InitContext(board, temp.c_str()) != 0) {
        failed = "kv_InitContext";
    } else {
        if (!ReadInputFile(temp.c_str(), 64u << 20, &bytes)) failed = "read";
    }
    std::remove(temp.c_str());
    if (!failed) {
        const int error = ReplaceFileContents(path, bytes.data(), bytes.size());
        if (error != 0) {
            errno = error;
            failed = "replace";
        }
    }
    return failed;
}

}  // namespace kvtools
