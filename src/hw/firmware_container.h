// Reading firmware containers ("m4k2.frw", "depend.bin" and the built-in image).
//
// A container is one gzip member whose extra field begins with the subfield 'O','L'
// (length 4) holding the length of the deflate data, so that the CRC-32 and size after it
// are found without inflating. Its comment is the container checksum as hexadecimal text.
// Inflated, the data are a ustar archive of bitstream entries ("m4k2_cl.0.1.4.bin":
// entry "m4k2_cl.bin", version 0.1.4) and an entry "depend" with the dependency table,
// itself a member of the same scheme holding a KvArchive in stored form.
//
// Container checksum: accumulators a and s start at kFwChecksumStartA and
// kFwChecksumStartS; for every little-endian 32-bit word w of the inflated data (size / 4
// words): s += w ^ a; a = rotl32(a ^ (((a >> 16) * kFwChecksumMultiplier) & s),
// kFwChecksumRotation). The container is valid when s equals its checksum text read as
// hexadecimal. The same constants are compiled into kvfw, which writes the containers.
//
// Every failure raises a GrabberErr with source "Xilinx" and an empty message:
// -102 for a damaged container or a failed checksum, 0 for a missing "depend" entry,
// -126 for an empty path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kFwChecksumStartA = 0x6B76666Du;
inline constexpr uint32_t kFwChecksumStartS = 0x2545F491u;
inline constexpr uint32_t kFwChecksumMultiplier = 0x9E3779B1u;
inline constexpr unsigned kFwChecksumRotation = 13;

// Largest inflated container we accept; guards the allocation a damaged size would ask for.
inline constexpr size_t kFwMaxInflatedSize = 64u << 20;

inline constexpr const char* kFwDependEntry = "depend";

enum class FwImageStatus {
    Member,         // an 'OL' member, inflated and its CRC-32 and size checked
    Raw,            // not such a member, or a stated size of 0: taken as it is
    Truncated,      // the member's header or data run past the end of the image
    BadSize,        // the stated inflated size is larger than the data can give
    InflateFailed,  // the deflate data are damaged or do not fill the stated size exactly
    CrcMismatch,    // inflated, but the CRC-32 does not match
};

const char* FwImageStatusText(FwImageStatus status);

// The outcome of decoding one image: for Member and Raw the bytes and the comment text
// (empty for Raw); nothing for the failures.
struct FwDecoded {
    FwImageStatus status = FwImageStatus::Raw;
    std::vector<uint8_t> data;
    std::string comment;  // at most 15 characters
    uint32_t mtime = 0;   // the gzip header's modification time
};

// Decodes a container image or a "depend" entry without throwing. Reads nothing outside
// [image, image + size).
FwDecoded DecodeFwImage(const uint8_t* image, size_t size);

// The container checksum of `data` (size / 4 words; trailing bytes do not count).
uint32_t FwChecksum(const uint8_t* data, size_t size);

// "m4k2_cl.0.1.4.bin" -> "m4k2_cl.bin": the part between the first and the last dot goes.
std::string FwNameWithoutVersion(std::string_view name);
// The three numbers of the version part; components that are missing or not a number
// stay -1. A name without a version gives -1, -1, -1.
void FwNameVersion(std::string_view name, int32_t (&version)[3]);

struct FirmwareEntry {
    std::string name;      // as stored, with version
    std::string baseName;  // without version
    int32_t version[3];    // from the name
    uint32_t mtime = 0;    // ustar modification time
    size_t offset = 0;     // of the data within the inflated container
    size_t size = 0;
};

class FirmwareContainer {
public:
    // Decodes and walks an image. Damaged members and malformed archives raise -102; an
    // image that is no member at all is taken raw (and then has no checksum text).
    static FirmwareContainer FromImage(const uint8_t* image, size_t size);
    static FirmwareContainer FromImage(std::span<const uint8_t> image) {
        return FromImage(image.data(), image.size());
    }
    // Reads a whole file: -126 for an empty path, -102 when it cannot be read or is damaged.
    static FirmwareContainer FromFile(const std::string& path);

    // The checksum text (empty for a raw image) equals the checksum of the data.
    bool ChecksumValid() const;
    // Works the checksum out now, once, for a container that is kept and copied (the
    // built-in one): ChecksumValid of this container and its copies then gives that answer.
    void SettleChecksum();
    // Raises -102 unless ChecksumValid().
    void RequireValidChecksum() const;

    const std::string& ChecksumText() const { return checksumText_; }
    uint32_t Checksum() const { return FwChecksum(data_.data(), data_.size()); }
    bool IsRaw() const { return raw_; }
    size_t InflatedSize() const { return data_.size(); }
    const std::vector<uint8_t>& Data() const { return data_; }

    // The entries in archive order.
    const std::vector<FirmwareEntry>& Entries() const { return entries_; }
    // The next entry after `previous` (from the first when null) whose name without
    // version equals `name` without version; null when there is none.
    const FirmwareEntry* FindEntry(std::string_view name,
                                   const FirmwareEntry* previous = nullptr) const;
    // The "depend" entry; raises 0 when the container has none.
    const FirmwareEntry& RequireDependEntry() const;

    std::span<const uint8_t> EntryData(const FirmwareEntry& entry) const {
        return {data_.data() + entry.offset, entry.size};
    }
    // The dependency table held by a "depend" entry: the KvArchive text without its size
    // header. Raises -102 when the entry is damaged.
    std::string DependText(const FirmwareEntry& entry) const;

private:
    FirmwareContainer() = default;
    void WalkEntries();

    std::vector<uint8_t> data_;
    std::string checksumText_;
    bool raw_ = false;
    std::vector<FirmwareEntry> entries_;
    int settledChecksum_ = -1;  // SettleChecksum's answer, -1 before
};

// What keeps the library from taking a container, in the order its loader meets it:
// each with the code the loader (or the board) gives. Empty when the library takes it.
//  -102  the checksum text is missing or does not match the data
//     0  no "depend" entry
//  -102  the "depend" entry is damaged
//  -101  no entry of the container has usable rules in the table (an empty table, or
//        rules that cannot be evaluated): no board can load anything from it
//   -99  an entry the rules can choose is no bitstream (it must begin with the sync
//        preamble), or is one of ours whose integrity word does not match: the FPGA
//        refuses it
struct FwProblem {
    int code;
    std::string text;
};
std::vector<FwProblem> CheckFirmwareContainer(const FirmwareContainer& container);

// The text of a stored KvArchive ("%08d\r\n" size header, then the text); raises -102 when
// the header is missing.
std::string FwArchiveText(std::span<const uint8_t> stored);
