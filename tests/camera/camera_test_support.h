// Helpers of the camera and context tests: a board stand-in that records what the
// settings side asks of it, buffer registrations that can be counted, and small
// database texts.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "camera/board_settings.h"
#include "camera/camera_archive.h"
#include "camera/kv_archive.h"
#include "camera/settings_block.h"
#include "test_util.h"

namespace camtest {

// The camera database as the build makes it (stored form, beside nothing).
inline std::string BuiltDatabasePath() {
    return std::string(KV_TEST_BINARY_DIR) + "/data/kvvix716.cam";
}
inline std::string SourceDatabasePath() {
    return std::string(KV_TEST_SOURCE_DIR) + "/data/kvvix716.cam";
}

// Lines joined with CR LF, as archive texts have them.
inline std::string Text(const std::vector<std::string>& lines) {
    std::string t;
    for (const auto& l : lines) t += l + "\r\n";
    return t;
}

inline std::unique_ptr<CameraArchive> DatabaseFromText(const std::string& text) {
    auto db = std::make_unique<CameraArchive>(KvArchive::FromText(text, "test.cam"), -1);
    db->Load();
    return db;
}

inline std::unique_ptr<CameraArchive> ShippedDatabase() {
    auto db = std::make_unique<CameraArchive>(BuiltDatabasePath().c_str(), -1, nullptr, 0);
    db->Load();
    return db;
}

// Runs `f` and gives the code of the GrabberErr it raised; "none" (INT32_MIN + 1) when it
// raised nothing.
constexpr int kNoError = -2147483647;
inline int ErrorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const GrabberErr& e) {
        return e.code;
    }
    return kNoError;
}

class FakeHardware : public SettingsHardware {
public:
    std::string firmware = "m4k2_cl";
    std::vector<std::string> calls;
    std::vector<std::string> camerasLoaded;
    // Codes that the next ApplyTiming calls raise, in order; 0 means succeed.
    std::vector<int> applyTimingFailures;
    int state = 0;
    // Requested pixel clock (Hz) at each SetPixelClock.
    std::vector<uint32_t> pixelClocks;
    BoardSettings* board = nullptr;

    std::string LoadedFirmware() const override { return firmware; }
    void LoadCamera(const CameraRecord& camera) override {
        calls.push_back("LoadCamera");
        camerasLoaded.push_back(camera.name);
    }
    void SetPixelClock() override {
        calls.push_back("SetPixelClock");
        if (board) pixelClocks.push_back(board->Requested().PixelClock);
    }
    void ApplyTiming() override {
        calls.push_back("ApplyTiming");
        if (!applyTimingFailures.empty()) {
            const int code = applyTimingFailures.front();
            applyTimingFailures.erase(applyTimingFailures.begin());
            if (code != 0) KV_RAISE(code);
        }
    }
    void SetBufferFormat(FrameBuffer*, const MemoryFormat& format) override {
        calls.push_back("SetBufferFormat " + std::to_string(format.SizeX) + "x" +
                        std::to_string(format.SizeY));
    }
    int AcquisitionState() const override { return state; }
};

// Buffer registrations of channel records: every live link is one registered slot.
class LinkRegistry {
public:
    class Link : public ChannelLink {
    public:
        Link(LinkRegistry& registry, FrameBuffer** slot) : registry_(registry), slot_(slot) {
            ++registry_.slots_[slot];
        }
        ~Link() override {
            if (--registry_.slots_[slot_] == 0) registry_.slots_.erase(slot_);
        }
        std::unique_ptr<ChannelLink> Relink(FrameBuffer** slot) const override {
            return std::make_unique<Link>(registry_, slot);
        }

    private:
        LinkRegistry& registry_;
        FrameBuffer** slot_;
    };

    std::unique_ptr<ChannelLink> Register(ChannelRecord& record) {
        return std::make_unique<Link>(*this, record.BufferSlot());
    }
    // What a buffer does when it goes away: every registered slot that holds it is cleared.
    void DestroyBuffer(FrameBuffer* buffer) {
        for (auto& [slot, count] : slots_)
            if (*slot == buffer) *slot = nullptr;
    }
    int Live() const {
        int n = 0;
        for (auto& [slot, count] : slots_) n += count;
        return n;
    }
    int Registrations(FrameBuffer** slot) const {
        auto it = slots_.find(slot);
        return it == slots_.end() ? 0 : it->second;
    }

private:
    std::map<FrameBuffer**, int> slots_;
};

// Stand-ins for frame buffers: only their addresses are used.
inline FrameBuffer* FakeBuffer(int n) {
    alignas(16) static unsigned char storage[8][16];
    return reinterpret_cast<FrameBuffer*>(storage[n]);
}

// The settings file of this test program; ctest names one, a direct run gets a private one.
inline std::string SettingsFile() {
    const char* env = std::getenv("KVVIX716_SETTINGS");
    if (env && *env) return env;
    static const kvtest::TempDir dir;
    static const std::string path = [] {
        const std::string file = dir.File("settings.ini");
        kvtest::WriteFile(file, "");
        setenv("KVVIX716_SETTINGS", file.c_str(), 1);
        return file;
    }();
    return path;
}

}  // namespace camtest
