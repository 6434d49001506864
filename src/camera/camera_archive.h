// CameraArchive: the camera database "kvvix716.cam" of one board, loaded once into a
// list of camera records. The file is read in whole-text mode; when it is missing, the
// built-in copy stands in and is read by the same code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_record.h"

class KvArchive;

class CameraArchive {
public:
    // The grabber type of the boards this library drives.
    static constexpr int kGrabberType = 7;
    // Most cameras a database may list (the built-in copy has 87); Load refuses a larger
    // "Count" with -44 before reading any name.
    static constexpr int kMaxCameras = 4096;

    // Opens `fileName` (or, when it cannot be opened, the built-in `image` of `imageSize`
    // bytes; may be null). Both missing raises the archive's code 2 "Can't open file".
    // Nothing is read before Load().
    CameraArchive(const char* fileName, int traceLevel, const void* image, int imageSize);
    // Reads the database from bytes held in memory (a file's content or a gzip image).
    CameraArchive(std::unique_ptr<KvArchive> archive, int traceLevel);
    ~CameraArchive();

    CameraArchive(const CameraArchive&) = delete;
    CameraArchive& operator=(const CameraArchive&) = delete;
    // The records of a loaded database under another file name, without its text (Load
    // cannot run again on the copy).
    CameraArchive(const CameraArchive& loaded, const std::string& fileName);

    // Reads [General], [Cameras] and every camera's section; replaces what an earlier
    // Load read. Names in [Cameras] that are empty are skipped. A "Count" above kMaxCameras
    // raises -44. Gives 0.
    int Load();

    // Walk the list with the database's cursor: 0 and a copy in `out`, or -1 at the end
    // (FindNext before FindFirst gives -1).
    int FindFirst(CameraRecord& out);
    int FindNext(CameraRecord& out);
    // The record with this index; 0 and a copy, or -1.
    int FindByIndex(int index, CameraRecord& out) const;
    // The first record whose name equals `name` ignoring ASCII case; 0 and a copy, or -1.
    int FindByName(const char* name, CameraRecord& out) const;

    int GrabberType() const { return grabberType_; }
    uint32_t Version() const { return version_; }     // (VersionHigh << 16) + VersionLow
    int CameraCount() const { return cameraCount_; }  // "Count" of [Cameras]
    int Loaded() const { return static_cast<int>(records_.size()); }
    const std::vector<CameraRecord>& Records() const { return records_; }
    const std::string& FileName() const { return fileName_; }
    int TraceLevel() const { return traceLevel_; }

private:
    std::string fileName_;
    int traceLevel_;
    int grabberType_ = 4;
    uint32_t version_ = 0;
    int cameraCount_ = 0;
    std::vector<CameraRecord> records_;
    // Index of the record FindFirst/FindNext gave last; -1 before FindFirst.
    int cursor_ = -1;
    std::unique_ptr<KvArchive> archive_;
};

// The database of a board: "kvvix716.cam" in `directory` (which ends in '/'), with the
// built-in copy standing in when the file is missing (or no regular file), loaded. The
// built-in copy is parsed once per process; each board gets its own copy of the records.
// Raises -98 when it is not a database for this board type (GrabberType other than 7).
std::unique_ptr<CameraArchive> OpenBoardCameraDatabase(const std::string& directory,
                                                       int traceLevel);

// The built-in copy: the database in its stored form (size header, gzip-compressed).
const unsigned char* BuiltinCameraDatabase();
int BuiltinCameraDatabaseSize();
