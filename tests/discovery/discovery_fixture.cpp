#include "discovery_fixture.h"

#include "api/grabber_err.h"

std::string BoardSection(int index, const std::string& extra) {
    return "[Board" + std::to_string(index) + "]\n" + extra;
}

int RaisedCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const GrabberErr& e) {
        return e.code;
    }
    return 1;
}
