/*
 * Warns when a simulated board's fixed camera cannot deliver what the selected camera type
 * expects. It reads the description named by KVVIX716_SIM, finds the Board section whose HexSwitch
 * is the board number, and compares that section's camera size and depth with the type's features.
 * It only advises: a missing file, board or camera type ends it silently, and the caller gets no
 * result.
 */
#include "sim_note.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_setup.h"
#include "kvvix716.h"
#include "util/ini_text.h"

namespace kvgrab {
namespace {

// Takes decimal or lower-case "0x" hex: "0x10" gives 16, "010" gives 10. Signs, blanks and
// trailing text are refused.
bool Number(const std::string& text, unsigned long* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, text.compare(0, 2, "0x") == 0 ? 16 : 10);
    return *end == '\0';
}

// The library's choice of device, as far as kvgrab can tell: the simulated machine.
bool Simulated() {
    const char* device = std::getenv("KVVIX716_DEVICE");
    if (device && *device) return std::strcmp(device, "sim") == 0;
    struct stat st {};
    // With no device chosen, a missing device node counts as simulation.
    return stat("/dev/kv_0003", &st) != 0;
}

}  // namespace

void NoteFixedSimCamera(int number, int handle, const std::string& camera) {
    const char* path = std::getenv("KVVIX716_SIM");
    if (!path || !*path || !Simulated()) return;
    std::string text;
    if (ReadIniFile(path, &text) != IniFileStatus::kOk) return;
    const IniText ini = ParseIni(text);
    for (const IniSection& section : ini.sections) {
        if (section.name.compare(0, 5, "Board") != 0) continue;
        // These defaults stand for keys the section leaves out; without HexSwitch it describes
        // board 0.
        unsigned long hex = 0, width = 1024, height = 1024, bits = 8, value = 0;
        bool fixed = false;
        for (const IniLine& line : section.lines) {
            if (!Number(line.value, &value)) continue;
            if (line.key == "HexSwitch") hex = value;
            if (line.key == "CameraWidth") width = value;
            if (line.key == "CameraHeight") height = value;
            if (line.key == "CameraBits") bits = value;
            fixed = fixed || line.key == "CameraWidth" || line.key == "CameraHeight" ||
                    line.key == "CameraBits" || line.key == "CameraTaps";
        }
        if (hex != static_cast<unsigned long>(number)) continue;
        if (!fixed) return;
        KV_CAM_FEATURES f{};
        if (camera.empty() || !kvtools::FindCamera(handle, camera, &f)) return;
        // A smaller type still fits the fixed camera, but any other depth differs. Zero
        // linesPerFrame skips the height check.
        const bool differs = f.sizeX > width || (f.linesPerFrame > 0 && f.linesPerFrame > height) ||
                             f.pixelSize != bits;
        if (!differs) return;
        std::fprintf(stderr,
                     "kvgrab: note: the simulated camera of board %d is fixed by %s at %lu x %lu, "
                     "%lu bits, but camera type \"%s\" is %u x %u, %u bits: frames are not "
                     "whole (leave the Camera keys out to have the camera follow the type)\n",
                     number, path, width, height, bits, camera.c_str(), f.sizeX, f.linesPerFrame,
                     f.pixelSize);
        return;
    }
}

}  // namespace kvgrab
