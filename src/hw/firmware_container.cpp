#include "hw/firmware_container.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "base/grabber_err.h"
#include "camera/kv_archive.h"
#include "hw/bitstream_format.h"
#include "hw/depend_rules.h"
#include "hw/firmware_writer.h"
#include "util/input_file.h"

// Firmware failures carry the loader's source name whichever file raised them.
#define KV_RAISE_FW(code) RaiseGrabberErr((code), "Xilinx", __LINE__, nullptr)

namespace {

// Bits of the gzip flag byte. The optional fields follow the fixed header in the order extra,
// name, comment, header CRC, and ParseMemberHeader has to step over them in that order to find the
// data.
constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr size_t kMaxCommentChars = 15;
constexpr size_t kTarBlock = 512;
// Deflate cannot expand data by more than about 1032:1; a larger stated size is a lie.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
// Each byte is widened first, because shifting an int left by 24 could reach the sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The header fields the reader needs, or a verdict on why there is no usable member.
struct MemberHeader {
    // Starting as Raw makes every plain early return in ParseMemberHeader mean "not our scheme";
    // Truncated and Member are set explicitly.
    FwImageStatus status = FwImageStatus::Raw;
    size_t dataOffset = 0;
    uint32_t compressedLength = 0;
    uint32_t mtime = 0;
    std::string comment;
};

// Reads a zero-terminated field; false when it runs past the end.
bool SkipZeroTerminated(const uint8_t* image, size_t size, size_t& pos, std::string* text) {
    // Needs pos <= size, or the length would wrap. With pos == size nothing is searched and the
    // field counts as running past the end.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(image + pos, 0, size - pos));
    if (!end) return false;
    if (text) text->assign(reinterpret_cast<const char*>(image + pos), end - (image + pos));
    pos = static_cast<size_t>(end - image) + 1;
    return true;
}

MemberHeader ParseMemberHeader(const uint8_t* image, size_t size) {
    MemberHeader h;
    // Fixed part (10 bytes), XLEN and the 'OL' subfield (8 bytes): anything that does not
    // look like our scheme is not a member, and the bytes are taken as they are.
    if (size < 10 || image[0] != 0x1F || image[1] != 0x8B || image[2] != 8) return h;
    const uint8_t flags = image[3];
    // Values from 32 up use the reserved flag bits. Without an extra field there can be no stored
    // data length, so such an image is also taken raw.
    if (flags >= 32 || !(flags & kFlagExtra)) return h;
    if (size < 12) {
        h.status = FwImageStatus::Truncated;
        return h;
    }
    const size_t xlen = Le16(image + 10);
    size_t pos = 12;
    if (xlen < 8) return h;
    if (size - pos < xlen) {
        h.status = FwImageStatus::Truncated;
        return h;
    }
    const uint8_t* sub = image + pos;
    // Only the first subfield is looked at. Others may follow it, since the whole extra field of
    // xlen bytes is skipped below.
    if (sub[0] != 'O' || sub[1] != 'L' || Le16(sub + 2) != 4) return h;
    h.compressedLength = Le32(sub + 4);
    h.mtime = Le32(image + 4);
    pos += xlen;
    if ((flags & kFlagName) && !SkipZeroTerminated(image, size, pos, nullptr)) {
        h.status = FwImageStatus::Truncated;
        return h;
    }
    if (flags & kFlagComment) {
        if (!SkipZeroTerminated(image, size, pos, &h.comment)) {
            h.status = FwImageStatus::Truncated;
            return h;
        }
        if (h.comment.size() > kMaxCommentChars) h.comment.resize(kMaxCommentChars);
    }
    // This step can carry pos beyond the image, so the test below compares pos with size before
    // subtracting. The sum there is 64-bit: a stated length of 0xFFFFFFFF plus 8 would wrap to 7
    // in 32 bits and pass.
    if (flags & kFlagHcrc) pos += 2;
    // Data, then CRC-32 and size: all of it must lie inside the image.
    if (pos > size || size - pos < uint64_t(h.compressedLength) + 8) {
        h.status = FwImageStatus::Truncated;
        return h;
    }
    h.dataOffset = pos;
    h.status = FwImageStatus::Member;
    return h;
}

// Octal text of a ustar number field: leading blanks, digits, then NUL or blank.
bool ParseOctal(const uint8_t* field, size_t width, uint64_t& value) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    value = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // Stops before the multiplication can overflow: the largest value let through, 2^60 - 1,
        // becomes at most 2^63 - 1.
        if (value >> 60) return false;
        value = value * 8 + (field[i] - '0');
    }
    // A field of blanks or NULs alone is an error, not zero. "0000644" followed by NUL gives 420;
    // a digit 8 or a letter after the digits fails below.
    if (digits == 0) return false;
    return i == width || field[i] == 0 || field[i] == ' ';
}

}  // namespace

const char* FwImageStatusText(FwImageStatus status) {
    switch (status) {
        case FwImageStatus::Member:
            return "gzip member";
        case FwImageStatus::Raw:
            return "not compressed";
        case FwImageStatus::Truncated:
            return "truncated";
        case FwImageStatus::BadSize:
            return "impossible uncompressed size";
        case FwImageStatus::InflateFailed:
            return "damaged compressed data";
        case FwImageStatus::CrcMismatch:
            return "CRC-32 mismatch";
    }
    return "unknown";
}

FwDecoded DecodeFwImage(const uint8_t* image, size_t size) {
    FwDecoded out;
    const MemberHeader h = ParseMemberHeader(image, size);
    out.status = h.status;
    if (h.status == FwImageStatus::Truncated) return out;
    // For a raw image both offsets are 0 and this is just the image start, which is not read as a
    // trailer. For a member the header check has already ensured eight bytes here.
    const uint8_t* trailer = image + h.dataOffset + h.compressedLength;
    const uint32_t isize = h.status == FwImageStatus::Member ? Le32(trailer + 4) : 0;
    // A member stating size 0 joins the raw case: the caller gets the whole image, gzip header
    // included, and no comment.
    if (h.status == FwImageStatus::Raw || isize == 0) {
        out.status = FwImageStatus::Raw;
        out.data.assign(image, image + size);
        return out;
    }
    // Tested before the buffer is allocated. 100 compressed bytes may state at most 1032 * 100 +
    // 512 = 103712 bytes. The ratio constant is 64-bit, so the product cannot wrap.
    if (isize > kFwMaxInflatedSize || isize > kMaxDeflateRatio * h.compressedLength + kTarBlock) {
        out.status = FwImageStatus::BadSize;
        return out;
    }
    std::vector<uint8_t> data(isize);
    z_stream zs{};
    // Negative window bits select bare deflate data without a zlib or gzip wrapper, as the header
    // was parsed above and the trailer is checked below. 15 allows the full 32 KB window.
    if (inflateInit2(&zs, -15) != Z_OK) {
        out.status = FwImageStatus::InflateFailed;
        return out;
    }
    zs.next_in = const_cast<Bytef*>(image + h.dataOffset);
    zs.avail_in = h.compressedLength;
    zs.next_out = data.data();
    zs.avail_out = isize;
    // One call is enough because input and output are both complete; running out of either gives
    // something other than Z_STREAM_END.
    const int rc = inflate(&zs, Z_FINISH);
    // All three parts matter. A short output would leave zero bytes at the end of the buffer, and
    // unused input would mean the stated length, which also locates the trailer, is not the
    // stream's length. The totals must be read before inflateEnd.
    const bool complete =
        rc == Z_STREAM_END && zs.total_out == isize && zs.total_in == h.compressedLength;
    inflateEnd(&zs);
    if (!complete) {
        out.status = FwImageStatus::InflateFailed;
        return out;
    }
    if (crc32(0L, data.data(), isize) != Le32(trailer)) {
        out.status = FwImageStatus::CrcMismatch;
        return out;
    }
    out.status = FwImageStatus::Member;
    // The bytes are handed over only after every check, so a failed decode returns empty data.
    out.data = std::move(data);
    out.comment = h.comment;
    out.mtime = h.mtime;
    return out;
}

uint32_t FwChecksum(const uint8_t* data, size_t size) {
    uint32_t a = kFwChecksumStartA;
    uint32_t s = kFwChecksumStartS;
    // Only whole words count: for 10 bytes the words at 0 and 4 are used and the last two bytes
    // are ignored.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t w = Le32(data + i);
        // The order is part of the checksum: s takes in the word with the old a, then a is mixed
        // with the new s. Unsigned wrap-around is intended in both.
        s += w ^ a;
        a = std::rotl(a ^ (((a >> 16) * kFwChecksumMultiplier) & s), kFwChecksumRotation);
    }
    return s;
}

std::string FwNameWithoutVersion(std::string_view name) {
    const size_t first = name.find('.');
    const size_t last = name.rfind('.');
    // With no dot or a single one there is no version part: "depend" and "m4k2_cl.bin" come back
    // unchanged.
    if (first == std::string_view::npos || first == last) return std::string(name);
    return std::string(name.substr(0, first)) + std::string(name.substr(last));
}

void FwNameVersion(std::string_view name, int32_t (&version)[3]) {
    version[0] = version[1] = version[2] = -1;
    const size_t first = name.find('.');
    const size_t last = name.rfind('.');
    if (first == std::string_view::npos || first == last) return;
    // For "m4k2_cl.0.1.4.bin" the dots are at 7 and 13, which leaves "0.1.4".
    std::string_view text = name.substr(first + 1, last - first - 1);
    for (int k = 0; k < 3; ++k) {
        size_t i = 0;
        int64_t value = 0;
        // The bound on value ends the loop soon after the number leaves the 32-bit range, so the
        // 64-bit value cannot overflow however many digits follow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= INT32_MAX) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == 0 || value > INT32_MAX) return;
        version[k] = static_cast<int32_t>(value);
        // A number followed by something other than a dot is kept, but reading ends there: "1.2b"
        // gives 1, 2, -1. A fourth component is ignored.
        if (i == text.size() || text[i] != '.') return;
        text.remove_prefix(i + 1);
    }
}

FirmwareContainer FirmwareContainer::FromImage(const uint8_t* image, size_t size) {
    FwDecoded decoded = DecodeFwImage(image, size);
    if (decoded.status != FwImageStatus::Member && decoded.status != FwImageStatus::Raw)
        KV_RAISE_FW(-102);
    FirmwareContainer c;
    c.raw_ = decoded.status == FwImageStatus::Raw;
    c.data_ = std::move(decoded.data);
    c.checksumText_ = std::move(decoded.comment);
    // Needs data_ filled, and raises when the bytes are no well-formed archive. That applies to
    // raw images too.
    c.WalkEntries();
    return c;
}

FirmwareContainer FirmwareContainer::FromFile(const std::string& path) {
    if (path.empty()) KV_RAISE_FW(-126);
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenInputStream(path.c_str(), kFwMaxInflatedSize),
                                               &std::fclose);
    if (!file) KV_RAISE_FW(-102);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        if (bytes.size() + n > kFwMaxInflatedSize) KV_RAISE_FW(-102);
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (std::ferror(file.get())) KV_RAISE_FW(-102);
    return FromImage(bytes.data(), bytes.size());
}

void FirmwareContainer::WalkEntries() {
    entries_.clear();
    size_t pos = 0;
    while (pos < data_.size()) {
        // Fewer than a block left: a raw image that is no archive, or a cut one.
        if (data_.size() - pos < kTarBlock) KV_RAISE_FW(-102);
        const uint8_t* header = data_.data() + pos;
        // The end is the first header whose bytes 132..135 (the tail of the size) are zero.
        if (Le32(header + 132) == 0) break;
        uint64_t size = 0;
        if (!ParseOctal(header + 124, 12, size)) KV_RAISE_FW(-102);
        const size_t dataStart = pos + kTarBlock;
        // Compared with what is left rather than by adding to dataStart, so a huge size cannot
        // wrap. The block test above keeps the subtraction from going below zero.
        if (size > data_.size() - dataStart) KV_RAISE_FW(-102);
        FirmwareEntry e;
        // A name filling all 100 bytes has no terminating NUL and is taken whole.
        const void* nul = std::memchr(header, 0, 100);
        e.name.assign(reinterpret_cast<const char*>(header),
                      nul ? static_cast<const uint8_t*>(nul) - header : 100);
        e.baseName = FwNameWithoutVersion(e.name);
        FwNameVersion(e.name, e.version);
        uint64_t mtime = 0;
        // A malformed time does not make the data unusable; it sorts as oldest.
        if (ParseOctal(header + 136, 12, mtime) && mtime <= UINT32_MAX)
            e.mtime = static_cast<uint32_t>(mtime);
        e.offset = dataStart;
        e.size = static_cast<size_t>(size);
        entries_.push_back(std::move(e));
        // One header block plus the data rounded up to blocks: size 0 gives 1, 512 gives 2, 513
        // gives 3. If the last entry lacks its padding, pos ends beyond the data and the loop
        // simply stops.
        const size_t blocks = size == 0 ? 1 : 2 + (size - 1) / kTarBlock;
        pos += blocks * kTarBlock;
    }
}

void FirmwareContainer::SettleChecksum() {
    settledChecksum_ = -1;
    settledChecksum_ = ChecksumValid() ? 1 : 0;
}

bool FirmwareContainer::ChecksumValid() const {
    if (settledChecksum_ >= 0) return settledChecksum_ == 1;
    if (checksumText_.empty()) return false;
    uint64_t value = 0;
    for (char ch : checksumText_) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
        if (value > UINT32_MAX) return false;
    }
    return value == Checksum();
}

// FromImage and FromFile accept a container whatever its checksum text says, so a caller that
// depends on the checksum has to call this itself.
void FirmwareContainer::RequireValidChecksum() const {
    if (!ChecksumValid()) KV_RAISE_FW(-102);
}

const FirmwareEntry* FirmwareContainer::FindEntry(std::string_view name,
                                                  const FirmwareEntry* previous) const {
    const std::string wanted = FwNameWithoutVersion(name);
    const FirmwareEntry* begin = entries_.data();
    const FirmwareEntry* end = begin + entries_.size();
    size_t i = 0;
    if (previous) {
        // A pointer from outside this container's list ends the search. std::less orders unrelated
        // pointers consistently, which the plain operator does not promise.
        if (std::less<>{}(previous, begin) || !std::less<>{}(previous, end)) return nullptr;
        // Passing each result back in walks through all versions of one base name in archive
        // order.
        i = static_cast<size_t>(previous - begin) + 1;
    }
    for (; i < entries_.size(); ++i)
        if (entries_[i].baseName == wanted) return &entries_[i];
    return nullptr;
}

const FirmwareEntry& FirmwareContainer::RequireDependEntry() const {
    const FirmwareEntry* e = FindEntry(kFwDependEntry);
    if (!e) KV_RAISE_FW(0);
    return *e;
}

std::string FirmwareContainer::DependText(const FirmwareEntry& entry) const {
    const std::span<const uint8_t> bytes = EntryData(entry);
    const FwDecoded decoded = DecodeFwImage(bytes.data(), bytes.size());
    // The table is handed to KvArchive as a built-in image, which must be a gzip member.
    if (decoded.status != FwImageStatus::Member) KV_RAISE_FW(-102);
    return FwArchiveText(decoded.data);
}

std::string FwArchiveText(std::span<const uint8_t> stored) {
    constexpr size_t kHeader = 10;
    if (stored.size() < kHeader || stored[8] != '\r' || stored[9] != '\n') KV_RAISE_FW(-102);
    size_t declared = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (stored[i] < '0' || stored[i] > '9') KV_RAISE_FW(-102);
        declared = declared * 10 + (stored[i] - '0');
    }
    if (declared == 0) KV_RAISE_FW(-102);
    // The declared size carries a surplus of 100, so the whole text is normally read.
    const size_t take = std::min(declared, stored.size() - kHeader);
    std::string text(reinterpret_cast<const char*>(stored.data()) + kHeader, take);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::vector<FwProblem> CheckFirmwareContainer(const FirmwareContainer& c) {
    std::vector<FwProblem> problems;
    // A bad checksum is noted and the check goes on, while a missing or damaged table ends it,
    // because everything after needs the rules.
    if (!c.ChecksumValid()) {
        problems.push_back({-102, c.ChecksumText().empty()
                                      ? "no checksum"
                                      : "checksum " + c.ChecksumText() +
                                            " does not match the data (" +
                                            FwChecksumText(c.Checksum()) + ")"});
    }
    const FirmwareEntry* depend = c.FindEntry(kFwDependEntry);
    if (!depend) {
        problems.push_back({0, "no \"depend\" entry"});
        return problems;
    }
    std::unique_ptr<KvArchive> table;
    try {
        table = KvArchive::FromText(c.DependText(*depend));
    } catch (const GrabberErr&) {
        problems.push_back({-102, "the \"depend\" entry is damaged"});
        return problems;
    }
    bool anyRules = false;
    for (const FirmwareEntry& e : c.Entries()) {
        // Compared by address, so only the entry whose table was read is skipped.
        if (&e == depend) continue;
        DependNode root(e.baseName.c_str());
        // An entry without usable rules cannot be chosen, so its data are not examined and it adds
        // no problem.
        if (!BuildDependTree(&root, *table, e.baseName.c_str())) continue;
        anyRules = true;
        const auto data = c.EntryData(e);
        const bool bitstream =
            data.size() >= sizeof kBitstreamPreamble &&
            std::memcmp(data.data(), kBitstreamPreamble, sizeof kBitstreamPreamble) == 0;
        // The length tests come before each memcmp and keep it inside the entry. A bitstream
        // without our magic passes on its preamble alone; only ours go to ParseSyntheticBitstream.
        const bool ours = bitstream &&
                          data.size() >= kBitstreamMagicOffset + sizeof kBitstreamMagic &&
                          std::memcmp(data.data() + kBitstreamMagicOffset, kBitstreamMagic,
                                      sizeof kBitstreamMagic) == 0;
        if (!bitstream)
            problems.push_back({-99, e.name + ": not a bitstream"});
        else if (ours && !ParseSyntheticBitstream(data.data(), data.size(), nullptr))
            problems.push_back(
                {-99, e.name + ": the FPGA refuses it (integrity word, length or design)"});
    }
    if (!anyRules)
        problems.push_back({-101, "the dependency table has no usable rules for any entry"});
    return problems;
}
