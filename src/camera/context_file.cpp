/*
 * Turns a settings block into archive text and back, one "key=value" at a time. ReadContext first
 * checks [General], then fills the block from its context and video sections and from one section
 * per channel. ReadScriptParameters fetches the script parameters in a separate step, although
 * WriteContext stores them together with the rest. Integers are read through NumberReader, which
 * refuses what does not fit, while floating-point values come straight from the archive. Reader
 * and writer share the section name functions and must agree on every key's spelling. Writing
 * changes only the archive's contents; saving is left to the caller.
 */
#include "camera/context_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/grabber_err.h"
#include "camera/kv_archive.h"
#include "camera/memory_format.h"
#include "camera/settings_block.h"

namespace {

// Section number 0 gives no suffix, so block 0 lives in "Context" and block 2 in "Context2".
std::string Suffix(const SettingsBlock& block) {
    return block.sectionNumber != 0 ? std::to_string(block.sectionNumber) : std::string();
}

// Formats into the caller's buffer and returns it, so the result holds only until the next call
// with that buffer. Taking the array by reference keeps its size known, which sizeof needs.
const char* Key(char (&buffer)[32], const char* format, int n) {
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

// The numbers of a context file, read as KvArchive::ReadInt reads them (decimal first; a
// 0 there is tried as hexadecimal; text without digits keeps the default), but refused
// with -16 when they do not fit their field instead of being wrapped into it.
class NumberReader {
public:
    // Keeps references only: the archive and the section string must outlive the reader. The
    // functions below therefore hold the section name in a local string.
    NumberReader(KvArchive& archive, const std::string& section)
        : archive_(archive), section_(section) {}

    int32_t Int(const char* key, int32_t def) {
        return static_cast<int32_t>(Read(key, def, INT32_MIN, INT32_MAX));
    }
    // Unsigned fields travel through the file as the "%d" of their 32-bit pattern, so
    // both that and the plain unsigned number are taken.
    uint32_t Unsigned(const char* key, uint32_t def) {
        // With INT32_MIN as the lower bound, "-1" passes and the cast turns it into 4294967295,
        // the same result as the text "4294967295".
        return static_cast<uint32_t>(Read(key, def, INT32_MIN, UINT32_MAX));
    }
    // A default goes through the same check as a stored value, so it has to lie within min..max
    // itself.
    int32_t Ranged(const char* key, int32_t def, int32_t min, int32_t max) {
        return static_cast<int32_t>(Read(key, def, min, max));
    }

private:
    // Works in 64 bits so that a value beyond the field is still seen as such, and narrows only in
    // the callers, after the range check. The default is handed to the archive as text and parsed
    // like a stored value.
    int64_t Read(const char* key, int64_t def, int64_t min, int64_t max) {
        char defText[32];
        std::snprintf(defText, sizeof defText, "%lld", static_cast<long long>(def));
        char text[259];
        archive_.ReadString(section_.c_str(), key, defText, text, sizeof text);
        int64_t value = def;
        bool fits = true;
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // be taken for this number's.
        errno = 0;
        const long long dec = std::strtoll(text, &end, 10);
        if (end != text) {
            fits = errno != ERANGE;
            value = dec;
        }
        // "0x1F" reads as decimal 0, because parsing stops at the x, and then as hexadecimal 31.
        // "10" stays decimal ten, since only a 0 gets here. With a default of 0, the text "abc"
        // also arrives here and gives 2748.
        if (fits && value == 0) {
            errno = 0;
            const unsigned long long hex = std::strtoull(text, &end, 16);
            if (end != text) {
                // Above INT64_MAX the cast would come out negative and could slip through the
                // range check.
                fits = errno != ERANGE && hex <= static_cast<unsigned long long>(INT64_MAX);
                value = static_cast<int64_t>(hex);
            }
        }
        if (!fits || value < min || value > max) {
            char message[80];
            // The precisions keep the message whole: 1 + 20 + 2 + 24 + 1 + 16 + 13 characters make
            // 77, plus the terminator, within the 80 bytes.
            std::snprintf(message, sizeof message, "[%.20s] %.24s=%.16s does not fit",
                          section_.c_str(), key, text);
            KV_RAISE_MSG(-16, message);
        }
        return value;
    }

    KvArchive& archive_;
    const std::string& section_;
};

// Buffer keys name buffers made by kv_InitHW: -1 for none, else a buffer number. The
// bound leaves room for the keys the board derives from them.
constexpr int32_t kMaxBufferKey = (1 << 30) - 1;

// Window and frame geometry, as far as the board's 16-bit input stage reaches; the
// settings derived from them (field heights doubled, widths times the camera's
// PixMultipl) then stay within 32 bits.
constexpr int32_t kMaxExtent = kMaxImageExtent;
constexpr int32_t kMaxFrames = 1 << 20;
constexpr int32_t kMaxPixelBits = 128;

}  // namespace

std::string ContextSection(const SettingsBlock& block) { return "Context" + Suffix(block); }

std::string VideoSection(const SettingsBlock& block) { return "VideoPara" + Suffix(block); }

// The channel counts from 0 but its section name from 1, and the underscore stays without a
// suffix: channel 0 is "Channel1_" in block 0 and "Channel1_2" in block 2.
std::string ChannelSection(const SettingsBlock& block, int channel) {
    return "Channel" + std::to_string(channel + 1) + "_" + Suffix(block);
}

// Leaves the script parameters alone; ReadScriptParameters gets them from the same context
// section. A missing key gives the default named in its call, so a sparse file is accepted as long
// as [General] is right.
void ReadContext(SettingsBlock& block, KvArchive& archive) {
    block.loaded = 1;

    char dll[32];
    const std::string general = "General";
    // The defaults -1 and "" match neither expected value, so an archive without these keys is
    // refused like one with wrong values.
    const int version = NumberReader(archive, general).Int("Version", -1);
    archive.ReadString("General", "Dll", "", dll, sizeof dll);
    if (version != 1 || std::strcmp(dll, "kvvix516") != 0)
        KV_RAISE_MSG(-18, "context file of another version");

    char key[32];
    const std::string ctx = ContextSection(block);
    NumberReader c(archive, ctx);
    const char* cs = ctx.c_str();
    block.CameraPort = c.Int("CameraPort", 0);
    block.SyncPort = c.Int("SyncPort", 0);
    // Indexed by input: a missing "MuxInput0" reads as 2, "MuxInput1" as 1, "MuxInput2" as 0 and
    // "MuxInput3" as 3.
    static const int kMuxDefaults[4] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i)
        block.MuxInput[i] = c.Int(Key(key, "MuxInput%d", i), kMuxDefaults[i]);
    block.SyncLevel = c.Int("SyncLevel", 125);
    for (int i = 0; i < 4; ++i)
        block.AdcRefBot[i] = archive.ReadDouble(cs, Key(key, "AdcRefBot%d", i), 0.0);
    for (int i = 0; i < 4; ++i)
        block.AdcRefTop[i] = archive.ReadDouble(cs, Key(key, "AdcRefTop%d", i), 0.7);
    block.StartX = c.Ranged("StartX", 0, 0, kMaxExtent);
    block.StartY = c.Ranged("StartY", 0, 0, kMaxExtent);
    block.SizeX = c.Ranged("SizeX", 640, 0, kMaxExtent);
    block.SizeY = c.Ranged("SizeY", 480, 0, kMaxExtent);
    block.SyncGenEnable = c.Int("SyncGenEnable", 0);
    block.SyncGenVideoNorm = c.Int("SyncGenVideoNorm", 0);
    block.SyncGenInterlace = c.Int("SyncGenInterlace", 0);
    block.SyncGenOutputs = c.Int("SyncGenOutputs", 0);
    block.ExternalTrigger = c.Int("ExternalTrigger", 0);
    for (int i = 0; i < 4; ++i)
        block.InvertExternalTrigger[i] = c.Int(Key(key, "InvertExternalTrigger%d", i), 0);
    block.PixelClock = c.Unsigned("PixelClock", 0);
    block.ExposureTime = c.Unsigned("ExposureTime", 0);
    block.CycleTime = c.Unsigned("CycleTime", 0);

    const std::string video = VideoSection(block);
    const char* v = video.c_str();
    block.Offset = archive.ReadDouble(v, "Offset", 0.0);
    block.Gain = archive.ReadDouble(v, "Gain", 1.0);
    // The key is spelled this way in WriteContext too. Changing it in one place only would make
    // saved values read back as the default 1.0.
    block.Saturation = archive.ReadDouble(v, "Satuartion", 1.0);
    block.Hue = archive.ReadDouble(v, "Hue", 0.0);
    block.GammaCorr = archive.ReadDouble(v, "GammaCorr", 1.0);

    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        const std::string section = ChannelSection(block, ch);
        NumberReader s(archive, section);
        ChannelRecord& record = block.channels[ch];
        MemoryFormat& f = record.format;
        // Read in the order the keys are written, so each costs one line.
        record.BufferId = s.Ranged("BufferId", -1, -1, kMaxBufferKey);
        record.MaxSize = s.Int("MaxSize", 0);
        f.SizeX = s.Ranged("SizeX", 640, 0, kMaxExtent);
        f.SizeY = s.Ranged("SizeY", 400, 0, kMaxExtent);
        // A pitch below SizeX counts as none, so only its top is bounded.
        f.StaticPitch = s.Ranged("StaticPitch", 640, INT32_MIN, kMaxExtent);
        f.FrameCount = s.Ranged("FrameCount", 1, 0, kMaxFrames);
        f.MemPixelSize = s.Ranged("MemPixelSize", 8, 0, kMaxPixelBits);
        // Files of the older boards without "PixelSize" kept it under this key.
        const int pixelSizeDefault = s.Int("SyncGenEnable", 8);
        // A "PixelSize" in the section wins; otherwise the value found under "SyncGenEnable" of
        // this channel section counts, and 8 if both are missing. WriteContext puts
        // "SyncGenEnable" into the context section only, so it does not disturb this fallback.
        f.PixelSize = s.Int("PixelSize", pixelSizeDefault);
        f.PackingMode = s.Int("PackingMode", 0);
        f.StartPos = s.Int("StartPos", 0);
        f.AcqFormat = s.Int("AcqFormat", 0);
        record.ZoomX = archive.ReadDouble(section.c_str(), "ZoomX", 1.0);
        record.ZoomY = archive.ReadDouble(section.c_str(), "ZoomY", 1.0);
    }
}

// Neither checks [General] nor marks the block as loaded; both belong to ReadContext.
void ReadScriptParameters(SettingsBlock& block, KvArchive& archive) {
    const std::string ctx = ContextSection(block);
    NumberReader c(archive, ctx);
    char key[32];
    for (int i = 0; i < SettingsBlock::kScriptParameters; ++i)
        block.ScrPara[i] = c.Int(Key(key, "ScrPara%d", i), 0);
}

void WriteContext(const SettingsBlock& block, KvArchive& archive) {
    // ReadContext checks [General] for every section number, so an archive with numbered blocks
    // also needs this header from block 0. "Dll" and "Version" must match what is compared there;
    // "SubVersion" is not looked at.
    if (block.sectionNumber == 0) {
        archive.WriteString("General", "Dll", "kvvix516");
        archive.WriteInt("General", "Version", 1);
        archive.WriteInt("General", "SubVersion", 0);
    }

    char key[32];
    const std::string ctx = ContextSection(block);
    const char* c = ctx.c_str();
    archive.WriteInt(c, "CameraPort", block.CameraPort);
    archive.WriteInt(c, "SyncPort", block.SyncPort);
    for (int i = 0; i < 4; ++i) archive.WriteInt(c, Key(key, "MuxInput%d", i), block.MuxInput[i]);
    archive.WriteInt(c, "SyncLevel", block.SyncLevel);
    for (int i = 0; i < 4; ++i)
        archive.WriteDouble(c, Key(key, "AdcRefBot%d", i), block.AdcRefBot[i]);
    for (int i = 0; i < 4; ++i)
        archive.WriteDouble(c, Key(key, "AdcRefTop%d", i), block.AdcRefTop[i]);
    archive.WriteInt(c, "StartX", block.StartX);
    archive.WriteInt(c, "StartY", block.StartY);
    archive.WriteInt(c, "SizeX", block.SizeX);
    archive.WriteInt(c, "SizeY", block.SizeY);
    for (int i = 0; i < SettingsBlock::kScriptParameters; ++i)
        archive.WriteInt(c, Key(key, "ScrPara%d", i), block.ScrPara[i]);
    archive.WriteInt(c, "SyncGenEnable", block.SyncGenEnable);
    archive.WriteInt(c, "SyncGenVideoNorm", block.SyncGenVideoNorm);
    archive.WriteInt(c, "SyncGenInterlace", block.SyncGenInterlace);
    archive.WriteInt(c, "SyncGenOutputs", block.SyncGenOutputs);
    archive.WriteInt(c, "ExternalTrigger", block.ExternalTrigger);
    for (int i = 0; i < 4; ++i) {
        // Left out while 0, but a value an earlier save put into the file is overwritten,
        // or the file would keep a trigger inversion the block no longer has.
        Key(key, "InvertExternalTrigger%d", i);
        // Only whether a value is there matters, so three characters are enough. A key with an
        // empty value counts as absent, since ReadString returns the copied length.
        char present[4];
        if (block.InvertExternalTrigger[i] != 0 ||
            archive.ReadString(c, key, "", present, sizeof present) > 0)
            archive.WriteInt(c, key, block.InvertExternalTrigger[i]);
    }
    // Stored as the signed form of the same 32 bits: 3000000000 is written as -1294967296, and
    // NumberReader::Unsigned turns it back.
    archive.WriteInt(c, "PixelClock", static_cast<int32_t>(block.PixelClock));
    archive.WriteInt(c, "ExposureTime", static_cast<int32_t>(block.ExposureTime));
    archive.WriteInt(c, "CycleTime", static_cast<int32_t>(block.CycleTime));

    const std::string video = VideoSection(block);
    const char* v = video.c_str();
    archive.WriteDouble(v, "Offset", block.Offset);
    archive.WriteDouble(v, "Gain", block.Gain);
    archive.WriteDouble(v, "Satuartion", block.Saturation);
    archive.WriteDouble(v, "Hue", block.Hue);
    archive.WriteDouble(v, "GammaCorr", block.GammaCorr);

    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        const std::string section = ChannelSection(block, ch);
        const char* s = section.c_str();
        const ChannelRecord& record = block.channels[ch];
        const MemoryFormat& f = record.format;
        // A number whose record holds no buffer is stored as -1, so the file does not name a
        // buffer that was not there when it was saved.
        archive.WriteInt(s, "BufferId", record.Buffer() ? record.BufferId : -1);
        // New keys are added at the end of their section, so the order of these calls becomes the
        // order in the file. Keep it in step with ReadContext, whose lookups are cheapest in file
        // order.
        archive.WriteInt(s, "MaxSize", record.MaxSize);
        archive.WriteInt(s, "SizeX", f.SizeX);
        archive.WriteInt(s, "SizeY", f.SizeY);
        archive.WriteInt(s, "StaticPitch", f.StaticPitch);
        archive.WriteInt(s, "FrameCount", f.FrameCount);
        archive.WriteInt(s, "MemPixelSize", f.MemPixelSize);
        archive.WriteInt(s, "PixelSize", f.PixelSize);
        archive.WriteInt(s, "PackingMode", f.PackingMode);
        archive.WriteInt(s, "StartPos", f.StartPos);
        archive.WriteInt(s, "AcqFormat", f.AcqFormat);
        archive.WriteDouble(s, "ZoomX", record.ZoomX);
        archive.WriteDouble(s, "ZoomY", record.ZoomY);
    }
}
