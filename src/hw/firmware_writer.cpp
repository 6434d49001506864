/*
 * Turns named entries into a ustar archive and wraps the result in one gzip member whose comment
 * carries the archive's checksum. FwWriteContainer runs the whole path: build the archive,
 * checksum its uncompressed bytes, then wrap. FwMakeDependEntry uses the same wrapper alone on a
 * dependency table, so its result is already compressed. The functions share no state, and the
 * failures they detect are raised with code 0.
 */
#include "hw/firmware_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "base/grabber_err.h"
#include "hw/firmware_container.h"

namespace {

constexpr size_t kTarBlock = 512;
constexpr size_t kTarRecord = 20 * kTarBlock;

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes `value` as zero-padded octal of width - 1 digits and a NUL.
void PutOctal(uint8_t* field, size_t width, uint64_t value) {
    // Width 8 turns 0644 into "0000644" and a NUL. The value must fit width - 1 digits; the
    // 12-byte fields hold 33 bits, enough for any 32-bit mtime.
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", int(width - 1),
                  static_cast<unsigned long long>(value));
    std::memcpy(field, text, width - 1);
    field[width - 1] = 0;
}

// `h` must point to 512 zeroed bytes, because unused fields are not written. A 100-character name
// fills its field with no NUL, which ustar allows.
void PutHeader(uint8_t* h, const FwWriterEntry& e) {
    std::memcpy(h, e.name.data(), e.name.size());
    PutOctal(h + 100, 8, 0644);
    PutOctal(h + 108, 8, 0);
    PutOctal(h + 116, 8, 0);
    PutOctal(h + 124, 12, e.data.size());
    PutOctal(h + 136, 12, e.mtime);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The header checksum is summed with its own field taken as blanks.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < kTarBlock; ++i) sum += h[i];
    // The largest possible sum, 512 × 255 = 130560, is 377000 in octal, so six digits always
    // suffice. The NUL lands on byte 154 and the blank follows it.
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    h[155] = ' ';
}

}  // namespace

std::vector<uint8_t> FwBuildArchive(const std::vector<FwWriterEntry>& entries) {
    std::vector<uint8_t> out;
    for (const FwWriterEntry& e : entries) {
        if (e.name.empty() || e.name.size() > 100)
            KV_RAISE_MSG(0, "firmware entry name empty or longer than 100 characters");
        const size_t at = out.size();
        // Rounds up to whole blocks: 513 bytes take 1024, and an empty entry takes none beyond its
        // header.
        const size_t padded = (e.data.size() + kTarBlock - 1) / kTarBlock * kTarBlock;
        // Growing may move the buffer, so the entry's place is kept as an offset and pointers are
        // taken only afterwards.
        out.resize(at + kTarBlock + padded, 0);
        PutHeader(out.data() + at, e);
        if (!e.data.empty()) std::memcpy(out.data() + at + kTarBlock, e.data.data(), e.data.size());
    }
    out.resize(out.size() + 2 * kTarBlock, 0);
    // One 5-byte entry gives 512 + 512 + 1024 = 2048 bytes, padded here to 10240.
    out.resize((out.size() + kTarRecord - 1) / kTarRecord * kTarRecord, 0);
    return out;
}

std::vector<uint8_t> FwWrapMember(std::span<const uint8_t> data, uint32_t mtime,
                                  std::string_view comment, std::string_view fileName) {
    if (data.size() > UINT32_MAX) KV_RAISE_MSG(0, "firmware data too large");
    // Output space is sized for the worst case because deflate is called once, with no loop to
    // supply more.
    std::vector<uint8_t> deflated(compressBound(static_cast<uLong>(data.size())) + 64);
    z_stream zs{};
    // Negative window bits give a raw deflate stream; the gzip header and trailer are written by
    // hand below.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        KV_RAISE_MSG(0, "deflate init failed");
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = deflated.data();
    zs.avail_out = static_cast<uInt>(deflated.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t length = zs.total_out;
    // The state is released before `rc` is tested, so the error path does not leak it.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) KV_RAISE_MSG(0, "deflate failed");

    std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0};
    uint8_t flags = 0x04;
    if (!fileName.empty()) flags |= 0x08;
    if (!comment.empty()) flags |= 0x10;
    out[3] = flags;
    PutLe32(out, mtime);
    out.push_back(2);  // best compression
    out.push_back(3);  // Unix
    // The extra field is 8 bytes: a 4-byte subfield header and the 4-byte compressed length. Gzip
    // fixes the order that follows: extra, name, comment.
    out.insert(out.end(), {8, 0, 'O', 'L', 4, 0});
    PutLe32(out, static_cast<uint32_t>(length));
    if (!fileName.empty()) {
        out.insert(out.end(), fileName.begin(), fileName.end());
        out.push_back(0);
    }
    if (!comment.empty()) {
        out.insert(out.end(), comment.begin(), comment.end());
        out.push_back(0);
    }
    out.insert(out.end(), deflated.begin(), deflated.begin() + length);
    // The trailer describes the uncompressed input: its CRC first, then its size.
    PutLe32(out, static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))));
    PutLe32(out, static_cast<uint32_t>(data.size()));
    return out;
}

std::string FwChecksumText(uint32_t checksum) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", checksum);
    return text;
}

std::vector<uint8_t> FwMakeDependEntry(std::string_view tableText, uint32_t mtime) {
    std::string text;
    text.reserve(tableText.size() + tableText.size() / 16);
    for (char ch : tableText) {
        // Existing CRs are dropped first, so LF and CR LF input give the same text: "a\r\nb\n"
        // ends up as "a\r\nb".
        if (ch == '\r') continue;
        if (ch == '\n') text += '\r';
        text += ch;
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    char header[16];
    // The number excludes the header itself: 250 bytes of text give "00000350".
    std::snprintf(header, sizeof header, "%08zu\r\n", text.size() + 100);
    const std::string stored = header + text;
    return FwWrapMember({reinterpret_cast<const uint8_t*>(stored.data()), stored.size()}, mtime);
}

std::vector<uint8_t> FwWriteContainer(const std::vector<FwWriterEntry>& entries, uint32_t mtime) {
    const std::vector<uint8_t> archive = FwBuildArchive(entries);
    return FwWrapMember(archive, mtime, FwChecksumText(FwChecksum(archive.data(), archive.size())));
}
