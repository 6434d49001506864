/*
 * Feeds frames from a grabber board into a GStreamer pipeline as a live push source. Start opens
 * the board and loads a context file or camera, caps negotiation then fixes the window and builds
 * the ring, and the first Create starts continuous acquisition. From there Create turns the
 * board's frame counter into 64-bit frame indices, copies one ring slot per buffer and reads the
 * counter again to learn whether the slot was overwritten meanwhile. Calls on the board's handle
 * go under kv_lock, while properties, the flushing flag and the software-trigger queue go under
 * the object lock.
 */
#include "kvvix716_src.h"

#include <glib/gstdio.h>
#include <gst/video/video.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "frame_copy.h"
#include "kvvix716.h"

GST_DEBUG_CATEGORY_STATIC(kvvix716_src_debug);
#define GST_CAT_DEFAULT kvvix716_src_debug

namespace {

constexpr int kDefaultRing = 8;
constexpr guint kDefaultBoard = 0;
// A free-running camera that sends nothing for this long gets one warning; the element
// goes on waiting, since a camera may be switched on late.
constexpr gint64 kSilenceWarningUs = 5 * G_USEC_PER_SEC;

// GObject reserves property id 0, so PROP_0 just takes that place and the real ids start at 1. A
// new id needs a case in SetProperty or GetProperty as well as its installation in class_init.
enum {
    PROP_0,
    PROP_BOARD,
    PROP_CONTEXT_FILE,
    PROP_CAMERA,
    PROP_RING_FRAMES,
    PROP_COPY_THREADS,
    PROP_TRIGGER,
    PROP_FRAME_COUNTER,
    PROP_FRAMES_LOST,
};

enum { SIGNAL_SOFTWARE_TRIGGER, LAST_SIGNAL };
guint g_signals[LAST_SIGNAL];

// GetCaps answers with this template while no board is open. Once one is, the caps narrow to the
// one format the board's memory has and to the window sizes it can take.
GstStaticPadTemplate g_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { GRAY8, GRAY16_LE, RGB, BGR, RGBx, BGRx }, "
                    "width = (int) [ 1, 16384 ], height = (int) [ 1, 16384 ], "
                    "framerate = (fraction) [ 0/1, MAX ], depth = (int) [ 1, 32 ]"));

}  // namespace

// GObject allocates this struct zeroed and runs no C++ constructors on it, so members that need
// one, such as the mutex and the deque, are held by pointer. They are made in
// gst_kvvix716_src_init or Start, and Finalize deletes what is left.
struct _GstKvvix716Src {
    GstPushSrc parent;

    // Properties (under the object lock).
    gint board_number;
    gchar* context_file;
    gchar* camera;
    guint ring_frames;
    guint copy_threads;  // 0: FrameCopier::AutoThreads
    GstKvvix716Trigger trigger;
    gboolean trigger_set;  // else the context's trigger modes stand

    // Read by property getters from any thread.
    gint frame_counter;   // atomic: the board's counter as last read
    guint64 frames_lost;  // under the object lock

    // The board; every library call on it is made under kv_lock, since the action signal
    // comes from other threads than the streaming thread.
    std::mutex* kv_lock;
    // Negative while no board is open. GetCaps, Query and CloseBoard go by the sign, so 0 counts
    // as an open board.
    int handle;
    int events;  // eventfd the board signals at every frame end, -1: poll
    int wake;    // eventfd that unlock() signals
    bool flushing;
    bool triggered;  // frames come on an external trigger or the software trigger
    bool software;   // frames are taken one per software-trigger signal

    // Camera and window.
    int align_x, align_y, org_x, org_y, max_w, max_h;
    int win_w, win_h;  // the window the board has now
    int bits;          // significant bits per pixel
    GstVideoFormat format;
    guint64 cycle_ns;  // 0: unknown

    // Ring of frames of the current acquisition.
    uint64_t* ring;
    // Taken from ring_frames in Start and left alone until the next Start: stamps is allocated
    // with this many entries, and a frame index modulo this number picks both the ring slot and
    // its stamp.
    int ring_count;
    int buffer_number;
    int pitch_bytes;
    gsize frame_bytes;
    GstVideoInfo info;
    bool use_meta;
    bool acquiring;
    FrameCopier* copier;  // from start to stop

    // Frame accounting of the current acquisition; indices count from its start.
    guint32 raw_start;     // the library's 31-bit counter when the acquisition started
    guint32 raw_last;      // ... and when it was last read
    // A frame whose index is below this is complete, and its slot is still intact while this minus
    // the index is less than ring_count.
    guint64 written;       // frames written since the start, unwrapped
    guint64 next;          // index of the next frame to deliver
    guint64 offset_base;   // added to indices, so offsets keep rising over restarts
    guint64 expected;      // offset the next buffer has without a gap
    bool discont;          // the next buffer follows a start or a loss
    GstClockTime* stamps;  // running time of each ring slot's frame end
    GstClockTime last_stamp;
    gint64 last_frame_us;  // monotonic time of the last new frame, for the warning
    bool warned;
    // Under the object lock: the frame index each software trigger selected, and the
    // triggers signalled before the acquisition started.
    std::deque<guint64>* soft_targets;
    guint64 soft_pending;
};

G_DEFINE_TYPE(GstKvvix716Src, gst_kvvix716_src, GST_TYPE_PUSH_SRC)

namespace {

// g_once_init_enter lets one thread register the enum while others wait, since a GType name can be
// registered just once. GLib keeps a pointer to the value table instead of copying it, so the
// table has to be static; its zero entry ends the list.
GType TriggerType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {GST_KVVIX716_TRIGGER_FREE_RUN,
             "Frames as the camera makes them: its own rate, or the board's timing generator "
             "for a camera type that needs a trigger",
             "free-run"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_0, "One frame per pulse of trigger input 0",
             "external-0"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_1, "One frame per pulse of trigger input 1",
             "external-1"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_2, "One frame per pulse of trigger input 2",
             "external-2"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_3, "One frame per pulse of trigger input 3",
             "external-3"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_4, "One frame per pulse of trigger input 4",
             "external-4"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_5, "One frame per pulse of trigger input 5",
             "external-5"},
            {GST_KVVIX716_TRIGGER_EXTERNAL_6, "One frame per pulse of trigger input 6",
             "external-6"},
            {GST_KVVIX716_TRIGGER_SOFTWARE,
             "One buffer per software-trigger signal: the first frame the board completes after it",
             "software"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstKvvix716Trigger", values));
    }
    return type;
}

// The library's last error as code and text.
struct KvError {
    int code;
    char text[256];
};
// Reads the error the library has stored, so a caller has to report a failure before it makes
// further library calls. LoadCamera, for one, posts first and cleans up its temporary file
// afterwards.
KvError LastError() {
    KvError e{};
    e.code = kv_GetErrorCodeEx(e.text, sizeof e.text);
    return e;
}

// Posts the library's failure of `call` as an element error carrying its code and text.
void PostKvError(GstKvvix716Src* self, const char* call) {
    const KvError e = LastError();
    // The code and text also travel as fields of the message's details structure, so an
    // application can react to the number without taking the message text apart.
    GST_ELEMENT_ERROR_WITH_DETAILS(
        self, RESOURCE, FAILED,
        ("%s failed on board %d (error %d): %s", call, self->board_number, e.code, e.text),
        ("%s: library error %d", call, e.code),
        ("kvvix716-error-code", G_TYPE_INT, e.code, "kvvix716-error-text", G_TYPE_STRING, e.text,
         nullptr));
}

// GST_ELEMENT_ERROR takes the error code as a token; this picks it at run time.
void PostOpenError(GstKvvix716Src* self) {
    // Code 1 becomes BUSY, -1 and -4 become NOT_FOUND and the rest OPEN_READ_WRITE, so an
    // application can tell a board held elsewhere from an absent one by the GError code alone.
    const KvError e = LastError();
    const int n = self->board_number;
    // The library's text for a held board is only its code.
    if (e.code == 1) {
        GST_ELEMENT_ERROR_WITH_DETAILS(self, RESOURCE, BUSY,
                                       ("board %d is open in another program", n),
                                       ("kv_OpenHW: library error %d: %s", e.code, e.text),
                                       ("kvvix716-error-code", G_TYPE_INT, e.code,
                                        "kvvix716-error-text", G_TYPE_STRING, e.text, nullptr));
    } else if (e.code == -1 || e.code == -4) {
        GST_ELEMENT_ERROR_WITH_DETAILS(self, RESOURCE, NOT_FOUND,
                                       ("no board %d (error %d): %s", n, e.code, e.text),
                                       ("kv_OpenHW: library error %d", e.code),
                                       ("kvvix716-error-code", G_TYPE_INT, e.code,
                                        "kvvix716-error-text", G_TYPE_STRING, e.text, nullptr));
    } else {
        GST_ELEMENT_ERROR_WITH_DETAILS(
            self, RESOURCE, OPEN_READ_WRITE,
            ("board %d cannot be opened (error %d): %s", n, e.code, e.text),
            ("kv_OpenHW: library error %d", e.code),
            ("kvvix716-error-code", G_TYPE_INT, e.code, "kvvix716-error-text", G_TYPE_STRING,
             e.text, nullptr));
    }
}

int Setting(GstKvvix716Src* self, uint8_t which) { return kv_GetSetting(self->handle, which, 0); }

// Selects `name` (or the board's first supported camera) with its whole frame as the
// window and loads that setting through a temporary context, since buffers need a loaded
// context.
bool LoadCamera(GstKvvix716Src* self, const char* name) {
    KV_CAM_FEATURES f{};
    if (name) {
        // Index -3 looks the features up by the name already in f.name, so the name has to be
        // there before the call. g_strlcpy cuts a name too long for the field and still terminates
        // it.
        g_strlcpy(f.name, name, sizeof f.name);
        if (kv_GetSupportedCamFeaturesEx(self->handle, -3, &f, sizeof f) < 0) {
            const std::string call =
                std::string("camera '") + name + "': kv_GetSupportedCamFeaturesEx";
            PostKvError(self, call.c_str());
            return false;
        }
    } else if (kv_GetSupportedCamFeaturesEx(self->handle, -1, &f, sizeof f) < 0) {
        PostKvError(self, "kv_GetSupportedCamFeaturesEx");
        return false;
    }
    // strnlen bounds the read in case the name fills the whole field and leaves no room for a
    // terminator.
    const std::string camera = name ? name : std::string(f.name, strnlen(f.name, sizeof f.name));
    if (kv_SelectCamera(self->handle, camera.c_str()) != 0) {
        PostKvError(self, "kv_SelectCamera");
        return false;
    }
    // A line camera (no lines per frame) keeps the window's number of lines.
    const int lines = f.linesPerFrame > 0 ? int(f.linesPerFrame) : Setting(self, KV_ACQSIZEY);
    // The order is camera, window, file: the temporary context is written from the settings made
    // so far, so a setting made after the write would not be in it.
    if (kv_SetAcqWindow(self->handle, 0, 0, int(f.sizeX), lines) != 0) {
        PostKvError(self, "kv_SetAcqWindow");
        return false;
    }
    gchar* path = nullptr;
    // Creating the file reserves a unique name. The descriptor is closed at once because the
    // library works with the path, and the file is unlinked below whether or not loading worked.
    const int fd = g_file_open_tmp("kvvix716src-XXXXXX.dat", &path, nullptr);
    if (fd < 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("no temporary file for the context"),
                          (nullptr));
        return false;
    }
    close(fd);
    bool ok = kv_WriteSetupFile(self->handle, path, 1) == 0;
    if (!ok) PostKvError(self, "kv_WriteSetupFile");
    if (ok && kv_InitContext(self->handle, path) != 0) {
        PostKvError(self, "kv_InitContext");
        ok = false;
    }
    g_unlink(path);
    g_free(path);
    return ok;
}

// The video format of the board's memory format; UNKNOWN for one GStreamer has no name for.
GstVideoFormat FormatOf(int memBits, int bits, bool rgbOrder) {
    // 12 significant bits in 16-bit memory give GRAY16_LE, and 24 bits in 32 give RGBx or BGRx. 30
    // bits in 32 match no line and end as UNKNOWN, which ReadBoardSetting turns into an element
    // error.
    if (memBits == 8 && bits <= 8) return GST_VIDEO_FORMAT_GRAY8;
    if (memBits == 16 && bits <= 16) return GST_VIDEO_FORMAT_GRAY16_LE;
    if (memBits == 24 && bits == 24) return rgbOrder ? GST_VIDEO_FORMAT_RGB : GST_VIDEO_FORMAT_BGR;
    if (memBits == 32 && bits == 24)
        return rgbOrder ? GST_VIDEO_FORMAT_RGBx : GST_VIDEO_FORMAT_BGRx;
    return GST_VIDEO_FORMAT_UNKNOWN;
}

int BytesPerPixel(GstVideoFormat f) {
    switch (f) {
        case GST_VIDEO_FORMAT_GRAY8:
            return 1;
        case GST_VIDEO_FORMAT_GRAY16_LE:
            return 2;
        case GST_VIDEO_FORMAT_RGB:
        case GST_VIDEO_FORMAT_BGR:
            return 3;
        default:
            // ReadBoardSetting has refused UNKNOWN before a ring is made, so of FormatOf's results
            // RGBx and BGRx are left for this case.
            return 4;
    }
}

// Reads the camera, window and timing the board has now.
bool ReadBoardSetting(GstKvvix716Src* self) {
    // The selected camera's name has to be in f.name before the look-up with -3, which searches by
    // it; the || keeps the two calls in that order.
    KV_CAM_FEATURES f{};
    if (kv_GetSelectedCamera(self->handle, f.name, sizeof f.name) != 0 ||
        kv_GetSupportedCamFeaturesEx(self->handle, -3, &f, sizeof f) < 0) {
        PostKvError(self, "kv_GetSupportedCamFeaturesEx");
        return false;
    }
    // At least 1, because RangeValue divides by these steps.
    self->align_x = std::max(1, int(f.alignX));
    self->align_y = std::max(1, int(f.alignY));
    self->org_x = Setting(self, KV_ACQORGX);
    self->org_y = Setting(self, KV_ACQORGY);
    self->win_w = Setting(self, KV_ACQSIZEX);
    self->win_h = Setting(self, KV_ACQSIZEY);
    // A line camera has no height of its own, so this makes max_h come out as the present window
    // height. For a sensor 1024 pixels wide with the window's origin at x 100, max_w is 924. The
    // std::max calls keep the present window allowed even where the camera data would give less.
    const int lines = f.linesPerFrame > 0 ? int(f.linesPerFrame) : self->win_h + self->org_y;
    self->max_w = std::max(self->win_w, int(f.sizeX) - self->org_x);
    self->max_h = std::max(self->win_h, lines - self->org_y);
    self->bits = Setting(self, KV_PIXELSIZE);
    const int memBits = Setting(self, KV_MEMPIXELSIZE);
    self->format = FormatOf(memBits, self->bits, Setting(self, KV_SWAPRGB) > 0);
    if (self->format == GST_VIDEO_FORMAT_UNKNOWN) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                          ("memory format of %d bits with %d significant bits has no video format",
                           memBits, self->bits),
                          (nullptr));
        return false;
    }
    const int frameMode = Setting(self, KV_FRAMETRIGGERMODE);
    // When this is set, frames come at no known rate: the caps say 0/1, the latency has no upper
    // limit and a silent camera gives no warning.
    self->triggered = self->software || frameMode == 2;
    const int cycle = kv_GetCycleTime(self->handle, 0, 0);
    // The library's microseconds become nanoseconds, so 20000 gives 20000000. Zero or a negative
    // result is stored as 0, the mark for an unknown cycle that the caps, stamps, durations and
    // latency test for.
    self->cycle_ns = cycle > 0 ? guint64(cycle) * 1000 : 0;
    GST_INFO_OBJECT(self,
                    "camera '%s', window %dx%d at %d,%d (steps %d,%d), %d of %d bits, "
                    "cycle %d us, frame trigger mode %d",
                    f.name, self->win_w, self->win_h, self->org_x, self->org_y, self->align_x,
                    self->align_y, self->bits, memBits, cycle, frameMode);
    return true;
}

bool ApplyTrigger(GstKvvix716Src* self) {
    if (!self->trigger_set) return true;
    const int t = self->trigger;
    // The range test and the subtraction below need the external values to be consecutive:
    // EXTERNAL_3 minus EXTERNAL_0 selects input 3.
    if (t >= GST_KVVIX716_TRIGGER_EXTERNAL_0 && t <= GST_KVVIX716_TRIGGER_EXTERNAL_6) {
        // The mode before the input, and both before the first buffer: the library leaves
        // the camera running free in the other orders.
        if (kv_SetTriggerModes(self->handle, 2, 1, 0) != 0) {
            PostKvError(self, "kv_SetTriggerModes");
            return false;
        }
        if (kv_SetExtTriggerInput(self->handle, 0, t - GST_KVVIX716_TRIGGER_EXTERNAL_0) != 0) {
            PostKvError(self, "kv_SetExtTriggerInput");
            return false;
        }
        return true;
    }
    // Free run and software trigger: the board runs on; the software trigger picks frames.
    if (kv_SetTriggerModes(self->handle, 1, 1, 0) != 0) {
        PostKvError(self, "kv_SetTriggerModes");
        return false;
    }
    return true;
}

// Undoes whatever Start, MakeRing and StartAcquisition got done. It may run with no board open or
// twice in a row, since a failed Start, Stop and Finalize call it. Holding kv_lock throughout
// keeps SoftwareTrigger from using the handle while it is being closed.
void CloseBoard(GstKvvix716Src* self) {
    std::lock_guard<std::mutex> guard(*self->kv_lock);
    if (self->handle >= 0) {
        // The acquisition stops and the events are unhooked before the board is closed. The
        // eventfd is closed after that, so the library does not signal a descriptor number that
        // may by then belong to something else.
        if (self->acquiring) kv_Acquire(self->handle, KV_ACQ_STOP);
        if (self->events >= 0) kv_ResetIrqEvents(self->handle, nullptr, 0, 0);
        kv_CloseHW(self->handle);  // frees the ring too
    }
    if (self->events >= 0) close(self->events);
    self->events = -1;
    self->handle = -1;
    self->acquiring = false;
    // The frames went with the board, so the pointer is dropped and not freed. Create and SetCaps
    // take a null ring to mean that none has been made yet.
    self->ring = nullptr;
    self->buffer_number = 0;
    g_free(self->stamps);
    self->stamps = nullptr;
}

// The properties are copied under the object lock, which is released before the board is touched,
// because posting an error takes that lock itself. A failure on the way ends in CloseBoard, which
// also closes a board that did open but could not be set up.
gboolean Start(GstBaseSrc* base) {
    auto* self = GST_KVVIX716_SRC(base);
    GST_OBJECT_LOCK(self);
    const int number = self->board_number;
    gchar* context = g_strdup(self->context_file);
    gchar* camera = g_strdup(self->camera);
    self->software = self->trigger_set && self->trigger == GST_KVVIX716_TRIGGER_SOFTWARE;
    self->frames_lost = 0;
    self->ring_count = int(self->ring_frames);
    const guint threads = self->copy_threads;
    GST_OBJECT_UNLOCK(self);
    // CloseBoard leaves the copier alone, so one made by a failed Start may still be here. On the
    // first run the pointer is null and the delete does nothing.
    delete self->copier;
    self->copier = new FrameCopier(threads);
    GST_DEBUG_OBJECT(self, "frames copied by %u threads", self->copier->Threads());
    g_atomic_int_set(&self->frame_counter, 0);
    self->offset_base = 0;
    self->expected = 0;
    self->discont = true;
    GST_OBJECT_LOCK(self);
    self->soft_targets->clear();
    self->soft_pending = 0;
    GST_OBJECT_UNLOCK(self);
    self->win_w = self->win_h = 0;

    bool ok = true;
    {
        std::lock_guard<std::mutex> guard(*self->kv_lock);
        if (context && *context && camera && *camera) {
            GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                              ("set either context-file or camera, not both"), (nullptr));
            ok = false;
        }
        if (ok) {
            self->handle = kv_OpenHW(number, 0);
            if (self->handle < 0) {
                PostOpenError(self);
                ok = false;
            }
        }
        if (ok && context && *context) {
            if (kv_InitContext(self->handle, context) != 0) {
                PostKvError(self, "kv_InitContext");
                ok = false;
            }
        } else if (ok) {
            ok = LoadCamera(self, camera && *camera ? camera : nullptr);
        }
        // The trigger comes first, because ReadBoardSetting reads back the frame trigger mode and
        // the cycle time. The && chain stops at the first failure, so a later step does not run on
        // a board that is half set up.
        ok = ok && ApplyTrigger(self) && ReadBoardSetting(self);
    }
    g_free(context);
    g_free(camera);
    if (!ok) {
        CloseBoard(self);
        return FALSE;
    }
    self->stamps = g_new0(GstClockTime, self->ring_count);
    return TRUE;
}

gboolean Stop(GstBaseSrc* base) {
    auto* self = GST_KVVIX716_SRC(base);
    CloseBoard(self);
    delete self->copier;
    self->copier = nullptr;
    return TRUE;
}

GstCaps* CapsOfSize(GstKvvix716Src* self, GValue* width, GValue* height) {
    GstCaps* caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(self->format), "depth",
        G_TYPE_INT, self->bits, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode",
        G_TYPE_STRING, "progressive", nullptr);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    // take_value moves the contents of the two GValues into the structure, so the caller must
    // neither unset nor reuse them afterwards.
    gst_structure_take_value(s, "width", width);
    gst_structure_take_value(s, "height", height);
    // A rate of 0/1 is GStreamer's way of saying that it varies. With a known cycle of 20000 µs
    // the fraction is 1000000/20000, which is 50 frames per second, and no rounding is needed.
    if (self->triggered || self->cycle_ns == 0)
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    else
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, 1000000,
                          int(self->cycle_ns / 1000), nullptr);  // the cycle time in µs
    return caps;
}

GValue IntValue(int v) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_INT);
    g_value_set_int(&value, v);
    return value;
}

// A window size in the board's steps, from one step up to `max`.
GValue RangeValue(int step, int max) {
    GValue value = G_VALUE_INIT;
    // Rounds max down to a whole number of steps: step 16 and max 1000 give 992. With max 20 the
    // top equals the step, and a plain int is returned, since a GStreamer range needs its end
    // above its start.
    const int top = std::max(step, max / step * step);
    if (top == step) return IntValue(step);
    g_value_init(&value, GST_TYPE_INT_RANGE);
    gst_value_set_int_range_step(&value, step, top, step);
    return value;
}

GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter) {
    auto* self = GST_KVVIX716_SRC(base);
    GstCaps* caps;
    if (self->handle < 0) {
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    } else {
        // The board's window first, then every window in its steps that the sensor holds.
        GValue w = IntValue(self->win_w), h = IntValue(self->win_h);
        caps = CapsOfSize(self, &w, &h);
        GValue rw = RangeValue(self->align_x, self->max_w);
        GValue rh = RangeValue(self->align_y, self->max_h);
        // The merge takes over both caps and keeps the first one's structure in front, so the
        // window the board already has stays the preferred choice in negotiation.
        caps = gst_caps_merge(caps, CapsOfSize(self, &rw, &rh));
    }
    if (filter) {
        // INTERSECT_FIRST keeps the filter's order, so the caller's preference goes before the
        // board's. The result is a new reference, which is why the unfiltered caps are released.
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// Keeps the first structure and draws its size to the window the board has now, then lets the
// parent settle the remaining fields. Left to the parent alone, a size range would end at its
// minimum, a window of a single step.
GstCaps* Fixate(GstBaseSrc* base, GstCaps* caps) {
    auto* self = GST_KVVIX716_SRC(base);
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(s, "width", self->win_w);
    gst_structure_fixate_field_nearest_int(s, "height", self->win_h);
    return GST_BASE_SRC_CLASS(gst_kvvix716_src_parent_class)->fixate(base, caps);
}

// Makes the ring for a `w` x `h` window; the board sets its window to the buffer's size.
bool MakeRing(GstKvvix716Src* self, int w, int h) {
    std::lock_guard<std::mutex> guard(*self->kv_lock);
    if (self->acquiring) {
        // The board must not be writing into the old ring when it is freed further down. Create
        // finds acquiring false and starts a new acquisition on the new ring.
        kv_Acquire(self->handle, KV_ACQ_STOP);
        if (self->events >= 0) kv_ResetIrqEvents(self->handle, nullptr, 0, 0);
        self->acquiring = false;
        // Frame indices begin at 0 again with the next acquisition. If offsets 0 to 119 were
        // delivered before the change, expected is 120, and the new frame 0 goes out with offset
        // 120.
        self->offset_base = self->expected;
    }
    const int old = self->buffer_number;
    int number = 0;
    // The first ring comes from kv_InitHW and later ones from kv_NewMemBuffer. A later ring is
    // made before the old one is freed, so a failure leaves self->ring pointing at frames that
    // still exist; the price is that both need memory for a moment.
    uint64_t* frames =
        old == 0 ? kv_InitHW(self->handle, nullptr, w, h, self->ring_count, 0, &number)
                 : kv_NewMemBuffer(self->handle, nullptr, w, h, self->ring_count, 0, &number);
    if (!frames) {
        PostKvError(self, old == 0 ? "kv_InitHW" : "kv_NewMemBuffer");
        return false;
    }
    if (old != 0) kv_FreeMemBuffer(self->handle, old);
    self->ring = frames;
    self->buffer_number = number;
    // The window is read back because the board may have settled on another size, while the caps
    // already promise w x h. A difference ends the negotiation instead of sending out frames with
    // misplaced lines.
    self->win_w = Setting(self, KV_ACQSIZEX);
    self->win_h = Setting(self, KV_ACQSIZEY);
    if (self->win_w != w || self->win_h != h) {
        GST_ELEMENT_ERROR(
            self, CORE, NEGOTIATION,
            ("the board took a window of %dx%d for %dx%d", self->win_w, self->win_h, w, h),
            (nullptr));
        return false;
    }
    // The library gives the pitch in pixels: 1024 at two bytes per pixel makes 2048 bytes. Without
    // a positive value the lines are taken to lie w pixels apart.
    const int pitch = Setting(self, KV_LINEPITCH);
    self->pitch_bytes = (pitch > 0 ? pitch : w) * BytesPerPixel(self->format);
    self->frame_bytes = gsize(self->pitch_bytes) * gsize(h);
    // Settings may have moved the timing (a new window, a new buffer).
    const int cycle = kv_GetCycleTime(self->handle, 0, 0);
    self->cycle_ns = cycle > 0 ? guint64(cycle) * 1000 : 0;
    return true;
}

gboolean SetCaps(GstBaseSrc* base, GstCaps* caps) {
    auto* self = GST_KVVIX716_SRC(base);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return FALSE;
    // The format follows from what the board has in memory and is not converted here, so caps with
    // another one are refused.
    if (GST_VIDEO_INFO_FORMAT(&info) != self->format) return FALSE;
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    // A ring that already fits is kept, so new caps of the same size do not interrupt a running
    // acquisition. The first call finds no ring and builds one even if the size matches.
    if (!self->ring || w != self->win_w || h != self->win_h) {
        GST_INFO_OBJECT(self, "acquisition window %dx%d", w, h);
        if (!MakeRing(self, w, h)) return FALSE;
    }
    self->info = info;
    return TRUE;
}

gboolean DecideAllocation(GstBaseSrc* base, GstQuery* query) {
    auto* self = GST_KVVIX716_SRC(base);
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    self->use_meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    // Without video meta downstream expects GStreamer's own line stride.
    const bool repack =
        !self->use_meta && self->pitch_bytes != GST_VIDEO_INFO_PLANE_STRIDE(&self->info, 0);
    // This size has to follow the same choice that CopyFrame makes, or the copy would run past the
    // buffer. GStreamer's stride for GRAY8 at width 1001 is 1004, so a board pitch of 1024 is
    // repacked unless downstream reads video meta.
    const guint size = repack ? guint(GST_VIDEO_INFO_SIZE(&self->info)) : guint(self->frame_bytes);
    guint min = 2;
    if (gst_query_get_n_allocation_pools(query) > 0) {
        GstBufferPool* theirs = nullptr;
        guint s = 0, mn = 0, mx = 0;
        gst_query_parse_nth_allocation_pool(query, 0, &theirs, &s, &mn, &mx);
        // Parsing the query hands out a reference to downstream's pool, which is given back at
        // once; just the pool's minimum count is used.
        if (theirs) gst_object_unref(theirs);
        min = std::max(min, mn);
    }
    // A pool of our own with no upper limit: downstream may hold buffers as long as it
    // likes, and a frame is never handed out twice.
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, 0);
    if (!gst_buffer_pool_set_config(pool, config)) {
        gst_object_unref(pool);
        return FALSE;
    }
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, 0);
    else
        gst_query_add_allocation_pool(query, pool, size, min, 0);
    // The query holds its own reference to the pool, so this one is no longer needed.
    gst_object_unref(pool);
    GST_INFO_OBJECT(self, "buffers of %u bytes, pitch %d, video meta %d, repack %d", size,
                    self->pitch_bytes, self->use_meta, repack);
    return TRUE;
}

// The clock's time since the element's base time, which is what buffer time stamps count in.
// Without a clock the result is NONE and the stamps stay unset. A clock still short of the base
// time gives 0, since the unsigned subtraction would wrap to a huge value.
GstClockTime RunningTimeNow(GstKvvix716Src* self) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (!clock) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    return now >= base ? now - base : 0;
}

// Reads the frame counter and stamps the frames that ended since the last read: the
// newest now, earlier ones a cycle apart before it.
bool ReadCounter(GstKvvix716Src* self) {
    int raw;
    {
        std::lock_guard<std::mutex> guard(*self->kv_lock);
        raw = kv_TestFrameCountEx(self->handle, 0);
    }
    if (raw < 0) {
        PostKvError(self, "kv_TestFrameCountEx");
        return false;
    }
    // The mask carries the difference over the wrap of the 31-bit counter: from 0x7ffffffe to 3
    // the subtraction gives 0x80000005, and masked it is 5 frames. This holds as long as fewer
    // than 2^31 frames end between two reads.
    const guint32 delta = (guint32(raw) - self->raw_last) & 0x7fffffffu;
    self->raw_last = guint32(raw);
    g_atomic_int_set(&self->frame_counter, raw);
    if (delta == 0) return true;
    const guint64 newest = self->written + delta - 1;
    const GstClockTime now = RunningTimeNow(self);
    // Stamps of frames already overwritten would be lost anyway, so at most one round of the ring
    // is written. With a ring of 8, written 0 and delta 12, the newest frame is 11 and the loop
    // starts at 4.
    const guint64 from =
        delta > guint32(self->ring_count) ? newest + 1 - self->ring_count : self->written;
    for (guint64 j = from; j <= newest; ++j) {
        GstClockTime t = now;
        if (GST_CLOCK_TIME_IS_VALID(now) && self->cycle_ns) {
            // With a 20 ms cycle and three new frames read at 100 ms, the stamps are 60, 80 and
            // 100 ms. A late earlier read can make the computed time fall before the previous
            // stamp, so it is raised to that one and time does not run backwards.
            const guint64 back = (newest - j) * self->cycle_ns;
            t = now > back ? now - back : 0;
            if (GST_CLOCK_TIME_IS_VALID(self->last_stamp) && t < self->last_stamp)
                t = self->last_stamp;
        }
        self->stamps[j % self->ring_count] = t;
        self->last_stamp = t;
    }
    self->written += delta;
    self->last_frame_us = g_get_monotonic_time();
    self->warned = false;
    return true;
}

bool StartAcquisition(GstKvvix716Src* self) {
    // The object lock is taken inside kv_lock, here and when errors are posted. Code that holds
    // the object lock must therefore not ask for kv_lock, or two threads could block each other.
    std::lock_guard<std::mutex> guard(*self->kv_lock);
    // The eventfd is made once and kept when the ring changes, but it is registered with the
    // library again at each start, because MakeRing resets the events.
    if (self->events < 0) self->events = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int mask = KV_IRQ_FRAME_END;
    if (self->events >= 0 && kv_SetIrqEvents(self->handle, &self->events, &mask, 1, 0) != 0) {
        // Without interrupt events the element polls the frame counter every millisecond.
        GST_INFO_OBJECT(self, "no frame-end events (error %d): polling", kv_GetErrorCode());
        close(self->events);
        self->events = -1;
    }
    if (kv_Acquire(self->handle, KV_ACQ_CONTINUOUS) != 0) {
        PostKvError(self, "kv_Acquire");
        return false;
    }
    const int raw = kv_TestFrameCountEx(self->handle, 0);
    // The count at the start is subtracted from later ones, so the counter need not begin at 0:
    // with a start of 10, a reading of 13 means that frames 0 to 2 are complete. A failed reading
    // counts as 0.
    self->raw_start = self->raw_last = raw > 0 ? guint32(raw) : 0;
    self->written = 0;
    self->next = 0;
    self->last_stamp = GST_CLOCK_TIME_NONE;
    self->last_frame_us = g_get_monotonic_time();
    self->warned = false;
    self->acquiring = true;
    // Software triggers that came before the acquisition take its first frames.
    GST_OBJECT_LOCK(self);
    // Three pending triggers become the targets 0, 1 and 2. Targets of an earlier acquisition are
    // dropped, since their indices mean nothing after the count starts again.
    self->soft_targets->clear();
    for (guint64 k = 0; k < self->soft_pending; ++k) self->soft_targets->push_back(k);
    self->soft_pending = 0;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "acquisition started, counter %d", raw);
    return true;
}

// Waits for a frame end or unlock(); false when flushing.
bool Wait(GstKvvix716Src* self) {
    pollfd p[2] = {{self->wake, POLLIN, 0}, {self->events, POLLIN, 0}};
    const int n = self->events >= 0 ? 2 : 1;
    // With events the time-out only bounds a missed signal; without them it is the poll.
    const int r = poll(p, nfds_t(n), self->events >= 0 ? 100 : 1);
    uint64_t signals;
    // A software trigger wakes the thread too; unlock() is seen by its flag below.
    if (r > 0 && (p[0].revents & POLLIN) && read(self->wake, &signals, sizeof signals) < 0) {
    }
    if (r > 0 && n == 2 && (p[1].revents & POLLIN)) {
        // One read fetches and clears the eventfd's whole count, so several frame ends may cause a
        // single wake-up. Create therefore goes by the frame counter and not by the number of
        // signals.
        if (read(self->events, &signals, sizeof signals) < 0 && errno != EAGAIN) {
            GST_DEBUG_OBJECT(self, "eventfd read: %s", g_strerror(errno));
        }
    }
    GST_OBJECT_LOCK(self);
    const bool flushing = self->flushing;
    GST_OBJECT_UNLOCK(self);
    return !flushing;
}

// Both ends are inclusive indices of the current acquisition and first must not exceed last: 3 to
// 10 makes 8 frames. The warning and the bus message add offset_base, so their numbers match
// buffer offsets. The object lock is released before posting, which takes it again.
void CountLost(GstKvvix716Src* self, guint64 first, guint64 last) {
    const guint64 count = last - first + 1;
    self->discont = true;
    GST_OBJECT_LOCK(self);
    self->frames_lost += count;
    GST_OBJECT_UNLOCK(self);
    GST_WARNING_OBJECT(
        self, "%" G_GUINT64_FORMAT " frames lost (%" G_GUINT64_FORMAT " to %" G_GUINT64_FORMAT ")",
        count, first + self->offset_base, last + self->offset_base);
    GstStructure* s = gst_structure_new("kvvix716-frames-lost", "count", G_TYPE_UINT64, count,
                                        "first", G_TYPE_UINT64, first + self->offset_base, "last",
                                        G_TYPE_UINT64, last + self->offset_base, nullptr);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// Copies frame `index` out of the ring into `buffer`.
void CopyFrame(GstKvvix716Src* self, guint64 index, GstBuffer* buffer) {
    // The ring holds frame addresses as 64-bit integers, hence the cast through uintptr_t. Frame
    // 19 in a ring of 8 lies in slot 3.
    const auto* frame =
        reinterpret_cast<const guint8*>(uintptr_t(self->ring[index % self->ring_count]));
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const gsize pitch = gsize(self->pitch_bytes);
    // With the same pitch on both sides the padding is copied along, which lets FrameCopier move a
    // chunk with one memcpy. Otherwise it takes just the pixels of each line and lays them out at
    // GStreamer's stride.
    if (self->use_meta || pitch == gsize(GST_VIDEO_INFO_PLANE_STRIDE(&self->info, 0))) {
        self->copier->Copy(map.data, pitch, frame, pitch, pitch, gsize(self->win_h));
    } else {
        self->copier->Copy(map.data, GST_VIDEO_INFO_PLANE_STRIDE(&self->info, 0), frame, pitch,
                           gsize(self->win_w) * BytesPerPixel(self->format),
                           gsize(self->win_h));
    }
    gst_buffer_unmap(buffer, &map);
}

// Delivers one frame per call. A pass of the loop hands out the target frame, gives up a frame
// that was overwritten, reads the counter or waits. The ring and the pool come from negotiation,
// so a call before that returns NOT_NEGOTIATED.
GstFlowReturn Create(GstPushSrc* push, GstBuffer** out) {
    auto* self = GST_KVVIX716_SRC(push);
    if (!self->ring) return GST_FLOW_NOT_NEGOTIATED;
    if (!self->acquiring && !StartAcquisition(self)) return GST_FLOW_ERROR;
    GstBufferPool* pool = gst_base_src_get_buffer_pool(GST_BASE_SRC(push));
    if (!pool) return GST_FLOW_NOT_NEGOTIATED;
    GstBuffer* buffer = nullptr;
    // The buffer is acquired before the wait and used again when a copy turns out spoiled. From
    // here on, leaving without a frame has to go through the unref at the end, which gives it back
    // to the pool.
    GstFlowReturn ret = gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr);
    gst_object_unref(pool);
    if (ret != GST_FLOW_OK) return ret;
    const guint64 ring = guint64(self->ring_count);
    // The counter read after the last copy may already show the next frame; every copy
    // is checked by a read after it anyway.
    bool fresh = false;
    for (;;) {
        guint64 target;
        bool have = true;
        if (self->software) {
            // The signal handler adds at the back and this thread removes from the front, so the
            // target read here is still the front when it is popped after the copy, although the
            // lock is released in between.
            GST_OBJECT_LOCK(self);
            have = !self->soft_targets->empty();
            target = have ? self->soft_targets->front() : 0;
            GST_OBJECT_UNLOCK(self);
        } else {
            target = self->next;
        }
        // When the known count does not reach the target, the counter is read and the loop goes
        // round once more with fresh set. That second pass may then go on to wait instead of
        // reading again without end, and it also sees a trigger queued meanwhile.
        if (!fresh && !(have && self->written > target)) {
            if (!ReadCounter(self)) {
                ret = GST_FLOW_ERROR;
                break;
            }
            fresh = true;
            continue;
        }
        fresh = false;
        if (have && self->written > target) {
            // With a ring of 8, target 3 and written 12, the slot of frame 3 has been used again
            // by frame 11. A difference of exactly 8 counts too, because the next frame the board
            // writes goes into that very slot.
            if (self->written - target >= ring) {
                // The board has gone round the ring over it: take the newest frame.
                const guint64 newest = self->written - 1;
                if (self->software) {
                    // A trigger selected this particular frame, so no newer one is put in its
                    // place: it is counted as lost and the next target in the queue gets its turn.
                    CountLost(self, target, target);
                    GST_OBJECT_LOCK(self);
                    self->soft_targets->pop_front();
                    GST_OBJECT_UNLOCK(self);
                    continue;
                }
                // Jumps to the newest frame, 11 in the example, for the most time before its slot
                // is reused. The skipped frames 3 to 10 are counted when that frame is delivered.
                self->next = newest;
                target = newest;
            }
            CopyFrame(self, target, buffer);
            if (!ReadCounter(self)) {
                ret = GST_FLOW_ERROR;
                break;
            }
            // The board may have started on the slot while it was copied.
            const bool overwritten = self->written - target >= ring;
            // The target is used up whether or not the copy held. In free run an overwritten frame
            // shows as a gap at the next delivery and is counted there, so below just the software
            // trigger counts its loss at once.
            if (self->software) {
                GST_OBJECT_LOCK(self);
                self->soft_targets->pop_front();
                GST_OBJECT_UNLOCK(self);
            } else {
                self->next = target + 1;
            }
            if (overwritten) {
                GST_DEBUG_OBJECT(self, "frame %" G_GUINT64_FORMAT " overwritten while copied",
                                 target);
                if (self->software) CountLost(self, target, target);
                continue;
            }
            const guint64 offset = target + self->offset_base;
            if (!self->software && offset != self->expected)
                CountLost(self, self->expected - self->offset_base, target - 1);
            // Set by Start for the first buffer and by CountLost after a gap. CountLost runs just
            // above, so the flag lands on the first buffer that follows the missing frames.
            if (self->discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            self->discont = false;
            self->expected = offset + 1;
            GST_BUFFER_OFFSET(buffer) = offset;
            GST_BUFFER_OFFSET_END(buffer) = offset + 1;
            // ReadCounter wrote this stamp when it saw the frame end. The overwrite test above
            // covers it as well: the stamp's slot is reused by the same later frame as the ring
            // slot.
            GST_BUFFER_PTS(buffer) = self->stamps[target % ring];
            GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DURATION(buffer) = self->cycle_ns ? self->cycle_ns : GST_CLOCK_TIME_NONE;
            if (self->use_meta) {
                // Tells downstream the board's line pitch. Without it the stride would be worked
                // out from the width, and padding would be read as pixels. The formats have one
                // plane, so one offset and one stride are filled in.
                gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
                gint strides[GST_VIDEO_MAX_PLANES] = {self->pitch_bytes};
                gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, self->format,
                                               guint(self->win_w), guint(self->win_h), 1, offsets,
                                               strides);
            }
            *out = buffer;
            return GST_FLOW_OK;
        }
        // Warns once per silence: ReadCounter clears the flag and restarts the time when a new
        // frame shows up.
        if (!self->triggered && !self->warned &&
            g_get_monotonic_time() - self->last_frame_us > kSilenceWarningUs) {
            self->warned = true;
            GST_ELEMENT_WARNING(self, RESOURCE, READ,
                                ("no frame from board %d for 5 s", self->board_number),
                                ("frame counter %d", g_atomic_int_get(&self->frame_counter)));
        }
        if (!Wait(self)) {
            ret = GST_FLOW_FLUSHING;
            break;
        }
    }
    gst_buffer_unref(buffer);
    return ret;
}

// Gets the streaming thread out of Wait. The flag is set before the write, so a thread woken by it
// finds the flag up. The flag stays up until UnlockStop, so a Create that has not reached Wait yet
// returns FLUSHING when it gets there.
gboolean Unlock(GstBaseSrc* base) {
    auto* self = GST_KVVIX716_SRC(base);
    GST_OBJECT_LOCK(self);
    self->flushing = true;
    GST_OBJECT_UNLOCK(self);
    const uint64_t one = 1;
    if (write(self->wake, &one, sizeof one) < 0)
        GST_DEBUG_OBJECT(self, "wake: %s", g_strerror(errno));
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* base) {
    auto* self = GST_KVVIX716_SRC(base);
    GST_OBJECT_LOCK(self);
    self->flushing = false;
    GST_OBJECT_UNLOCK(self);
    uint64_t n;
    // The descriptor is non-blocking, so read fails once the count is cleared and the loop ends.
    // This may also swallow a software trigger's wake-up, which loses no frame: the target stays
    // queued, and Create looks at the queue before it waits.
    while (read(self->wake, &n, sizeof n) > 0) {
    }
    return TRUE;
}

gboolean Query(GstBaseSrc* base, GstQuery* query) {
    auto* self = GST_KVVIX716_SRC(base);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        if (self->handle < 0) return FALSE;
        // One frame: it is in the ring before it can be copied out. Under a trigger no one
        // knows when the next frame comes.
        const GstClockTime min = self->cycle_ns;
        // A 20 ms cycle and a ring of 8 give 20 ms to 160 ms, the upper limit being the time the
        // board needs to go round the ring. With an unknown cycle the minimum is 0 and there is no
        // maximum.
        const GstClockTime max = self->triggered || !self->cycle_ns
                                     ? GST_CLOCK_TIME_NONE
                                     : self->cycle_ns * self->ring_count;
        gst_query_set_latency(query, TRUE, min, max);
        GST_DEBUG_OBJECT(self, "latency %" GST_TIME_FORMAT " .. %" GST_TIME_FORMAT,
                         GST_TIME_ARGS(min), GST_TIME_ARGS(max));
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_kvvix716_src_parent_class)->query(base, query);
}

// Handles the action signal in the thread that emits it. Nothing is sent to the board, which runs
// on; the handler works out which frame index the trigger means and queues it for Create. The two
// locks are taken one after the other and not nested.
gboolean SoftwareTrigger(GstKvvix716Src* self) {
    GST_OBJECT_LOCK(self);
    const bool software = self->trigger_set && self->trigger == GST_KVVIX716_TRIGGER_SOFTWARE;
    GST_OBJECT_UNLOCK(self);
    if (!software) {
        GST_WARNING_OBJECT(self, "software-trigger without trigger=software");
        return FALSE;
    }
    // The first frame the board completes after now.
    int raw = -1;
    bool acquiring;
    guint32 start = 0;
    {
        std::lock_guard<std::mutex> guard(*self->kv_lock);
        acquiring = self->acquiring;
        if (acquiring) raw = kv_TestFrameCountEx(self->handle, 0);
        start = self->raw_start;
    }
    GST_OBJECT_LOCK(self);
    if (!acquiring || raw < 0) {
        ++self->soft_pending;
    } else {
        // With a start of 10 and a reading of 12, frames 0 and 1 are complete, so the trigger
        // takes frame 2.
        const guint64 now = (guint32(raw) - start) & 0x7fffffffu;
        // A second signal before frame 2 ends would pick 2 again; one past the last queued target
        // makes it 3. Triggers thus get separate frames and the queue stays in rising order, which
        // Create relies on when it looks at the front alone.
        const guint64 after = self->soft_targets->empty() ? 0 : self->soft_targets->back() + 1;
        self->soft_targets->push_back(std::max(now, after));
    }
    GST_OBJECT_UNLOCK(self);
    const uint64_t one = 1;
    // The streaming thread may wait for the trigger; the frame still has to come.
    if (write(self->wake, &one, sizeof one) < 0) {
    }
    return TRUE;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = GST_KVVIX716_SRC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_BOARD:
            self->board_number = g_value_get_int(value);
            break;
        case PROP_CONTEXT_FILE:
            // The old string is freed and the new one copied, so the element owns what it stores;
            // a null value leaves the property unset.
            g_free(self->context_file);
            self->context_file = g_value_dup_string(value);
            break;
        case PROP_CAMERA:
            g_free(self->camera);
            self->camera = g_value_dup_string(value);
            break;
        case PROP_RING_FRAMES:
            self->ring_frames = g_value_get_uint(value);
            break;
        case PROP_COPY_THREADS:
            self->copy_threads = g_value_get_uint(value);
            break;
        case PROP_TRIGGER:
            self->trigger = GstKvvix716Trigger(g_value_get_enum(value));
            // Nothing sets this back, so choosing free-run explicitly differs from leaving the
            // property alone: ApplyTrigger then overrides the trigger modes of the context.
            self->trigger_set = TRUE;
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = GST_KVVIX716_SRC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_BOARD:
            g_value_set_int(value, self->board_number);
            break;
        case PROP_CONTEXT_FILE:
            g_value_set_string(value, self->context_file);
            break;
        case PROP_CAMERA:
            g_value_set_string(value, self->camera);
            break;
        case PROP_RING_FRAMES:
            g_value_set_uint(value, self->ring_frames);
            break;
        case PROP_COPY_THREADS:
            g_value_set_uint(value, self->copy_threads);
            break;
        case PROP_TRIGGER:
            g_value_set_enum(value, self->trigger);
            break;
        case PROP_FRAME_COUNTER:
            // The streaming thread stores this value without the object lock, so the read has to
            // be atomic even though the lock is held here.
            g_value_set_int(value, g_atomic_int_get(&self->frame_counter));
            break;
        case PROP_FRAMES_LOST:
            g_value_set_uint64(value, self->frames_lost);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

// CloseBoard locks kv_lock, so it has to run before the mutex is deleted. The parent's finalize
// comes last, because the fields must not be touched after it.
void Finalize(GObject* object) {
    auto* self = GST_KVVIX716_SRC(object);
    CloseBoard(self);
    if (self->wake >= 0) close(self->wake);
    g_free(self->context_file);
    g_free(self->camera);
    delete self->copier;
    delete self->soft_targets;
    delete self->kv_lock;
    G_OBJECT_CLASS(gst_kvvix716_src_parent_class)->finalize(object);
}

}  // namespace

static void gst_kvvix716_src_class_init(GstKvvix716SrcClass* klass) {
    GObjectClass* gobject = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);
    gobject->set_property = SetProperty;
    gobject->get_property = GetProperty;
    gobject->finalize = Finalize;

    // Start takes these values over on the way to PAUSED, so a change while frames are running
    // would not reach the board. MUTABLE_READY announces that limit to applications.
    const auto rw =
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    const auto ro = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        gobject, PROP_BOARD,
        g_param_spec_int("board", "Board", "Board number the board's hex switch sets", 0, 15,
                         kDefaultBoard, rw));
    g_object_class_install_property(
        gobject, PROP_CONTEXT_FILE,
        g_param_spec_string("context-file", "Context file",
                            "Context file (.dat) with camera and settings; unset: the camera "
                            "property, else the first camera the board supports, with the "
                            "camera's whole frame as the window",
                            nullptr, rw));
    g_object_class_install_property(
        gobject, PROP_CAMERA,
        g_param_spec_string("camera", "Camera",
                            "Camera type by its name in the camera database (kvgrab cameras "
                            "lists them), with its whole frame as the window",
                            nullptr, rw));
    g_object_class_install_property(
        gobject, PROP_RING_FRAMES,
        g_param_spec_uint("ring-frames", "Ring frames",
                          "Frames of the board's ring that continuous acquisition fills", 2, 1024,
                          kDefaultRing, rw));
    g_object_class_install_property(
        gobject, PROP_COPY_THREADS,
        g_param_spec_uint("copy-threads", "Copy threads",
                          "Threads that copy each frame out of the ring, the streaming thread "
                          "among them; 0: half the processors, at most 4",
                          0, 16, 0, rw));
    g_object_class_install_property(
        gobject, PROP_TRIGGER,
        g_param_spec_enum("trigger", "Trigger",
                          "What makes a frame; unset, the trigger modes of the context stand",
                          TriggerType(), GST_KVVIX716_TRIGGER_FREE_RUN, rw));
    g_object_class_install_property(
        gobject, PROP_FRAME_COUNTER,
        g_param_spec_int("frame-counter", "Frame counter",
                         "Frames the board has written since the acquisition started", 0, G_MAXINT,
                         0, ro));
    g_object_class_install_property(
        gobject, PROP_FRAMES_LOST,
        g_param_spec_uint64("frames-lost", "Frames lost",
                            "Frames the board wrote that could not be delivered: the ring went "
                            "round over them before or while they were copied",
                            0, G_MAXUINT64, 0, ro));

    // G_SIGNAL_ACTION lets an application emit the signal by name as a call on the element. The
    // handler's result goes back to it: FALSE means that the trigger property is not set to
    // software.
    g_signals[SIGNAL_SOFTWARE_TRIGGER] = g_signal_new_class_handler(
        "software-trigger", G_TYPE_FROM_CLASS(klass),
        GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK(SoftwareTrigger), nullptr,
        nullptr, nullptr, G_TYPE_BOOLEAN, 0);

    gst_element_class_set_static_metadata(
        element, "M4K2 frame grabber source", "Source/Video/Hardware",
        "Frames of a camera on an M4K2 Camera Link frame grabber board", "M4K2 grabber package");
    gst_element_class_add_static_pad_template(element, &g_src_template);

    base->start = Start;
    base->stop = Stop;
    base->get_caps = GetCaps;
    base->fixate = Fixate;
    base->set_caps = SetCaps;
    base->decide_allocation = DecideAllocation;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    base->query = Query;
    push->create = Create;

    gst_type_mark_as_plugin_api(TriggerType(), GstPluginAPIFlags(0));
    GST_DEBUG_CATEGORY_INIT(kvvix716_src_debug, "kvvix716src", 0, "M4K2 frame grabber source");
}

static void gst_kvvix716_src_init(GstKvvix716Src* self) {
    self->board_number = int(kDefaultBoard);
    self->context_file = nullptr;
    self->camera = nullptr;
    self->ring_frames = kDefaultRing;
    self->copy_threads = 0;
    self->copier = nullptr;
    self->trigger = GST_KVVIX716_TRIGGER_FREE_RUN;
    self->trigger_set = FALSE;
    self->frame_counter = 0;
    self->frames_lost = 0;
    self->kv_lock = new std::mutex;
    // A zeroed field would look like an open board or a usable descriptor, so both start at -1;
    // CloseBoard can then run on an element that was never started.
    self->handle = -1;
    self->events = -1;
    // Made here and kept until Finalize, so that Unlock and SoftwareTrigger have a descriptor to
    // write to whether or not the element is started. UnlockStop depends on it being non-blocking.
    self->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    self->flushing = false;
    self->ring = nullptr;
    self->buffer_number = 0;
    self->stamps = nullptr;
    self->soft_targets = new std::deque<guint64>;
    self->acquiring = false;
    // A live source delivers its frames in PLAYING and takes part in the latency query that Query
    // answers. The TIME format goes with the running times that Create puts on the buffers.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

gboolean gst_kvvix716_src_register(GstPlugin* plugin) {
    // Rank NONE keeps automatic element selection from picking this source, so a pipeline has to
    // name it.
    return gst_element_register(plugin, "kvvix716src", GST_RANK_NONE, GST_TYPE_KVVIX716_SRC);
}
