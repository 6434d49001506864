#include "discovery_fixture.h"

#include "base/grabber_err.h"

std::string BoardSection(int index, const std::string& extra) {
    return "[Board" + std::to_string(index) + "]\n" + extra;
}
