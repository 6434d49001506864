#include "camera/camera_archive.h"

#include <strings.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>

#include "base/grabber_err.h"
#include "camera/kv_archive.h"
#include "util/input_file.h"

// Made by the build from data/kvvix716.cam.
extern const unsigned char kBuiltinCameraDatabase[];
extern const size_t kBuiltinCameraDatabaseSize;

CameraArchive::CameraArchive(const char* fileName, int traceLevel, const void* image, int imageSize)
    : fileName_(fileName ? fileName : ""), traceLevel_(traceLevel) {
    archive_ = std::make_unique<KvArchive>(fileName_.c_str(), KvArchive::InMemory, 0, traceLevel,
                                           image, imageSize);
}

// The file name is taken from the archive before the move empties it. That holds because members
// are initialised in the order the class declares them, with fileName_ ahead of archive_; swapping
// the declarations would break it.
CameraArchive::CameraArchive(std::unique_ptr<KvArchive> archive, int traceLevel)
    : fileName_(archive ? archive->FileName() : ""),
      traceLevel_(traceLevel),
      archive_(std::move(archive)) {
    if (!archive_) KV_RAISE_MSG(2, "Can't open file");
}

CameraArchive::CameraArchive(const CameraArchive& loaded, const std::string& fileName)
    : fileName_(fileName),
      traceLevel_(loaded.traceLevel_),
      grabberType_(loaded.grabberType_),
      version_(loaded.version_),
      cameraCount_(loaded.cameraCount_),
      records_(loaded.records_) {}

CameraArchive::~CameraArchive() = default;

int CameraArchive::Load() {
    if (!archive_) KV_RAISE_MSG(4, "No valid memory pointer");
    records_.clear();
    cursor_ = -1;
    grabberType_ = archive_->ReadInt("General", "GrabberType", 4);
    const int high = archive_->ReadInt("General", "VersionHigh", 0);
    const int low = archive_->ReadInt("General", "VersionLow", 0);
    version_ = (static_cast<uint32_t>(high) << 16) + static_cast<uint32_t>(low);
    const int count = archive_->ReadInt("Cameras", "Count", 0);
    if (count > kMaxCameras) {
        char message[80];
        std::snprintf(message, sizeof message, "camera database: Count %d above %d", count,
                      kMaxCameras);
        KV_RAISE_MSG(-44, message);
    }
    cameraCount_ = count;

    // Read all names first: alternating between [Cameras] and the camera sections would
    // send every name lookup back to the start of the text.
    std::vector<std::string> names;
    for (int i = 0; i < cameraCount_; ++i) {
        char key[32];
        char name[CameraRecord::kNameSize];
        std::snprintf(key, sizeof key, "CameraName%d", i);
        archive_->ReadString("Cameras", key, "", name, sizeof name);
        if (name[0]) names.emplace_back(name);
    }
    records_.reserve(names.size());
    // A name listed again reads the same section: its record is copied, so that no
    // section is read more than once however the list repeats it.
    std::map<std::string, size_t> read;
    for (const std::string& name : names) {
        CameraRecord record;
        const auto earlier = read.find(name);
        if (earlier != read.end()) {
            record = records_[earlier->second];
        } else {
            record.Read(*archive_, name);
            read.emplace(name, records_.size());
        }
        record.index = static_cast<int32_t>(records_.size());
        records_.push_back(std::move(record));
    }
    return 0;
}

int CameraArchive::FindFirst(CameraRecord& out) {
    cursor_ = -1;
    if (records_.empty()) return -1;
    cursor_ = 0;
    out = records_[0];
    return 0;
}

// At the end the cursor stays on the last record, so further calls keep giving -1.
int CameraArchive::FindNext(CameraRecord& out) {
    if (cursor_ < 0 || cursor_ + 1 >= static_cast<int>(records_.size())) return -1;
    out = records_[++cursor_];
    return 0;
}

int CameraArchive::FindByIndex(int index, CameraRecord& out) const {
    for (const CameraRecord& r : records_) {
        if (r.index == index) {
            if (&out != &r) out = r;
            return 0;
        }
    }
    return -1;
}

// If two records share a name, the later one can be reached by index or by walking the list.
// `name` may point into `out`, because the comparison is over before the copy is made.
int CameraArchive::FindByName(const char* name, CameraRecord& out) const {
    if (!name) return -1;
    for (const CameraRecord& r : records_) {
        if (strcasecmp(r.name.c_str(), name) == 0) {
            if (&out != &r) out = r;
            return 0;
        }
    }
    return -1;
}

namespace {
// The built-in database does not change while the process runs; parsing it is most of
// the cost of a database. Made once, never destroyed (boards may open during unload).
const CameraArchive& ParsedBuiltinDatabase() {
    static const CameraArchive* parsed = [] {
        auto db = std::make_unique<CameraArchive>("", -1, BuiltinCameraDatabase(),
                                                  BuiltinCameraDatabaseSize());
        db->Load();
        return db.release();
    }();
    return *parsed;
}

}  // namespace

std::unique_ptr<CameraArchive> OpenBoardCameraDatabase(const std::string& directory,
                                                       int traceLevel) {
    const std::string path = directory + "kvvix716.cam";
    // The archive log, when one is kept, records the lookup of the file: that path reads
    // the built-in copy itself.
    const bool builtin = traceLevel < 0 && !CanReadInputFile(path.c_str(), UINT64_MAX);
    std::unique_ptr<CameraArchive> db;
    try {
        db = builtin ? std::make_unique<CameraArchive>(ParsedBuiltinDatabase(), path)
                     : std::make_unique<CameraArchive>(path.c_str(), traceLevel,
                                                       BuiltinCameraDatabase(),
                                                       BuiltinCameraDatabaseSize());
    } catch (const std::bad_alloc&) {
        KV_RAISE(-44);
    }
    if (!builtin) db->Load();
    if (db->GrabberType() != CameraArchive::kGrabberType)
        KV_RAISE_MSG(-98, "camera database is not made for this board type");
    return db;
}

const unsigned char* BuiltinCameraDatabase() { return kBuiltinCameraDatabase; }

int BuiltinCameraDatabaseSize() { return static_cast<int>(kBuiltinCameraDatabaseSize); }
