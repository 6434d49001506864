// Context files: read a fuzzed context into a settings block; what was read, written into
// a new context and read again, must give the same numbers.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/grabber_err.h"
#include "camera/context_file.h"
#include "camera/kv_archive.h"
#include "camera/memory_format.h"
#include "camera/settings_block.h"

namespace {

// Only the fields listed here are compared, so a setting added to the context needs a term here,
// or its loss between writing and reading goes unnoticed.
bool SameNumbers(const SettingsBlock& a, const SettingsBlock& b) {
    bool same = a.CameraPort == b.CameraPort && a.SyncPort == b.SyncPort &&
                a.SyncLevel == b.SyncLevel && a.StartX == b.StartX && a.StartY == b.StartY &&
                a.SizeX == b.SizeX && a.SizeY == b.SizeY &&
                a.ExternalTrigger == b.ExternalTrigger && a.PixelClock == b.PixelClock &&
                a.ExposureTime == b.ExposureTime && a.CycleTime == b.CycleTime &&
                a.SyncGenEnable == b.SyncGenEnable;
    for (int i = 0; i < 4; ++i)
        same = same && a.MuxInput[i] == b.MuxInput[i] &&
               a.InvertExternalTrigger[i] == b.InvertExternalTrigger[i];
    for (int i = 0; i < SettingsBlock::kScriptParameters; ++i)
        same = same && a.ScrPara[i] == b.ScrPara[i];
    // Channels are matched by position: channel 1 of one block is compared with channel 1 of the
    // other, so swapped channels count as a difference.
    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        const ChannelRecord& x = a.channels[ch];
        const ChannelRecord& y = b.channels[ch];
        same = same && x.MaxSize == y.MaxSize && x.format.SizeX == y.format.SizeX &&
               x.format.SizeY == y.format.SizeY && x.format.StaticPitch == y.format.StaticPitch &&
               x.format.FrameCount == y.format.FrameCount &&
               x.format.MemPixelSize == y.format.MemPixelSize &&
               x.format.PixelSize == y.format.PixelSize &&
               x.format.PackingMode == y.format.PackingMode &&
               x.format.StartPos == y.format.StartPos && x.format.AcqFormat == y.format.AcqFormat;
    }
    return same;
}

}  // namespace

// Input that is refused with an expected error ends the run quietly with 0; a broken expectation
// aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SettingsBlock block;
    try {
        auto archive = KvArchive::FromMemory(data, size, "fuzz.dat");
        ReadContext(block, *archive);
        ReadScriptParameters(block, *archive);
    } catch (const GrabberErr& e) {
        // Only the codes -16, -18 and 1 to 4 are accepted as a refusal; -17 or 5, for example,
        // aborts.
        if (e.code != -16 && e.code != -18 && (e.code < 1 || e.code > 4)) std::abort();
        return 0;
    }
    // What a context gives stays within the board's reach, so nothing derived wraps.
    for (const int32_t v : {block.StartX, block.StartY, block.SizeX, block.SizeY})
        if (v < 0 || v > kMaxImageExtent) std::abort();
    // Sizes may be 0 up to and including kMaxImageExtent; StaticPitch is held to the upper bound
    // only.
    for (const ChannelRecord& r : block.channels)
        if (r.format.SizeX < 0 || r.format.SizeX > kMaxImageExtent || r.format.SizeY < 0 ||
            r.format.SizeY > kMaxImageExtent || r.format.StaticPitch > kMaxImageExtent)
            std::abort();
    // A fresh block, so that a number the writer left out shows up as a difference instead of
    // surviving from the first read.
    SettingsBlock again;
    try {
        // The new archive starts without any of the fuzzed text, so what is read back comes from
        // WriteContext alone. That includes the script parameters, which have a reader of their
        // own but no separate write call.
        auto out = KvArchive::FromText("; Context File");
        WriteContext(block, *out);
        ReadContext(again, *out);
        ReadScriptParameters(again, *out);
    } catch (const GrabberErr&) {
        std::abort();  // what we wrote ourselves must read back
    }
    // Numbers are compared, not texts, because the fuzzed input may spell or order the same
    // settings differently from what WriteContext stores.
    if (!SameNumbers(block, again)) std::abort();
    return 0;
}
