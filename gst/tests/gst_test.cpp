// kvvix716src in pipelines on the simulated machine: caps, pixels and frame numbers of
// 8-bit, 16-bit and RGB cameras, loss accounting under a slow sink and a racing ring,
// triggers, stops while waiting, errors of the board, and frames across the network.
// Each machine is read when the library loads, so every scenario runs in a child of this
// program (the "Child" tests) with its own machine description.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvvix716.h"
#include "camera_pattern.h"
#include "test_util.h"

namespace {

using kvtest::BadPixels;
using kvtest::PixelBytes;

constexpr const char* kChildEnv = "KV_GST_TEST_CHILD";
bool InChild() { return std::getenv(kChildEnv) != nullptr; }
const char* Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}
int EnvInt(const char* name, int fallback = 0) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

// Runs Child.<test> in a child process on the machine described by `machine`, with a
// runtime directory of its own: the simulated camera's frame numbers start at 0.
void RunChild(const std::string& test, const std::string& machine,
              std::vector<std::string> env = {}) {
    kvtest::TempDir dir;
    const std::string path = dir.File("machine.txt");
    kvtest::WriteFile(path, machine);
    env.push_back("KVVIX716_SIM=" + path);
    env.push_back("KVVIX716_RUNTIME_DIR=" + dir.File("rt"));
    env.push_back("KV_GST_TEST_DIR=" + dir.Path());
    env.push_back(std::string(kChildEnv) + "=1");
    EXPECT_EQ(kvtest::RunSelf("Child." + test, env), 0) << test;
}

// What one buffer leaving the source looked like.
struct Seen {
    guint64 offset;
    GstClockTime pts, duration;
    bool discont;
    uint32_t stamp;
    long bad;
};

struct Lost {
    guint64 count, first, last;
};

// A pipeline from a launch line, played until EOS, an error or a bound; every buffer
// leaving the element named "src" is checked against the pattern on its way.
class Pipeline {
public:
    explicit Pipeline(const std::string& launch, int bits = 8) : bits_(bits) {
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(launch.c_str(), &error);
        if (error) {
            ADD_FAILURE() << launch << ": " << error->message;
            g_error_free(error);
        }
        src_ = pipeline_ ? gst_bin_get_by_name(GST_BIN(pipeline_), "src") : nullptr;
        if (src_) {
            GstPad* pad = gst_element_get_static_pad(src_, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Pipeline::Probe, this, nullptr);
            gst_object_unref(pad);
        }
    }
    ~Pipeline() {
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (src_) gst_object_unref(src_);
        if (pipeline_) gst_object_unref(pipeline_);
        if (caps_) gst_caps_unref(caps_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool Ok() const { return pipeline_ && src_; }
    GstElement* Src() const { return src_; }
    GstElement* Get(const char* name) const {
        return gst_bin_get_by_name(GST_BIN(pipeline_), name);
    }
    GstStateChangeReturn Play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
    void Stop() { gst_element_set_state(pipeline_, GST_STATE_NULL); }

    // Plays the pipeline until EOS: a failure says what came instead.
    testing::AssertionResult PlayToEos(std::chrono::seconds bound = std::chrono::seconds(60)) {
        if (Play() == GST_STATE_CHANGE_FAILURE)
            return testing::AssertionFailure() << "the pipeline does not go to PLAYING";
        if (!Finish(bound))
            return testing::AssertionFailure() << "no EOS within " << bound.count() << " s";
        if (!eos) return testing::AssertionFailure() << error;
        return testing::AssertionSuccess();
    }

    // Waits for EOS or an error; false at the bound.
    bool Finish(std::chrono::seconds bound = std::chrono::seconds(60)) {
        GstBus* bus = gst_element_get_bus(pipeline_);
        const auto end = std::chrono::steady_clock::now() + bound;
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < end) {
            GstMessage* m = gst_bus_timed_pop_filtered(
                bus, 100 * GST_MSECOND,
                GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT));
            if (!m) continue;
            done = Take(m);
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return done;
    }
    // Takes the messages posted so far.
    void Drain() {
        GstBus* bus = gst_element_get_bus(pipeline_);
        while (
            GstMessage* m = gst_bus_pop_filtered(
                bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT))) {
            Take(m);
            gst_message_unref(m);
        }
        gst_object_unref(bus);
    }

    std::vector<Seen> Buffers() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_.size();
    }
    GstCaps* Caps() const { return caps_; }
    int Stride() const { return stride_; }
    bool eos = false;
    std::string error, errorDebug;
    int errorCode = 0;
    bool errorHasCode = false;
    std::vector<Lost> lost;

private:
    bool Take(GstMessage* m) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            eos = true;
            return true;
        }
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &e, &debug);
            // The first error says why; base classes add their own after it.
            if (!error.empty()) {
                g_error_free(e);
                g_free(debug);
                return true;
            }
            error = e->message;
            if (debug) errorDebug = debug;
            const GstStructure* details = nullptr;
            gst_message_parse_error_details(m, &details);
            if (details && gst_structure_get_int(details, "kvvix716-error-code", &errorCode))
                errorHasCode = true;
            g_error_free(e);
            g_free(debug);
            return true;
        }
        const GstStructure* s = gst_message_get_structure(m);
        if (s && gst_structure_has_name(s, "kvvix716-frames-lost")) {
            Lost l{};
            EXPECT_TRUE(gst_structure_get_uint64(s, "count", &l.count));
            EXPECT_TRUE(gst_structure_get_uint64(s, "first", &l.first));
            EXPECT_TRUE(gst_structure_get_uint64(s, "last", &l.last));
            lost.push_back(l);
        }
        return false;
    }

    static GstPadProbeReturn Probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<Pipeline*>(data);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        GstVideoInfo vi;
        gst_video_info_from_caps(&vi, caps);
        const GstVideoMeta* meta = gst_buffer_get_video_meta(b);
        const int stride = meta ? meta->stride[0] : GST_VIDEO_INFO_PLANE_STRIDE(&vi, 0);
        Seen s{GST_BUFFER_OFFSET(b),
               GST_BUFFER_PTS(b),
               GST_BUFFER_DURATION(b),
               GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT),
               0,
               -1};
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            if (map.size >= size_t(stride) * GST_VIDEO_INFO_HEIGHT(&vi))
                s.bad = BadPixels(map.data, GST_VIDEO_INFO_WIDTH(&vi), GST_VIDEO_INFO_HEIGHT(&vi),
                                  size_t(stride), 0, 0, self->bits_, &s.stamp);
            gst_buffer_unmap(b, &map);
        }
        std::lock_guard<std::mutex> guard(self->lock_);
        if (self->caps_) gst_caps_unref(self->caps_);
        self->caps_ = caps;
        self->stride_ = stride;
        self->seen_.push_back(s);
        return GST_PAD_PROBE_OK;
    }

    int bits_;
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    std::mutex lock_;
    std::vector<Seen> seen_;
    GstCaps* caps_ = nullptr;
    int stride_ = 0;
};

std::string CapsField(GstCaps* caps, const char* field) {
    if (!caps) return "";
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const GValue* v = gst_structure_get_value(s, field);
    if (!v) return "";
    gchar* text = gst_value_serialize(v);
    std::string out = text;
    g_free(text);
    return out;
}

guint64 FramesLost(GstElement* src) {
    guint64 n = 0;
    g_object_get(src, "frames-lost", &n, nullptr);
    return n;
}

// Each buffer is whole and carries the frame the camera stamped; DISCONT stands exactly
// on the first buffer and after each gap, every gap is one frames-lost message, and
// received plus lost frames are all the frames up to the last one delivered.
void CheckLossAccounting(Pipeline& p, const std::vector<Seen>& seen) {
    ASSERT_FALSE(seen.empty());
    guint64 lostSum = 0;
    size_t gaps = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("buffer " + std::to_string(i) + ", offset " + std::to_string(seen[i].offset));
        EXPECT_EQ(seen[i].bad, 0);
        // A fresh machine: the camera's frame numbers count from the acquisition's start.
        EXPECT_EQ(seen[i].stamp, seen[i].offset);
        const bool gap = i == 0 ? seen[0].offset != 0 : seen[i].offset != seen[i - 1].offset + 1;
        EXPECT_EQ(seen[i].discont, i == 0 || gap);
        if (i > 0) {
            EXPECT_GT(seen[i].offset, seen[i - 1].offset);
        }
        if (gap) {
            const guint64 first = i == 0 ? 0 : seen[i - 1].offset + 1;
            ASSERT_LT(gaps, p.lost.size());
            EXPECT_EQ(p.lost[gaps].first, first);
            EXPECT_EQ(p.lost[gaps].last, seen[i].offset - 1);
            EXPECT_EQ(p.lost[gaps].count, seen[i].offset - first);
            ++gaps;
        }
    }
    for (const Lost& l : p.lost) lostSum += l.count;
    EXPECT_EQ(gaps, p.lost.size());
    EXPECT_EQ(FramesLost(p.Src()), lostSum);
    EXPECT_EQ(lostSum + seen.size(), seen.back().offset + 1);
}

// ---- tests run by the parent ------------------------------------------------------

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* f = popen((command + " 2>&1").c_str(), "r");
    if (!f) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    *status = pclose(f);
    return out;
}

TEST(Gst, InspectListsEveryProperty) {
    int status = -1;
    const std::string out = RunCommand("gst-inspect-1.0 kvvix716src", &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* name :
         {"board", "context-file", "camera", "ring-frames", "trigger", "frame-counter",
          "frames-lost", "num-buffers", "do-timestamp", "software-trigger", "free-run",
          "external-0", "external-6", "software", "GRAY8", "GRAY16_LE", "RGB", "BGR"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
}

struct CameraCase {
    const char* camera;  // null: the board's first camera
    const char* machine;
    int bits, width, height;
    const char* format;
    int copyThreads;  // 0: as many as the element picks for this machine
};
const CameraCase kCameras[] = {
    {nullptr, "[Board0]\n", 8, 1024, 1024, "GRAY8", 3},
    {"Tessaly TX-1024-16", "[Board0]\nCameraBits=16\n", 16, 1024, 1024, "GRAY16_LE", 2},
    {"Brenhold BR-C1024 RGB", "[Board0]\nCameraHeight=768\nCameraBits=24\n", 24, 1024, 768, "BGR",
     1},
    // A camera that sends red first, paced by the board's timing generator.
    {"Brenhold BR-C1024 RGB Trg.",
     "[Board0]\nCameraHeight=768\nCameraBits=24\nCameraTrigger=Triggered\n", 24, 1024, 768, "RGB",
     0},
};

TEST(Gst, FiftyFramesToFileEachCamera) {
    for (const CameraCase& c : kCameras) {
        SCOPED_TRACE(c.format);
        RunChild(
            "Frames", c.machine,
            {std::string("KV_GST_CAMERA=") + (c.camera ? c.camera : ""),
             "KV_GST_BITS=" + std::to_string(c.bits), "KV_GST_W=" + std::to_string(c.width),
             "KV_GST_H=" + std::to_string(c.height), std::string("KV_GST_FORMAT=") + c.format,
             "KV_GST_COPY_THREADS=" + std::to_string(c.copyThreads)});
    }
}

TEST(Gst, DownstreamWindowInTheBoardsSteps) { RunChild("Window", "[Board0]\n"); }

TEST(Gst, WindowChangedWhilePlaying) { RunChild("Rewindow", "[Board0]\n"); }

TEST(Gst, SlowSinkLosesFramesCountedAndMarked) { RunChild("SlowSink", "[Board0]\n"); }

TEST(Gst, RingOverwrittenDuringCopyNeverGivesTornFrames) {
    // A small window copied by one thread, and whole frames copied in chunks by several.
    for (const char* pipe : {"ring-frames=2 ! video/x-raw,width=256,height=64",
                             "ring-frames=2 copy-threads=4"}) {
        SCOPED_TRACE(pipe);
        RunChild("Racing", "[Board0]\nCameraFastFrames=1\n", {std::string("KV_GST_RACE=") + pipe});
    }
}

TEST(Gst, ExternalTriggerOneBufferPerPulse) {
    RunChild("External", "[Board0]\nCameraTrigger=Triggered\n", {"KVVIX716_SIM_TRIGGER_US=60000"});
}

TEST(Gst, SoftwareTriggerOneBufferPerSignal) { RunChild("Software", "[Board0]\n"); }

TEST(Gst, StopWhileWaitingForATrigger) {
    RunChild("StopWaiting", "[Board0]\nCameraTrigger=Triggered\n");
}

TEST(Gst, PauseAndResume) { RunChild("PauseResume", "[Board0]\n"); }

TEST(Gst, BoardErrorsBeforePaused) { RunChild("Errors", "[Board0]\n"); }

// The board is held by this process; a second process's pipeline fails to pause with the
// library's code and a text that says so.
TEST(Gst, BoardHeldByAnotherProgram) { RunChild("Held", "[Board0]\n"); }

// A free UDP port on loopback (bound once to learn it; the receiver binds it next).
int FreePort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    close(s);
    return ntohs(a.sin_port);
}

struct NetCase {
    const char* name;
    const char* machine;
    const char* camera;
    int bits;
    const char* pay;   // sender's payloader
    const char* caps;  // the receiver's RTP caps
    const char* depay;
};
// The camera makes a frame every 10 ms; a 256 x 128 window keeps each frame's burst of
// packets within the receiver's socket buffer.
constexpr const char* kGstCaps =
    "application/x-rtp,media=application,clock-rate=90000,encoding-name=X-GST";
const NetCase kNet[] = {
    {"GRAY8 rtpgstpay", "[Board0]\nCameraFrameTime_us=10000\n", "", 8,
     "rtpgstpay config-interval=1", kGstCaps, "rtpgstdepay"},
    {"GRAY16 rtpgstpay", "[Board0]\nCameraBits=16\nCameraFrameTime_us=10000\n",
     "camera=\"Tessaly TX-1024-16\"", 16, "rtpgstpay config-interval=1", kGstCaps, "rtpgstdepay"},
    {"RGB rtpvrawpay", "[Board0]\nCameraHeight=768\nCameraBits=24\nCameraFrameTime_us=10000\n",
     "camera=\"Brenhold BR-C1024 RGB\"", 24, "rtpvrawpay",
     "application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,sampling=BGR,"
     "depth=(string)8,width=(string)256,height=(string)128,colorimetry=SMPTE240M",
     "rtpvrawdepay"},
};

TEST(Gst, FramesAcrossTheNetwork) {
    for (const NetCase& c : kNet) {
        SCOPED_TRACE(c.name);
        RunChild("Network", c.machine,
                 {std::string("KV_GST_CAMERA_PROP=") + c.camera,
                  "KV_GST_BITS=" + std::to_string(c.bits), std::string("KV_GST_PAY=") + c.pay,
                  std::string("KV_GST_CAPS=") + c.caps, std::string("KV_GST_DEPAY=") + c.depay});
    }
}

// Two network namespaces joined by a veth pair, removed again by the destructor; Ok() is
// false where the machine does not let the test make them (no rights, no iproute2).
class NamespacePair {
public:
    NamespacePair() {
        const std::string id = std::to_string(getpid() % 100000);
        a_ = "kvgstA" + id;
        b_ = "kvgstB" + id;
        const std::string va = "kvA" + id, vb = "kvB" + id;
        const std::string steps[] = {
            "ip netns add " + a_,
            "ip netns add " + b_,
            "ip link add " + va + " type veth peer name " + vb,
            "ip link set " + va + " netns " + a_,
            "ip link set " + vb + " netns " + b_,
            "ip -n " + a_ + " addr add 10.231.0.1/24 dev " + va,
            "ip -n " + b_ + " addr add 10.231.0.2/24 dev " + vb,
            "ip -n " + a_ + " link set " + va + " up",
            "ip -n " + b_ + " link set " + vb + " up",
            "ip -n " + a_ + " link set lo up",
            "ip -n " + b_ + " link set lo up",
        };
        ok_ = true;
        for (const std::string& step : steps) {
            int status = -1;
            const std::string out = RunCommand(step, &status);
            if (status != 0) {
                why_ = step + ": " + out;
                ok_ = false;
                break;
            }
        }
    }
    ~NamespacePair() {
        int status;
        RunCommand("ip netns del " + a_, &status);
        RunCommand("ip netns del " + b_, &status);
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Why() const { return why_; }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }

private:
    std::string a_, b_, why_;
    bool ok_ = false;
};

// The sender in one namespace, the receiver in the other, over a veth pair.
TEST(Gst, FramesBetweenTwoNetworkNamespaces) {
    NamespacePair ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespaces here: " << ns.Why();
    RunChild("Network", "[Board0]\nCameraFrameTime_us=10000\n",
             {"KV_GST_CAMERA_PROP=", "KV_GST_BITS=8", "KV_GST_PAY=rtpgstpay config-interval=1",
              std::string("KV_GST_CAPS=") + kGstCaps, "KV_GST_DEPAY=rtpgstdepay",
              "KV_GST_RX_NETNS=" + ns.B(), "KV_GST_TX_PREFIX=ip netns exec " + ns.A(),
              "KV_GST_HOST=10.231.0.2"});
}

// ---- scenarios run in a child -----------------------------------------------------

class ChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InChild()) GTEST_SKIP() << "runs in a child";
        gst_init(nullptr, nullptr);
    }
};
using Child = ChildTest;

TEST_F(Child, Frames) {
    const std::string camera = Env("KV_GST_CAMERA");
    const int bits = EnvInt("KV_GST_BITS"), w = EnvInt("KV_GST_W"), h = EnvInt("KV_GST_H");
    const std::string file = std::string(Env("KV_GST_TEST_DIR")) + "/frames.raw";
    Pipeline p("kvvix716src name=src num-buffers=50 copy-threads=" +
                   std::string(Env("KV_GST_COPY_THREADS", "0")) + " " +
                   (camera.empty() ? "" : "camera=\"" + camera + "\" ") +
                   "! filesink location=" + file,
               bits);
    ASSERT_TRUE(p.Ok());
    ASSERT_TRUE(p.PlayToEos());
    EXPECT_EQ(CapsField(p.Caps(), "format"), Env("KV_GST_FORMAT"));
    EXPECT_EQ(CapsField(p.Caps(), "width"), std::to_string(w));
    EXPECT_EQ(CapsField(p.Caps(), "height"), std::to_string(h));
    EXPECT_EQ(CapsField(p.Caps(), "depth"), std::to_string(bits));
    // Free running: a frame rate from the cycle time, and each buffer lasts one cycle.
    GstVideoInfo vi;
    ASSERT_TRUE(gst_video_info_from_caps(&vi, p.Caps()));
    ASSERT_GT(GST_VIDEO_INFO_FPS_N(&vi), 0);
    const GstClockTime cycle =
        gst_util_uint64_scale(GST_SECOND, GST_VIDEO_INFO_FPS_D(&vi), GST_VIDEO_INFO_FPS_N(&vi));
    const auto seen = p.Buffers();
    ASSERT_EQ(seen.size(), 50u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].offset, i);
        EXPECT_EQ(seen[i].discont, i == 0) << i;
        EXPECT_EQ(seen[i].duration, cycle) << i;
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(seen[i].pts)) << i;
        if (i > 0) {
            EXPECT_GE(seen[i].pts, seen[i - 1].pts) << i;
        }
    }
    EXPECT_EQ(FramesLost(p.Src()), 0u);
    // The file holds the 50 frames as the board wrote them: numbers 0..49, every pixel the
    // camera's.
    const std::string data = kvtest::ReadFile(file);
    const size_t pitch = size_t(p.Stride()), frame = pitch * size_t(h);
    ASSERT_EQ(pitch, size_t(w) * PixelBytes(bits));
    ASSERT_EQ(data.size(), frame * 50);
    for (size_t i = 0; i < 50; ++i) {
        uint32_t stamp = 0;
        EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(data.data()) + i * frame, w, h, pitch,
                            0, 0, bits, &stamp),
                  0)
            << i;
        EXPECT_EQ(stamp, i);
    }
}

TEST_F(Child, Window) {
    // The default camera moves its window in steps of its AlignX and AlignY.
    {
        Pipeline p(
            "kvvix716src name=src num-buffers=5 ! video/x-raw,width=512,height=256 ! "
            "fakesink");
        ASSERT_TRUE(p.Ok());
        ASSERT_TRUE(p.PlayToEos());
        EXPECT_EQ(CapsField(p.Caps(), "width"), "512");
        EXPECT_EQ(CapsField(p.Caps(), "height"), "256");
        const auto seen = p.Buffers();
        ASSERT_EQ(seen.size(), 5u);
        for (const Seen& s : seen) EXPECT_EQ(s.bad, 0) << s.offset;
        EXPECT_EQ(p.Stride(), 512);
    }

    // A width off the board's steps cannot be had: not negotiated, no crash.
    Pipeline q("kvvix716src name=src num-buffers=5 ! video/x-raw,width=513 ! fakesink");
    ASSERT_TRUE(q.Ok());
    q.Play();
    ASSERT_TRUE(q.Finish());
    EXPECT_FALSE(q.eos);
    EXPECT_NE(q.errorDebug.find("not-negotiated"), std::string::npos) << q.errorDebug;
    EXPECT_EQ(q.Count(), 0u);
}

TEST_F(Child, Rewindow) {
    // Downstream asks for another size while frames flow: the board gets a new ring for
    // the new window, and the frame numbers go on rising.
    Pipeline p(
        "kvvix716src name=src ! capsfilter name=cf caps=video/x-raw,width=512,height=256 "
        "! fakesink");
    ASSERT_TRUE(p.Ok());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(kvtest::WaitFor([&] { return p.Count() >= 3; }));
    GstElement* filter = p.Get("cf");
    GstCaps* smaller = gst_caps_from_string("video/x-raw,width=256,height=128");
    g_object_set(filter, "caps", smaller, nullptr);
    gst_caps_unref(smaller);
    gst_object_unref(filter);
    ASSERT_TRUE(kvtest::WaitFor([&] { return CapsField(p.Caps(), "width") == "256"; }));
    const size_t changed = p.Count();
    ASSERT_TRUE(kvtest::WaitFor([&] { return p.Count() >= changed + 3; }));
    EXPECT_EQ(CapsField(p.Caps(), "height"), "128");
    p.Stop();
    const auto seen = p.Buffers();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bad, 0) << i;
        if (i > 0) {
            EXPECT_GT(seen[i].offset, seen[i - 1].offset) << i;
        }
    }
}

TEST_F(Child, SlowSink) {
    // A sink three times slower than the camera on a ring of two frames.
    Pipeline p(
        "kvvix716src name=src ring-frames=2 num-buffers=30 ! "
        "identity sleep-time=80000 ! fakesink sync=false");
    ASSERT_TRUE(p.Ok());
    ASSERT_TRUE(p.PlayToEos(std::chrono::seconds(90)));
    p.Drain();
    const auto seen = p.Buffers();
    ASSERT_EQ(seen.size(), 30u);
    CheckLossAccounting(p, seen);
    EXPECT_GT(FramesLost(p.Src()), 0u);
    // The board went on counting meanwhile.
    gint counter = 0;
    g_object_get(p.Src(), "frame-counter", &counter, nullptr);
    EXPECT_GE(guint64(counter), seen.back().offset + 1);
}

TEST_F(Child, Racing) {
    // Frames back to back into a ring of two: the board is writing into the slot being
    // copied most of the time. Whatever gets through must be whole.
    Pipeline p(std::string("kvvix716src name=src num-buffers=40 ") + Env("KV_GST_RACE") +
               " ! fakesink sync=false");
    ASSERT_TRUE(p.Ok());
    ASSERT_TRUE(p.PlayToEos(std::chrono::seconds(90)));
    p.Drain();
    const auto seen = p.Buffers();
    ASSERT_EQ(seen.size(), 40u);
    CheckLossAccounting(p, seen);
}

TEST_F(Child, External) {
    // The simulated trigger source pulses every 60 ms; the camera makes one frame per pulse.
    Pipeline p(
        "kvvix716src name=src camera=\"Orvane OC-1024-8 Trg.\" trigger=external-0 "
        "num-buffers=8 ! fakesink");
    ASSERT_TRUE(p.Ok());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.PlayToEos());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(CapsField(p.Caps(), "framerate"), "0/1");
    const auto seen = p.Buffers();
    ASSERT_EQ(seen.size(), 8u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bad, 0);
        // One camera frame per pulse, none lost (a pulse before the start made a frame
        // that no channel took).
        EXPECT_EQ(seen[i].stamp, seen[0].stamp + i);
        EXPECT_EQ(seen[i].offset, i);
    }
    // No faster than the pulses (the first may come at once): free running, the camera
    // would make one every 27 ms.
    EXPECT_GE(ms, 6 * 60.0);
    EXPECT_EQ(FramesLost(p.Src()), 0u);
    p.Stop();  // frees the board for the next pipeline

    // Latency: one frame at least, no maximum under a trigger.
    Pipeline q(
        "kvvix716src name=src camera=\"Orvane OC-1024-8 Trg.\" trigger=external-0 ! "
        "fakesink");
    ASSERT_NE(q.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(q.Src(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    GstQuery* latency = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(q.Src(), latency));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(latency, &live, &min, &max);
    gst_query_unref(latency);
    EXPECT_TRUE(live);
    EXPECT_GT(min, 0u);
    EXPECT_EQ(max, GST_CLOCK_TIME_NONE);
}

TEST_F(Child, Software) {
    Pipeline p("kvvix716src name=src trigger=software ! fakesink");
    ASSERT_TRUE(p.Ok());
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    // No trigger, no buffer, though the camera runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(p.Count(), 0u);
    for (int k = 1; k <= 4; ++k) {
        gboolean taken = FALSE;
        g_signal_emit_by_name(p.Src(), "software-trigger", &taken);
        EXPECT_TRUE(taken);
        ASSERT_TRUE(kvtest::WaitFor([&] { return p.Count() >= size_t(k); })) << k;
        // ... and only the one.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(p.Count(), size_t(k));
    }
    // Two triggers in a row give two different frames.
    gboolean taken = FALSE;
    g_signal_emit_by_name(p.Src(), "software-trigger", &taken);
    g_signal_emit_by_name(p.Src(), "software-trigger", &taken);
    ASSERT_TRUE(kvtest::WaitFor([&] { return p.Count() >= 6u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto seen = p.Buffers();
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bad, 0) << i;
        EXPECT_EQ(seen[i].stamp, seen[i].offset) << i;
        // Frames between triggers are neither buffers nor lost: no DISCONT after the first.
        EXPECT_EQ(seen[i].discont, i == 0) << i;
        if (i > 0) {
            EXPECT_GT(seen[i].offset, seen[i - 1].offset) << i;
        }
    }
    EXPECT_EQ(seen[5].offset, seen[4].offset + 1);
    EXPECT_EQ(CapsField(p.Caps(), "framerate"), "0/1");
    EXPECT_EQ(FramesLost(p.Src()), 0u);
}

TEST_F(Child, StopWhileWaiting) {
    // No pulses come: the element waits without a time-out, and leaves at once when told.
    struct Way {
        const char* what;
        bool eos;
    } ways[] = {{"state change to NULL", false}, {"EOS", true}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        Pipeline p(
            "kvvix716src name=src camera=\"Orvane OC-1024-8 Trg.\" trigger=external-4 ! "
            "fakesink");
        ASSERT_TRUE(p.Ok());
        ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(p.Count(), 0u);
        if (way.eos) {
            gst_element_send_event(p.Src(), gst_event_new_eos());
            ASSERT_TRUE(p.Finish(std::chrono::seconds(10)));
            EXPECT_TRUE(p.eos) << p.error;
        }
        std::atomic<bool> returned{false};
        std::thread stop([&] {
            GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(p.Src()));
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            returned = true;
        });
        const bool inTime =
            kvtest::WaitFor([&] { return returned.load(); }, std::chrono::milliseconds(10000));
        EXPECT_TRUE(inTime);
        if (!inTime) std::_Exit(1);  // a hang: leave rather than join it
        stop.join();
    }
}

TEST_F(Child, PauseResume) {
    // Frames the board makes while the pipeline pauses are lost to it, and said so.
    Pipeline p("kvvix716src name=src ring-frames=4 ! fakesink sync=false");
    ASSERT_TRUE(p.Ok());
    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(p.Src()));
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(kvtest::WaitFor([&] { return p.Count() >= 3; }));
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    ASSERT_NE(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_FAILURE);
    const size_t paused = p.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(p.Count(), paused + 1);  // at most the one in flight
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(kvtest::WaitFor([&] { return p.Count() >= paused + 4; }));
    // PAUSED ends the stream of a live source; the messages are read before NULL flushes
    // the bus.
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    ASSERT_NE(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_FAILURE);
    p.Drain();
    p.Stop();
    gst_object_unref(pipeline);
    const auto seen = p.Buffers();
    CheckLossAccounting(p, seen);
    EXPECT_GT(FramesLost(p.Src()), 0u);
}

TEST_F(Child, Errors) {
    // A file that is there but holds no context.
    const std::string empty = std::string(Env("KV_GST_TEST_DIR")) + "/empty.dat";
    kvtest::WriteFile(empty, "");
    struct Case {
        std::string props;
        const char* text;
        int code;
    } cases[] = {
        {"board=5", "no board 5", -1},
        {"camera=\"No Such Camera\"", "camera 'No Such Camera'", -48},
        {"context-file=/nonexistent/x.dat", "kv_InitContext", 2},
        {"context-file=/dev/null", "kv_InitContext", 2},  // a device is no context file
        {"context-file=" + empty, "kv_InitContext", -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props);
        Pipeline p("kvvix716src name=src " + c.props + " ! fakesink");
        ASSERT_TRUE(p.Ok());
        // The failure comes on the way to PAUSED, not later with the first frame.
        EXPECT_EQ(gst_element_set_state(p.Src(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        p.Drain();
        EXPECT_NE(p.error.find(c.text), std::string::npos) << p.error;
        EXPECT_TRUE(p.errorHasCode);
        EXPECT_EQ(p.errorCode, c.code) << p.error;
    }
    // And the board is free again for the next one.
    Pipeline ok("kvvix716src name=src num-buffers=2 ! fakesink");
    ASSERT_NE(ok.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(ok.Finish());
    EXPECT_TRUE(ok.eos) << ok.error;
}

TEST_F(Child, Held) {
    const int board = kv_OpenHW(0, 0);
    ASSERT_GE(board, 0) << kv_GetErrorCode();
    int status = -1;
    const std::string out =
        RunCommand("gst-launch-1.0 kvvix716src num-buffers=5 ! fakesink", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("board 0 is open in another program"), std::string::npos) << out;
    EXPECT_NE(out.find("library error 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to set pipeline to PAUSED"), std::string::npos) << out;
    kv_CloseHW(board);
}

TEST_F(Child, Network) {
    // The receiver's namespace, for this thread and the threads GStreamer starts from now.
    if (const char* rx = std::getenv("KV_GST_RX_NETNS")) {
        const int fd = open((std::string("/var/run/netns/") + rx).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << rx;
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << g_strerror(errno);
        close(fd);
    }
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const int bits = EnvInt("KV_GST_BITS");
    // The receiver first, in this process; the sender is a process of its own.
    Pipeline rx("udpsrc name=udp port=" + std::to_string(port) + " buffer-size=4194304 caps=\"" +
                    Env("KV_GST_CAPS") + "\" ! " + Env("KV_GST_DEPAY") +
                    " ! identity name=src ! fakesink",
                bits);
    ASSERT_TRUE(rx.Ok());
    ASSERT_NE(rx.Play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(rx.Src(), nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    const std::string sender =
        std::string(Env("KV_GST_TX_PREFIX")) + " gst-launch-1.0 -q kvvix716src num-buffers=260 " +
        std::string(Env("KV_GST_CAMERA_PROP")) + " ! video/x-raw,width=256,height=128 ! " +
        Env("KV_GST_PAY") + " ! udpsink sync=false host=" + Env("KV_GST_HOST", "127.0.0.1") +
        " port=" + std::to_string(port);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", sender.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool got = kvtest::WaitFor([&] { return rx.Count() >= 200; }, std::chrono::seconds(60));
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(got) << rx.Count() << " frames";
    rx.Drain();
    EXPECT_EQ(rx.error, "");
    const auto seen = rx.Buffers();
    // In order with exact pixels; the sender's first frames may pass before the receiver
    // reads its caps, and loopback may drop a frame's packet under load, but no frame
    // comes torn or out of order.
    for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i].bad, 0) << i;
        if (i > 0) {
            EXPECT_EQ(seen[i].stamp, seen[i - 1].stamp + 1) << i;
        }
    }
}

}  // namespace
