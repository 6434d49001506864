// Helpers of the public-API open tests: child processes that run one scenario against a
// machine of their own, archive texts in their stored form, and the shipped camera
// database read independently of the library.
#pragma once

#include <string>
#include <vector>

#include "test_util.h"

namespace opentest {

// Runs this program again as a child that performs `scenario` (child_scenarios.cpp)
// instead of the tests; `env` adds environment ("NAME=value"). Gives its exit status: 0
// when the scenario saw what it expects.
int RunScenario(const std::string& scenario, const std::vector<std::string>& env = {});

using kvtest::StoredArchive;

// A context file naming `camera`, with the given extra lines in [Context] and in the first
// channel's section.
std::string ContextFile(const std::string& camera, const std::string& contextLines,
                        const std::string& channelLines);

// What the shipped camera database says about one camera.
struct ShippedCamera {
    std::string name;
    std::string firmware = "m4k2";
    int dataModes600 = -1;
    int sortModes600 = -1;
    int bayerStartWith = -1;
    double pixelClock = 10.0;
    double minPixelClock = 0.0;  // filled from the defaults when not given
    double maxPixelClock = 0.0;
    int alignX = 4;
    int alignY = 1;
    int pixMultipl = 1;
};
// The cameras of data/kvvix716.cam in database order.
std::vector<ShippedCamera> ShippedCameras();

}  // namespace opentest
