/*
 * Holds the acquisition settings of one board and carries them to the hardware as a transaction.
 * Callers change requested_ and selected_, then ApplySettings loads the camera if needed and
 * programs timing and buffer formats. On success the pair is copied to applied_ and current_; on a
 * refusal it is restored from them. A context file only fills the requested side, so it reaches
 * the hardware at the next apply. The remaining methods read settings back in the caller's units
 * or look up cameras in the database.
 */
#include "camera/board_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/grabber_err.h"
#include "camera/context_file.h"
#include "camera/kv_archive.h"
#include "platform/settings.h"

namespace {

bool FileExists(const char* path) {
    struct stat st;
    // Any error other than ENOENT counts as existing, for example a directory without access
    // rights, so that WriteSetupFile does not replace a file it merely cannot see.
    return stat(path, &st) == 0 || errno != ENOENT;
}

}  // namespace

BoardSettings::BoardSettings(std::unique_ptr<CameraArchive> database, SettingsHardware* hardware,
                             uint32_t vendorId)
    : database_(std::move(database)), hardware_(hardware), vendorId_(vendorId) {
    MemoryFormat& f = requested_.channels[0].format;
    f.MemPixelSize = 8;
    f.PixelSize = 8;
    f.PackingMode = 0x40000808;
    f.AcqFormat = 0;
    requested_.SizeY = 480;
    requested_.SyncPort = 4;
    // Two values share this field: the second byte is read back as setting 64 and the low byte as
    // setting 65, both 1 here.
    requested_.ExternalTrigger = (1 << 8) | 1;
    // Gives the rollback in ApplySettings a usable block even before the first successful apply.
    applied_ = requested_;
}

BoardSettings::~BoardSettings() = default;

int BoardSettings::SelectCamera(const char* name) {
    const bool wasSelected = cameraSelected_;
    // Set before the call because ApplySettings refuses to run without a camera or a loaded
    // context; put back if the selection fails.
    cameraSelected_ = true;
    // Only the name is set here. It differs from current_.name when the camera changes, which
    // makes ApplySettings call ChangeCamera to fetch the rest of the record.
    selected_.name = std::string(name ? name : "").substr(0, CameraRecord::kNameSize - 1);
    requested_.SizeX = requested_.channels[0].format.SizeX;
    requested_.SizeY = requested_.channels[0].format.SizeY;
    try {
        return ApplySettings();
    } catch (...) {
        cameraSelected_ = wasSelected;
        throw;
    }
}

int BoardSettings::GetSelectedCamera(char* name, int size) const {
    if (!name || size < 1) KV_RAISE(-24);
    const std::string& n = selected_.name;
    const size_t copied = std::min(n.size(), static_cast<size_t>(size - 1));
    std::memcpy(name, n.data(), copied);
    name[copied] = '\0';
    // A short buffer still gets a terminated, cut name before the error: with size 5, "Test1"
    // leaves "Test" and raises -24, while size 6 succeeds.
    if (n.size() >= static_cast<size_t>(size)) KV_RAISE(-24);
    return 0;
}

// Looks up the selected name and moves the full record into use. Lookup, firmware and divisor
// checks all run on a local copy first, so a camera that fails them never reaches the hardware.
void BoardSettings::ChangeCamera() {
    CameraRecord camera;
    if (database_->FindByName(selected_.name.c_str(), camera) != 0)
        KV_RAISE_MSG(-48, "camera not in the camera database");
    const std::string loaded = hardware_->LoadedFirmware();
    // Both sides are cut to kFirmwareSize characters, so a difference beyond that length does not
    // count.
    if (camera.firmware.compare(0, CameraRecord::kFirmwareSize,
                                loaded.substr(0, CameraRecord::kFirmwareSize)) != 0)
        KV_RAISE_MSG(-48, "camera needs another firmware");
    CheckCameraDivisors(camera);
    selected_ = camera;

    hardware_->LoadCamera(selected_);
    // A context file brings the packing mode and script parameters of its camera (and the
    // application may have changed them since); any other camera starts from its
    // database values.
    const bool fromContext = requested_.loaded && selected_.name == contextCamera_;
    MemoryFormat& channel0 = requested_.channels[0].format;
    if (!fromContext || !IsFormatCode(channel0.PackingMode))
        ApplyFormatCode(channel0, CameraFormatCode(selected_.PixelSize));
    requested_.unnamed[0] = 0;
    if (!fromContext)
        for (int i = 0; i < CameraRecord::kScriptParameterCount; ++i)
            requested_.ScrPara[i] = selected_.UserVar[i];
    // The database clock is multiplied by a million and its fraction dropped: 40.5 becomes
    // 40500000. Going through 64 bits keeps a large value from being an undefined conversion to 32
    // bits.
    requested_.PixelClock = static_cast<uint32_t>(static_cast<int64_t>(selected_.PixelClock * 1e6));
    hardware_->SetPixelClock();
    cameraSelected_ = true;
}

void BoardSettings::ApplyBlock() {
    hardware_->ApplyTiming();
    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        ChannelRecord& record = requested_.channels[ch];
        // A channel without a buffer is skipped; its format stays in the block for a later apply.
        if (record.Buffer()) hardware_->SetBufferFormat(record.Buffer(), record.format);
    }
}

// The one way from requested to applied state; SelectCamera, SetAcqWindow and SetScriptPara all
// end here.
int BoardSettings::ApplySettings() {
    // Raised before the try block, so the requested values are kept rather than rolled back.
    if (!cameraSelected_ && !requested_.loaded) KV_RAISE_MSG(-48, "no camera selected");
    try {
        // A change of window or script parameters alone leaves the name equal and skips the camera
        // reload. A freshly read context forces it even for the same camera.
        if (selected_.name != current_.name || requested_.loaded) ChangeCamera();
        ApplyBlock();
    } catch (const GrabberErr&) {
        // Back to what the hardware was set to, camera included, so that one refused
        // change does not make every later one fail as well.
        requested_ = applied_;
        selected_ = current_;
        try {
            ApplyBlock();
        } catch (...) {
            // If the old settings are refused too, code 0 replaces the original error, telling the
            // caller that the restore failed.
            KV_RAISE(0);
        }
        throw;
    }
    // Cleared before the copy, so that the context counts once and a later rollback does not bring
    // the flag back.
    requested_.loaded = 0;
    applied_ = requested_;
    current_ = selected_;
    return 0;
}

int BoardSettings::InitContext(const char* path) {
    if (!path || !*path) return 0;
    std::unique_ptr<KvArchive> archive;
    try {
        archive = std::make_unique<KvArchive>(path, KvArchive::InMemory, 0, -1, nullptr, 0);
    } catch (const std::bad_alloc&) {
        KV_RAISE(-15);
    }
    if (!archive->IsOpen()) KV_RAISE(-15);

    // Everything is read into local copies and stored only at the end, so a bad file or unknown
    // camera leaves the current request as it was.
    SettingsBlock block = requested_;
    CameraRecord camera;
    try {
        ReadContext(block, *archive);
        char name[32];
        archive->ReadString("Camera", "CameraName", "Test1", name, sizeof name);
        camera.name = name;
    } catch (const GrabberErr& e) {
        if (e.code == -16) throw;  // a value that does not fit, named in the message
        KV_RAISE_MSG(-16, "error reading setup file");
    }
    if (database_->FindByName(camera.name.c_str(), camera) != 0)
        KV_RAISE_MSG(-48, "camera of the context not in the camera database");
    try {
        ReadScriptParameters(block, *archive);
    } catch (const GrabberErr& e) {
        if (e.code == -16) throw;
        KV_RAISE_MSG(-16, "error reading setup file");
    }
    requested_ = block;
    selected_ = camera;
    contextCamera_ = camera.name;
    return 0;
}

// Writes the requested settings, which may include a context read but not yet applied. A null or
// empty path does nothing and gives 0.
int BoardSettings::WriteSetupFile(const char* path, int createIfMissing) {
    if (!path || !*path) return 0;
    const int traceLevel = ReadSetting(vendorId_, "Trace", "Level", -1);
    std::unique_ptr<KvArchive> archive;
    bool created = false;
    try {
        archive = std::make_unique<KvArchive>(path, KvArchive::InMemory, 0, traceLevel, nullptr, 0);
    } catch (const GrabberErr& e) {
        // Only a file that is not there is made anew; one that exists but cannot be read
        // stays untouched.
        if (e.code != 2 || createIfMissing == 0 || FileExists(path)) KV_RAISE(-15);
        created = true;
    } catch (const std::bad_alloc&) {
        KV_RAISE(-15);
    }
    if (created) {
        static const char kNewContext[] = "; Context File\r\n";
        try {
            // The size leaves out the literal's terminating zero, which would otherwise become
            // part of the file text.
            archive = KvArchive::FromMemory(kNewContext, sizeof kNewContext - 1, path,
                                            KvArchive::InMemory, traceLevel);
        } catch (...) {
            KV_RAISE(-15);
        }
    }
    if (!archive || !archive->IsOpen()) KV_RAISE(-15);

    try {
        WriteContext(requested_, *archive);
        archive->WriteString("Camera", "CameraName", selected_.name.c_str());
        const bool compressed = ReadSetting(vendorId_, "ContextFile", "WriteCompressed", 1) != 0;
        archive->Save(
            path, compressed ? KvArchive::InMemory | KvArchive::Compressed : KvArchive::InMemory);
    } catch (const GrabberErr& e) {
        // A new file that cannot be made is the same failure as a missing one.
        if (created && e.code == 2) KV_RAISE(-15);
        KV_RAISE_MSG(-16, "error writing setup file");
    } catch (const std::bad_alloc&) {
        KV_RAISE_MSG(-16, "error writing setup file");
    }
    return 0;
}

int BoardSettings::GetSetting(uint8_t setting, int channel) const {
    const SettingsBlock& b = requested_;
    // The channel is checked only when a setting uses it, so setting 1 works with any channel
    // number, while setting 25 raises -40 outside 0 to 3.
    auto channelRecord = [&]() -> const ChannelRecord& {
        if (channel < 0 || channel > 3) KV_RAISE(-40);
        return b.channels[channel];
    };
    // 64 bits: a doubled field height or a width times PixMultipl must not wrap.
    int64_t value;
    switch (setting) {
        case 1:
            value = b.SizeX;
            break;
        case 2:
            value = b.SizeY;
            // Field formats store the height of one field, as SetAcqWindow halves it; a stored 240
            // is reported as 480.
            if (IsFieldFormat(channelRecord().format.AcqFormat)) value *= 2;
            break;
        case 3:
            value = b.StartX;
            break;
        case 4:
            value = b.StartY;
            if (IsFieldFormat(channelRecord().format.AcqFormat)) value *= 2;
            break;
        case 5:
            value = selected_.LineLength;
            break;
        case 6:
            // A camera without a positive line count is reported as 4096 lines.
            value = selected_.LinesPerFrame > 0 ? selected_.LinesPerFrame : 4096;
            break;
        case 7:
            value = b.CameraPort;
            break;
        case 21:
            value = hardware_->AcquisitionState();
            break;
        case 24:
            value = b.ExternalTrigger;
            break;
        case 25:
            value = channelRecord().format.AcqFormat;
            break;
        case 27:
            value = channelRecord().format.PixelSize;
            break;
        case 28:
            value = 32;
            break;
        case 29:
            value = channelRecord().format.FrameCount;
            break;
        case 30:
            value = channelRecord().format.LinePitch();
            break;
        case 37:
            value = b.SyncPort;
            break;
        case 42:
            value = b.SyncGenEnable;
            break;
        case 43:
            value = b.SyncGenVideoNorm;
            break;
        case 44:
            value = b.SyncGenInterlace;
            break;
        case 45:
            value = b.SyncGenOutputs;
            break;
        case 48:
            value = channelRecord().format.MemPixelSize;
            break;
        case 49:
            value = channelRecord().format.PackingMode;
            break;
        case 52: {
            const ChannelRecord& r = channelRecord();
            // The size is reported only while a buffer is attached, and is 0 otherwise.
            value = r.Buffer() ? r.MaxSize : 0;
            break;
        }
        case 64:
            value = (b.ExternalTrigger >> 8) & 0xFF;
            break;
        case 65:
            value = b.ExternalTrigger & 0xFF;
            break;
        case 66:
            value = selected_.fSwapRGB ? 1 : 0;
            break;
        default:
            // An unknown setting returns here, before the scaling and range check.
            return -1;
    }
    // Window values count camera pixels, channel values memory pixels. A multiplier
    // below 1 (never a valid camera) leaves the value as it is.
    const int p = selected_.PixMultipl;
    if (value > 0 && p >= 1) {
        // With PixMultipl 3, a stored width of 640 is reported as 1920, and a pixel size of 24 as
        // 8.
        if (setting == 1 || setting == 3 || setting == 5) value *= p;
        if (setting == 27 || setting == 30 || setting == 48) value /= p;
    }
    if (value < INT32_MIN || value > INT32_MAX) KV_RAISE_MSG(-24, "setting does not fit 32 bits");
    return static_cast<int>(value);
}

void BoardSettings::AlignWindowOrigin(int* x, int* y, bool atLeastOneStep) const {
    int stepX = 4;
    int stepY = 2;
    if (cameraSelected_) {
        stepX = selected_.AlignX;
        stepY = selected_.AlignY;
    }
    // A step below 1 in a database would divide by zero; it means "any position".
    stepX = std::max(stepX, 1);
    stepY = std::max(stepY, 1);
    auto align = [atLeastOneStep](int v, int step) {
        if (v == 0) return 0;
        // Integer division rounds down to a multiple of the step: with step 4, 7 becomes 4, and 3
        // becomes 0, or 4 when at least one step is asked for. An origin of exactly 0 stays 0
        // either way.
        const int a = v / step * step;
        return a == 0 && atLeastOneStep ? step : a;
    };
    *x = align(*x, stepX);
    *y = align(*y, stepY);
}

// Takes the window in the caller's units and stores it in the units GetSetting converts back from:
// x and width are divided by PixMultipl, and field formats halve y and height.
int BoardSettings::SetAcqWindow(int x, int y, int width, int height) {
    const int p = selected_.PixMultipl;
    if (p < 1) KV_RAISE_MSG(-24, "camera PixMultipl must be 1 or more");
    const int xs = x / p;
    // A width smaller than the multiplier would divide to 0, so at least one pixel is kept.
    int w = std::max(width / p, 1);
    int h = std::max(height, 1);
    AlignWindowSize(&w, &h);
    AlignWindowSize(&w, &h);
    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        // The channel formats keep the full height h even for field formats; only the block's own
        // StartY and SizeY are halved below.
        requested_.channels[ch].format.SizeX = w;
        requested_.channels[ch].format.SizeY = h;
    }
    requested_.StartX = xs;
    if (IsFieldFormat(requested_.channels[0].format.AcqFormat)) {
        requested_.StartY = y / 2;
        requested_.SizeY = h / 2;
    } else {
        requested_.StartY = y;
        requested_.SizeY = h;
    }
    requested_.SizeX = w;
    return ApplySettings();
}

int BoardSettings::SetScriptPara(const int32_t* values, int count) {
    if (count > SettingsBlock::kScriptParameters) KV_RAISE(-24);
    if (count > 0 && !values) KV_RAISE(-24);
    for (int i = 0; i < count; ++i) {
        // Parameters 3 to 5 have no limits in the database.
        if (i < CameraRecord::kScriptParameterCount &&
            (values[i] < selected_.UserMin[i] || values[i] > selected_.UserMax[i]))
            KV_RAISE_MSG(-24, "script parameter outside the camera's limits");
    }
    // Copied in a second pass, after every value was checked, so one bad value leaves all the
    // parameters unchanged.
    for (int i = 0; i < count; ++i) requested_.ScrPara[i] = values[i];
    ApplySettings();
    return count;
}

int BoardSettings::GetScriptPara(void* entries, int entrySize, int count) const {
    if (count < 1 || count > SettingsBlock::kScriptParameters || entrySize < 1 || !entries)
        KV_RAISE(-24);
    // Entries shorter than the full 44 bytes lie back to back, so a caller's array of
    // count entries of entrySize bytes is never written beyond its end.
    const int n = std::min(entrySize, static_cast<int>(sizeof(KV_SCRIPT_PARA)));
    auto* out = static_cast<unsigned char*>(entries);
    for (int i = 0; i < count; ++i) {
        KV_SCRIPT_PARA entry{};
        entry.value = requested_.ScrPara[i];
        if (i < CameraRecord::kScriptParameterCount) {
            entry.minimum = selected_.UserMin[i];
            entry.maximum = selected_.UserMax[i];
            // The entry starts zeroed and the last byte is never copied to, so a long description
            // stays terminated.
            std::strncpy(entry.description, selected_.UserDesc[i].c_str(),
                         sizeof entry.description - 1);
        }
        std::memcpy(out + static_cast<size_t>(n) * i, &entry, n);
    }
    return n * count;
}

// Gives 1 when the camera matches the loaded firmware, leaves three special modes at -1, and has a
// lowest clock of at most 66.0. A camera whose range merely begins below that limit therefore
// fits.
int BoardSettings::CameraFitsBoard(const CameraRecord& camera) const {
    const std::string loaded = hardware_->LoadedFirmware();
    if (camera.firmware.compare(0, CameraRecord::kFirmwareSize,
                                loaded.substr(0, CameraRecord::kFirmwareSize)) != 0)
        return 0;
    if (camera.DataModes600 != -1 || camera.SortModes600 != -1 || camera.BayerStartWith != -1)
        return 0;
    return camera.MinPixelClock <= 66.0 ? 1 : 0;
}

int BoardSettings::GetSupportedCamFeatures(int index, KV_CAM_FEATURES* features, int size,
                                           bool supportedOnly) {
    if (size < static_cast<int>(sizeof(KV_CAM_FEATURES)) || !features) KV_RAISE(-24);
    auto fits = [&](const CameraRecord& r) { return !supportedOnly || CameraFitsBoard(r); };
    CameraRecord camera;
    // Index -3 searches by the name in the caller's record, -1 starts an enumeration and -2
    // continues it; other values are database indexes. The enumeration position lives in the
    // database object, so interleaved enumerations would disturb each other.
    if (index == -3) {
        // The name comes from the caller, so it is terminated here before being read as a string.
        features->name[31] = '\0';
        if (database_->FindByName(features->name, camera) != 0 || !fits(camera)) KV_RAISE(-48);
    } else if (index == -2 || index == -1) {
        bool first = true;
        bool found = false;
        if (index == -1) {
            if (database_->FindFirst(camera) != 0) KV_RAISE(-48);
            first = false;
            found = fits(camera);
        }
        // With supportedOnly set, cameras that do not fit are passed over until one does.
        while (!found) {
            if (database_->FindNext(camera) != 0) {
                if (first) return -1;  // end of the enumeration
                KV_RAISE(-48);
            }
            first = false;
            found = fits(camera);
        }
    } else {
        if (database_->FindByIndex(index, camera) != 0 || !fits(camera)) KV_RAISE(-48);
    }
    return FillCameraFeatures(features, camera, size);
}

int FillCameraFeatures(KV_CAM_FEATURES* features, const CameraRecord& camera, int size) {
    if (size <= 128 || !features) KV_RAISE(-24);
    KV_CAM_FEATURES f;
    std::memset(&f, 0, sizeof f);
    f.index = static_cast<uint8_t>(camera.index);
    std::strncpy(f.name, camera.name.c_str(), 31);
    f.pictureFormat = static_cast<uint32_t>(camera.PictureFormat);
    // The clock counts as fixed when its range is narrower than 5 percent: 20 to 20.5 gives 1, 20
    // to 40 gives 0. The near-zero test comes first to avoid dividing by zero.
    f.fixedClock = (std::fabs(camera.MinPixelClock) < 1e-6 ||
                    camera.MaxPixelClock / camera.MinPixelClock < 1.05)
                       ? 1
                       : 0;
    f.pixelClock = camera.PixelClock;
    f.areaCamera = camera.fLineScan ? 0 : 1;
    f.minPixelClock = camera.MinPixelClock;
    f.one = 1;
    f.maxPixelClock = camera.MaxPixelClock;
    f.startX = static_cast<uint32_t>(camera.StartX);
    f.startY = static_cast<uint32_t>(camera.StartY);
    f.sizeX = static_cast<uint32_t>(camera.SizeX);
    f.linesPerFrame = static_cast<uint32_t>(camera.LinesPerFrame);
    f.pixelSize = static_cast<uint32_t>(camera.PixelSize);
    f.sigStd = static_cast<uint32_t>(camera.SigStd);
    f.alignX = static_cast<uint32_t>(camera.AlignX);
    f.alignY = static_cast<uint32_t>(camera.AlignY);
    // The record is built in a zeroed local, so fields not set above reach the caller as 0, not as
    // leftovers.
    std::memcpy(features, &f, sizeof f);
    return static_cast<int>(sizeof f);
}
