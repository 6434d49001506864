// kvgrab cameras: the cameras of the camera database that the board's loaded firmware can
// take, in database order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_cmd.h"
#include "board_session.h"
#include "args.h"
#include "help.h"
#include "json.h"

// The command line is checked before the board is opened, so a wrong one gives its exit status
// without touching the hardware. The records are then fetched one at a time into the same struct
// f, and each is turned into text before the next call overwrites it.
int CamerasCommand(int argc, char** argv) {
    bool json = false;
    int number = 0;
    if (const int wrong = kvgrab::ParseJsonCommand(argc, argv, 1, &json, &number)) return wrong;
    kvgrab::BoardSession board(number);
    if (!board.Ok()) return 1;

    if (!json)
        std::printf("%-5s %-32s %-11s %-5s %s\n", "index", "camera", "geometry", "bits",
                    "pixel clock (MHz)");
    std::string items;
    KV_CAM_FEATURES f;
    int shown = 0;
    // Index -1 asks for the first record and -2 for the one after the last given. A return equal
    // to the struct's size means f was filled; any other value ends the loop.
    int result = kv_GetSupportedCamFeaturesEx(board.Handle(), -1, &f, sizeof f);
    while (result == static_cast<int>(sizeof f)) {
        // The extra zeroed byte ends the string even when the name fills its whole field.
        char name[sizeof f.name + 1] = {};
        std::memcpy(name, f.name, sizeof f.name);
        if (json) {
            kvtools::JsonObject o;
            o.Add("index", static_cast<unsigned>(f.index)).Add("name", name).Add("width", f.sizeX);
            if (f.areaCamera)
                o.Add("lines", f.linesPerFrame);
            else
                o.Null("lines");
            o.Add("line_camera", !f.areaCamera)
                .Add("bits", f.pixelSize)
                .Add("pixel_clock_mhz", f.pixelClock)
                .Add("fixed_clock", f.fixedClock != 0)
                .Add("min_pixel_clock_mhz", f.minPixelClock)
                .Add("max_pixel_clock_mhz", f.maxPixelClock);
            // The separator goes in only before the second and later objects. Output waits until
            // the loop is over, so a failed listing prints no JSON.
            items += (items.empty() ? "" : ", ") + o.Text();
            ++shown;
            result = kv_GetSupportedCamFeaturesEx(board.Handle(), -2, &f, sizeof f);
            // This branch has already fetched its next record; going on without that call would
            // print the same camera forever.
            continue;
        }
        char geometry[32];
        if (f.areaCamera)
            std::snprintf(geometry, sizeof geometry, "%ux%u", f.sizeX, f.linesPerFrame);
        else
            std::snprintf(geometry, sizeof geometry, "%u line", f.sizeX);
        char clock[64];
        if (f.fixedClock)
            std::snprintf(clock, sizeof clock, "%.4g fixed", f.pixelClock);
        else
            std::snprintf(clock, sizeof clock, "%.4g (%.4g to %.4g)", f.pixelClock, f.minPixelClock,
                          f.maxPixelClock);
        std::printf("%-5u %-32s %-11s %-5u %s\n", f.index, name, geometry, f.pixelSize, clock);
        ++shown;
        result = kv_GetSupportedCamFeaturesEx(board.Handle(), -2, &f, sizeof f);
    }
    // The enumeration ends with -1; a database whose last cameras are not supported ends
    // it with an error record, which is no failure of the listing.
    if (shown == 0) {
        // The heading of the table is already out by now, but nothing else is.
        kvgrab::PrintError("kv_GetSupportedCamFeaturesEx");
        return 1;
    }
    if (json) std::printf("%s\n", kvtools::JsonArray(items).c_str());
    return 0;
}
