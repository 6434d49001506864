// The serial side of the simulated Camera Link camera: a line-oriented ASCII command
// protocol (docs/simulated_camera_protocol.md) that reads and changes the camera's
// settings. The settings live in the board's shared state, beside the UART queues, where
// the camera's image model reads them: a command that changes the pattern or the
// exposure changes the frames that follow.
#pragma once

#include <cstdint>
#include <string>

struct SimCameraDescription;

// Test patterns the camera can put out instead of its sensor image.
enum SimTestPattern : uint32_t {
    kSimPatternOff = 0,  // no test pattern: the image model's own picture
    kSimPatternHorizontalRamp = 1,
    kSimPatternVerticalRamp = 2,
    kSimPatternDiagonalRamp = 3,
    kSimPatternVerticalBars = 4,
    kSimPatternCheckerboard = 5,
};
constexpr uint32_t kSimPatternCount = 6;

constexpr uint32_t kSimExposureMin_us = 10;
constexpr uint32_t kSimExposureMax_us = 1000000;
constexpr uint32_t kSimExposureDefault_us = 10000;
constexpr uint32_t kSimGainMax_dB = 24;

// What the serial commands set and the image model reads.
struct SimCameraSettings {
    uint32_t exposure_us;
    uint32_t gain_dB;
    uint32_t pattern;  // SimTestPattern
    uint32_t changes;  // counts every change, so a reader can tell that something changed
};

struct SimCameraSerialState {
    static constexpr uint32_t kLineBytes = 64;
    char line[kLineBytes];  // the command being received
    uint32_t length;
    uint32_t overflow;  // the line grew past kLineBytes; answered with an error at its end
    SimCameraSettings settings;
    uint32_t commands;  // command lines executed
    uint32_t errors;    // of those, answered with an error
};

// Protocol constants.
constexpr char kSimCameraTerminator = '\r';
constexpr const char* kSimCameraLineEnd = "\r\n";
constexpr char kSimCameraPrompt = '>';
// Time from the terminator's arrival to the first byte of the reply: queries are answered
// from memory, setting commands reprogram the sensor first.
constexpr int64_t kSimCameraQueryDelay_ns = 1000000;
constexpr int64_t kSimCameraSetDelay_ns = 3000000;

// Behaviour of the camera's serial side on a borrowed state record.
class SimCameraSerial {
public:
    SimCameraSerial(SimCameraSerialState& state, const SimCameraDescription& camera)
        : state_(state), camera_(camera) {}

    // Power-up settings and an empty command line.
    static void PowerUp(SimCameraSerialState& state);

    // A byte arrived from the grabber. When it ends a command line, gives true with the
    // reply (prompt included) and the time the camera takes before answering.
    bool Receive(uint8_t byte, std::string* reply, int64_t* delay_ns);

    // Runs one command line (without terminator); gives the reply text without line end
    // and prompt ("" for an empty line).
    std::string Execute(const std::string& line, int64_t* delay_ns);

private:
    std::string Query(const std::string& name);
    std::string Set(const std::string& name, const std::string& value, int64_t* delay_ns);

    SimCameraSerialState& state_;
    const SimCameraDescription& camera_;
};
