#include "camera/context_file.h"

#include <cstdio>
#include <cstring>

#include "api/grabber_err.h"
#include "camera/kv_archive.h"
#include "camera/settings_block.h"

namespace {

std::string Suffix(const SettingsBlock& block) {
    return block.sectionNumber != 0 ? std::to_string(block.sectionNumber) : std::string();
}

const char* Key(char (&buffer)[32], const char* format, int n) {
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

}  // namespace

std::string ContextSection(const SettingsBlock& block) { return "Context" + Suffix(block); }

std::string VideoSection(const SettingsBlock& block) { return "VideoPara" + Suffix(block); }

std::string ChannelSection(const SettingsBlock& block, int channel) {
    return "Channel" + std::to_string(channel + 1) + "_" + Suffix(block);
}

void ReadContext(SettingsBlock& block, KvArchive& archive) {
    block.loaded = 1;

    char dll[32];
    const int version = archive.ReadInt("General", "Version", -1);
    archive.ReadString("General", "Dll", "", dll, sizeof dll);
    if (version != 1 || std::strcmp(dll, "kvvix516") != 0)
        KV_RAISE_MSG(-18, "context file of another version");

    char key[32];
    const std::string ctx = ContextSection(block);
    const char* c = ctx.c_str();
    block.CameraPort = archive.ReadInt(c, "CameraPort", 0);
    block.SyncPort = archive.ReadInt(c, "SyncPort", 0);
    static const int kMuxDefaults[4] = {2, 1, 0, 3};
    for (int i = 0; i < 4; ++i)
        block.MuxInput[i] = archive.ReadInt(c, Key(key, "MuxInput%d", i), kMuxDefaults[i]);
    block.SyncLevel = archive.ReadInt(c, "SyncLevel", 125);
    for (int i = 0; i < 4; ++i)
        block.AdcRefBot[i] = archive.ReadDouble(c, Key(key, "AdcRefBot%d", i), 0.0);
    for (int i = 0; i < 4; ++i)
        block.AdcRefTop[i] = archive.ReadDouble(c, Key(key, "AdcRefTop%d", i), 0.7);
    block.StartX = archive.ReadInt(c, "StartX", 0);
    block.StartY = archive.ReadInt(c, "StartY", 0);
    block.SizeX = archive.ReadInt(c, "SizeX", 640);
    block.SizeY = archive.ReadInt(c, "SizeY", 480);
    block.SyncGenEnable = archive.ReadInt(c, "SyncGenEnable", 0);
    block.SyncGenVideoNorm = archive.ReadInt(c, "SyncGenVideoNorm", 0);
    block.SyncGenInterlace = archive.ReadInt(c, "SyncGenInterlace", 0);
    block.SyncGenOutputs = archive.ReadInt(c, "SyncGenOutputs", 0);
    block.ExternalTrigger = archive.ReadInt(c, "ExternalTrigger", 0);
    for (int i = 0; i < 4; ++i)
        block.InvertExternalTrigger[i] =
            archive.ReadInt(c, Key(key, "InvertExternalTrigger%d", i), 0);
    // Unsigned values travel through the file as their 32-bit pattern.
    block.PixelClock = static_cast<uint32_t>(archive.ReadInt(c, "PixelClock", 0));
    block.ExposureTime = static_cast<uint32_t>(archive.ReadInt(c, "ExposureTime", 0));
    block.CycleTime = static_cast<uint32_t>(archive.ReadInt(c, "CycleTime", 0));

    const std::string video = VideoSection(block);
    const char* v = video.c_str();
    block.Offset = archive.ReadDouble(v, "Offset", 0.0);
    block.Gain = archive.ReadDouble(v, "Gain", 1.0);
    block.Saturation = archive.ReadDouble(v, "Satuartion", 1.0);
    block.Hue = archive.ReadDouble(v, "Hue", 0.0);
    block.GammaCorr = archive.ReadDouble(v, "GammaCorr", 1.0);

    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        const std::string section = ChannelSection(block, ch);
        const char* s = section.c_str();
        ChannelRecord& record = block.channels[ch];
        MemoryFormat& f = record.format;
        // Read in the order the keys are written, so each costs one line.
        record.BufferId = archive.ReadInt(s, "BufferId", -1);
        record.MaxSize = archive.ReadInt(s, "MaxSize", 0);
        f.SizeX = archive.ReadInt(s, "SizeX", 640);
        f.SizeY = archive.ReadInt(s, "SizeY", 400);
        f.StaticPitch = archive.ReadInt(s, "StaticPitch", 640);
        f.FrameCount = archive.ReadInt(s, "FrameCount", 1);
        f.MemPixelSize = archive.ReadInt(s, "MemPixelSize", 8);
        // Files of the older boards without "PixelSize" kept it under this key.
        const int pixelSizeDefault = archive.ReadInt(s, "SyncGenEnable", 8);
        f.PixelSize = archive.ReadInt(s, "PixelSize", pixelSizeDefault);
        f.PackingMode = archive.ReadInt(s, "PackingMode", 0);
        f.StartPos = archive.ReadInt(s, "StartPos", 0);
        f.AcqFormat = archive.ReadInt(s, "AcqFormat", 0);
        record.ZoomX = archive.ReadDouble(s, "ZoomX", 1.0);
        record.ZoomY = archive.ReadDouble(s, "ZoomY", 1.0);
    }
}

void ReadScriptParameters(SettingsBlock& block, KvArchive& archive) {
    const std::string ctx = ContextSection(block);
    char key[32];
    for (int i = 0; i < SettingsBlock::kScriptParameters; ++i)
        block.ScrPara[i] = archive.ReadInt(ctx.c_str(), Key(key, "ScrPara%d", i), 0);
}

void WriteContext(const SettingsBlock& block, KvArchive& archive) {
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
        char present[4];
        if (block.InvertExternalTrigger[i] != 0 ||
            archive.ReadString(c, key, "", present, sizeof present) > 0)
            archive.WriteInt(c, key, block.InvertExternalTrigger[i]);
    }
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
        archive.WriteInt(s, "BufferId", record.Buffer() ? record.BufferId : -1);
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
