// mkcontexts: writes one ready context file per camera type the board supports, each with
// the camera's whole frame as the window, through the grabber library itself, so that the
// files are exactly what kv_WriteSetupFile makes and kv_InitContext takes.
//
//   mkcontexts <board> <directory>
//
// File names are the camera names in lower case, blanks and other signs turned into '_'
// ("Orvane OC-1024-8 FreeRun" -> orvane_oc-1024-8_freerun.dat).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_setup.h"
#include "kvvix716.h"

namespace {

std::string FileName(const std::string& camera) {
    std::string name;
    for (const unsigned char c : camera) {
        if (std::isalnum(c) || c == '-')
            name += static_cast<char>(std::tolower(c));
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name + ".dat";
}

int Fail(const char* what) {
    char text[256];
    const int code = kv_GetErrorCodeEx(text, sizeof text);
    std::fprintf(stderr, "mkcontexts: %s failed (error %d): %s\n", what, code, text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkcontexts <board> <directory>\n");
        return 2;
    }
    const int board = kv_OpenHW(std::atoi(argv[1]), 0);
    if (board < 0) return Fail("kv_OpenHW");
    std::vector<std::string> cameras;
    KV_CAM_FEATURES f{};
    int result = kv_GetSupportedCamFeaturesEx(board, -1, &f, sizeof f);
    while (result == static_cast<int>(sizeof f)) {
        cameras.emplace_back(f.name, strnlen(f.name, sizeof f.name));
        result = kv_GetSupportedCamFeaturesEx(board, -2, &f, sizeof f);
    }
    if (cameras.empty()) return Fail("kv_GetSupportedCamFeaturesEx");
    int status = 0;
    for (const std::string& camera : cameras) {
        const char* failed = nullptr;
        const std::string path = std::string(argv[2]) + "/" + FileName(camera);
        if (kvtools::SelectWholeFrame(board, camera, &failed).empty() ||
            (failed = kvtools::WriteLoadableContext(board, path)) != nullptr) {
            std::fprintf(stderr, "mkcontexts: %s: ", camera.c_str());
            status = Fail(failed);
            break;
        }
    }
    kv_CloseHW(board);
    return status;
}
