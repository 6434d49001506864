// The grabber wrapper against a scripted library: the calls it makes, with which
// arguments, and how it shares buffers between ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c_grabber.h"
#include "cfg_test_util.h"

namespace {
// A scripted board: buffer groups (setting 52) per port and CreateMemBuffer failures.
struct Script {
    // Indexed by port. The scripted GetSetting returns these for setting 52. Ports with the same
    // positive number are expected to share a buffer, while zero and negative numbers get none.
    int groups[4] = {0, 0, 0, 0};
    int failCreate = -1;  // the creation (0-based) that fails
    // Counts attempts, the failed one included, so the number and the frame array belonging to a
    // failed creation are skipped and not handed to the next one.
    int creations = 0;
    std::vector<std::string> calls;
    // CreateMemBuffer returns pointers into this vector, so it needs one element for each creation
    // and must not be resized while a grabber is using it.
    std::vector<uint64_t> frames;  // frame-address arrays handed out
} script;

void Log(const std::string& call) { script.calls.push_back(call); }

// The lambdas capture nothing and share their state through `script`, so resetting `script` is
// enough to start afresh and the table need not be built again.
KvCalls ScriptedCalls() {
    KvCalls calls;
    calls.OpenHWEx = [](int hex, int unused, const char* firmware, int sub, int last) {
        // The quotes make an empty firmware name visible in the log. The name is appended to a
        // string, so it must not be null.
        Log("OpenHWEx " + std::to_string(hex) + " " + std::to_string(unused) + " '" + firmware +
            "' " + std::to_string(sub) + " " + std::to_string(last));
        // The handle comes back in the expected "CloseHW 5", which proves that the wrapper closes
        // the board it opened.
        return 5;
    };
    calls.CloseHW = [](int board) {
        Log("CloseHW " + std::to_string(board));
        return 0;
    };
    calls.InitContext = [](int, const char* file) {
        // A std::string cannot be built from a null pointer, so null is logged as a word of its
        // own.
        Log(std::string("InitContext ") + (file ? file : "(null)"));
        return 0;
    };
    calls.InitHW = [](int, uint64_t*, int w, int h, int n, int pitch, int* result) {
        // Reads `*result` on entry: the expected line ends in 0, so the caller has to set it
        // before the call.
        Log("InitHW " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(n) +
            " " + std::to_string(pitch) + " " + std::to_string(*result));
        // Static because its address is returned and has to stay valid after the call.
        static uint64_t frame = 0x1000;
        return &frame;
    };
    // Settings 49 and 25 differ by port, so the creation log tells whose settings were used: port
    // 2 gives 0x0808 + 2 = 2058 and 16 + 2 = 18.
    calls.GetSetting = [](int, uint8_t id, int index) {
        switch (id) {
            case 1:
                return 640;
            case 2:
                return 480;
            case 52:
                return script.groups[index];
            case 49:
                return 0x0808 + index;
            case 25:
                return 16 + index;
        }
        return 0;
    };
    calls.CreateMemBuffer = [](int, uint64_t*, int w, int h, const int* n, int pitch, int code,
                               int acqFormat, int* number) -> uint64_t* {
        const int creation = script.creations++;
        Log("CreateMemBuffer " + std::to_string(w) + " " + std::to_string(h) + " " +
            std::to_string(*n) + " " + std::to_string(pitch) + " " + std::to_string(code) + " " +
            std::to_string(acqFormat));
        // Returns before `*number` is written, so a caller gets no buffer number from a failed
        // creation.
        if (creation == script.failCreate) return nullptr;
        *number = 11 + creation;
        return &script.frames[creation];
    };
    calls.AssignBuffer = [](int, int port, int number, double zx, double zy, int a, int b) {
        // The usual arguments add nothing. Any other value appends " odd", which makes the
        // comparison with the expected calls fail.
        Log("AssignBuffer " + std::to_string(port) + " " + std::to_string(number) +
            (zx == 1.0 && zy == 1.0 && a == 0 && b == 0 ? "" : " odd"));
        // The cast gives the lambda a pointer return type; a bare nullptr would be deduced as
        // nullptr_t.
        return static_cast<uint64_t*>(nullptr);
    };
    calls.Acquire = [](int, uint8_t mode) {
        Log("Acquire " + std::to_string(mode));
        return 0;
    };
    calls.WaitAcqEnd = [](int) {
        Log("WaitAcqEnd");
        return 1;
    };
    calls.GetErrorCodeEx = [](char* text, int size) {
        std::strncpy(text, "Scripted failure", size);
        return -3;
    };
    return calls;
}

class GrabberTest : public testing::Test {
protected:
    // Also called by hand between the cases of BufferGroups. The four frame values are distinct,
    // so a table entry shows which creation it came from.
    void SetUp() override {
        script = Script{};
        script.frames = {0xA000, 0xB000, 0xC000, 0xD000};
    }
    // The calls made after the wrapper was opened.
    std::vector<std::string> Calls() const {
        // Drops the first entry, the OpenHWEx call. A scripted open must have been logged before,
        // because `begin() + 1` is invalid on an empty list.
        return {script.calls.begin() + 1, script.calls.end()};
    }
    cfgtest::ScopedCalls scoped{ScriptedCalls()};
    cfgtest::MessageLog messages;
};
}  // namespace

TEST_F(GrabberTest, OpensWithTheStatedArgumentsAndClosesOnce) {
    {
        // The inner scope destroys the grabber before the log is compared, so the closing call is
        // part of it.
        CGrabber grabber(3, 2);
        EXPECT_TRUE(grabber.IsOpen());
        EXPECT_EQ(grabber.HexSwitch(), 3);
        EXPECT_EQ(grabber.SubIndex(), 2);
        // An empty name and a null name must both reach the library as null; a real name is passed
        // on unchanged.
        grabber.InitContext("");
        grabber.InitContext(nullptr);
        grabber.InitContext("a.dat");
    }
    const std::vector<std::string> expected = {"OpenHWEx 3 0 '' 2 0", "InitContext (null)",
                                               "InitContext (null)", "InitContext a.dat",
                                               "CloseHW 5"};
    EXPECT_EQ(script.calls, expected);
}

// In the last case the groups are 1, 2, 3, 1 and creation 0 fails. Port 0 gets nothing, ports 1
// and 2 get numbers 12 and 13, and port 3, again in group 1, tries a new creation and gets 14. The
// table is packed from entry 0, so entry k need not belong to port k.
TEST_F(GrabberTest, BufferGroups) {
    struct Case {
        const char* what;
        int groups[4];
        int failCreate;
        std::vector<std::string> attach;  // calls after the four detaches
        std::vector<uint64_t> table;      // buffer table
        std::vector<int> ports;           // port of each table entry
    } cases[] = {
        {"two ports in one group share one buffer",
         {7, 7, 0, 0},
         -1,
         {"CreateMemBuffer 640 480 1 0 2056 16", "AssignBuffer 0 11", "AssignBuffer 1 11"},
         {0xA000, 0, 0, 0},
         {0, -1, -1, -1}},
        {"group 0 and negative groups get nothing",
         {0, -4, 9, 0},
         -1,
         {"CreateMemBuffer 640 480 1 0 2058 18", "AssignBuffer 2 11"},
         {0xA000, 0, 0, 0},
         {2, -1, -1, -1}},
        {"a failed creation leaves no gap",
         {1, 2, 3, 1},
         0,
         {"CreateMemBuffer 640 480 1 0 2056 16", "CreateMemBuffer 640 480 1 0 2057 17",
          "AssignBuffer 1 12", "CreateMemBuffer 640 480 1 0 2058 18", "AssignBuffer 2 13",
          "CreateMemBuffer 640 480 1 0 2059 19", "AssignBuffer 3 14"},
         {0xB000, 0xC000, 0xD000, 0},
         {1, 2, 3, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run inside one test, so the log and the creation counter have to be cleared
        // for each.
        SetUp();
        std::memcpy(script.groups, c.groups, sizeof c.groups);
        script.failCreate = c.failCreate;
        CGrabber grabber(0, 0);
        ASSERT_EQ(grabber.AllocateBuffers(-1, -1, true), 0);
        // Number 0 is assigned to all four ports before the first buffer is created, whatever
        // their groups are.
        std::vector<std::string> expected = {"InitHW 0 0 1 0 0", "AssignBuffer 0 0",
                                             "AssignBuffer 1 0", "AssignBuffer 2 0",
                                             "AssignBuffer 3 0"};
        expected.insert(expected.end(), c.attach.begin(), c.attach.end());
        EXPECT_EQ(Calls(), expected);
        for (int k = 0; k < 4; ++k) {
            // Buffer(k) is the address stored in the array that CreateMemBuffer returned, not the
            // address of that array. Unused entries are null with port -1.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(grabber.Buffer(k)), c.table[k]) << k;
            EXPECT_EQ(grabber.BufferPort(k), c.ports[k]) << k;
        }
    }
}

TEST_F(GrabberTest, SnapWhilePausedTouchesNothing) {
    CGrabber grabber(0, 0);
    grabber.SetPaused(true);
    // While paused, Snap reports success without a library call.
    EXPECT_TRUE(grabber.Snap(true));
    EXPECT_TRUE(Calls().empty());
    grabber.SetPaused(false);
    EXPECT_TRUE(grabber.Snap(true));
    EXPECT_TRUE(grabber.Snap(false));
    // Snap(true) waits for the end of the acquisition; Snap(false) returns after starting it.
    const std::vector<std::string> expected = {"Acquire 0", "WaitAcqEnd", "Acquire 0"};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(grabber.AcquisitionMode(), 0);
}

TEST_F(GrabberTest, FailuresAreReportedWithTheLibraryText) {
    KvCalls failing = ScriptedCalls();
    // Just three entries are replaced. GetErrorCodeEx stays scripted and supplies the text
    // expected in the messages.
    failing.OpenHWEx = [](int, int, const char*, int, int) { return -1; };
    failing.Acquire = [](int, uint8_t) { return -23; };
    failing.WaitAcqEnd = [](int) { return -1; };
    // Hides the fixture member of the same name, so the failing table is the one in use for this
    // test.
    cfgtest::ScopedCalls scoped(failing);
    {
        CGrabber grabber(1, 0);
        EXPECT_FALSE(grabber.IsOpen());
        EXPECT_FALSE(grabber.Snap(true));
    }
    // WaitAcqEnd would fail too, yet there is no third message: Snap stops once Acquire has
    // failed.
    ASSERT_EQ(messages.Entries().size(), 2u) << messages.All();
    EXPECT_EQ(messages.Entries()[0].message, "Error 'kv_OpenHW' Scripted failure");
    EXPECT_EQ(messages.Entries()[0].caption, "CGrabber Error");
    EXPECT_EQ(messages.Entries()[1].message, "Error 'kv_Acquire' Scripted failure");
    // Never opened: nothing to close.
    for (const auto& call : script.calls) EXPECT_EQ(call.rfind("CloseHW", 0), std::string::npos);
}
