/*
 * Turns single bytes from the serial line into setting changes and reply text. Receive gathers
 * bytes in the borrowed state record until a carriage return, then hands the line to Execute,
 * which passes it to Set or Query and counts commands and errors. The partial line, the counters
 * and the settings all live in that record, so PowerUp must have filled it before the first byte
 * arrives.
 */
#include "sim/camera_serial.h"

#include <cctype>
#include <cstring>

#include "sim/machine_description.h"

namespace {
constexpr const char* kFirmware = "FW 1.00";

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Decimal digits only, at most what fits 32 bits; false otherwise.
bool ParseValue(const std::string& text, uint32_t* value) {
    // Ten characters bound the sum below 10^10, so the 64-bit total cannot wrap; 4294967296 gets
    // through the loop and fails the 32-bit test after it. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

std::string Error(int code, const char* text) { return "ERR " + std::to_string(code) + " " + text; }
}  // namespace

void SimCameraSerial::PowerUp(SimCameraSerialState& state) {
    std::memset(&state, 0, sizeof state);
    state.settings.exposure_us = kSimExposureDefault_us;
    state.settings.gain_dB = 0;
    state.settings.pattern = kSimPatternOff;
}

bool SimCameraSerial::Receive(uint8_t byte, std::string* reply, int64_t* delay_ns) {
    if (byte == '\n') return false;  // terminals send CR LF; the CR ends the line
    if (byte != static_cast<uint8_t>(kSimCameraTerminator)) {
        // A line of exactly 64 bytes still fits. The 65th sets the flag and is dropped, and the
        // error waits for the terminator.
        if (state_.length < SimCameraSerialState::kLineBytes)
            state_.line[state_.length++] = static_cast<char>(byte);
        else
            state_.overflow = 1;
        return false;
    }
    // The stored line has no closing zero, so its length must be read before it is cleared for the
    // next command.
    const std::string line(state_.line, state_.length);
    const bool overflow = state_.overflow != 0;
    state_.length = 0;
    state_.overflow = 0;
    std::string text;
    // An overlong line never reaches Execute, so both counters are advanced here.
    if (overflow) {
        ++state_.commands;
        ++state_.errors;
        *delay_ns = kSimCameraQueryDelay_ns;
        text = Error(4, "line too long");
    } else {
        text = Execute(line, delay_ns);
    }
    *reply = text.empty() ? std::string(1, kSimCameraPrompt)
                          : text + kSimCameraLineEnd + kSimCameraPrompt;
    return true;
}

std::string SimCameraSerial::Execute(const std::string& rawLine, int64_t* delay_ns) {
    *delay_ns = kSimCameraQueryDelay_ns;
    std::string line = rawLine;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    line.erase(0, first);
    if (line.empty()) return "";
    ++state_.commands;
    std::string reply;
    // '=' is tested before '?', so "EXP=5?" goes to Set and fails as a malformed value. Blanks
    // around '=' stay: "EXP = 50" looks up the name "EXP " and is unknown.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
        reply = Set(Upper(line.substr(0, eq)), line.substr(eq + 1), delay_ns);
    } else if (line.back() == '?') {
        // A lone "?" gives an empty name, which Query answers with the command list, as for HELP.
        reply = Query(Upper(line.substr(0, line.size() - 1)));
    } else if (Upper(line) == "HELP") {
        reply = Query("");
    } else {
        reply = Error(1, "unknown command");
    }
    if (reply.rfind("ERR ", 0) == 0) {
        ++state_.errors;
        *delay_ns = kSimCameraQueryDelay_ns;
    }
    return reply;
}

std::string SimCameraSerial::Query(const std::string& name) {
    const SimCameraSettings& s = state_.settings;
    if (name.empty()) return "COMMANDS ID? EXP? EXP=<us> GAIN? GAIN=<dB> PAT? PAT=<n> HELP";
    if (name == "ID") return "ID=" + camera_.model + "," + kFirmware;
    if (name == "EXP") return "EXP=" + std::to_string(s.exposure_us);
    if (name == "GAIN") return "GAIN=" + std::to_string(s.gain_dB);
    if (name == "PAT") return "PAT=" + std::to_string(s.pattern);
    return Error(1, "unknown command");
}

// Picks the field and its limits by name, then parses, then checks the range, and writes only
// after all three pass, so an error leaves the setting as it was. "EXP=5" is below the minimum of
// 10 and gives error 2.
std::string SimCameraSerial::Set(const std::string& name, const std::string& text,
                                 int64_t* delay_ns) {
    uint32_t* target = nullptr;
    uint32_t low = 0, high = 0;
    if (name == "EXP") {
        target = &state_.settings.exposure_us;
        low = kSimExposureMin_us;
        high = kSimExposureMax_us;
    } else if (name == "GAIN") {
        target = &state_.settings.gain_dB;
        high = kSimGainMax_dB;
    } else if (name == "PAT") {
        target = &state_.settings.pattern;
        high = kSimPatternCount - 1;
    } else if (name == "ID") {
        return Error(5, "read-only");
    } else {
        return Error(1, "unknown command");
    }
    uint32_t value = 0;
    if (!ParseValue(text, &value)) return Error(3, "malformed value");
    if (value < low || value > high) return Error(2, "value out of range");
    // Setting the value already held does not advance the change count, yet still takes the longer
    // delay.
    if (*target != value) {
        *target = value;
        ++state_.settings.changes;
    }
    *delay_ns = kSimCameraSetDelay_ns;
    // The echo is built from the parsed number: "exp=0100" answers "EXP=100".
    return name + "=" + std::to_string(value);
}
