/*
 * Reads and writes text archives made of "[section]" headers and "key=value" lines. In memory
 * mode, Load takes the text from a file, an image or plain memory, checks it against its size
 * header and keeps it; lookups and writes then work on that copy, and Save puts it on disk. In
 * file mode no text is held, and each lookup or write goes through the file again. Lookups in
 * memory share a read position, the last section and an index of headers, which a write resets
 * because it replaces the text. Typed reads and writes convert to and from strings in the C
 * locale.
 */
#include "camera/kv_archive.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "util/input_file.h"
#include "util/replace_file.h"

namespace {

constexpr const char* kTraceFileName = "kv_arch.trc";
// Caps each single transfer, which also keeps the lengths within zlib's unsigned int and the
// counts within a long.
constexpr size_t kReadChunk = 64 * 1024;

// Archive files are read and written in the C locale whatever the application set (a GUI
// toolkit may have chosen a decimal comma).
locale_t CLocale() {
    // Made on first use and kept for the life of the program. It is 0 if newlocale fails, and
    // ScopedCLocale then switches nothing.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches the locale of the calling thread only and puts the previous one back at the end of the
// scope, so other threads of the application are not affected.
class ScopedCLocale {
public:
    ScopedCLocale() : old_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
    ~ScopedCLocale() {
        if (old_) uselocale(old_);
    }
    // A copy would restore the old locale a second time, possibly long after the scope has ended.
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t old_;
};

std::string FormatC(const char* format, double value) {
    ScopedCLocale c;
    // Large enough for "%f" of the largest double: a sign, 309 digits, the point and 6 decimals
    // make 317 characters.
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Folds only the ASCII letters, by hand, so the result does not depend on the locale; other bytes
// must match exactly.
bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(line[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Returns a view into `line`, valid as long as that text is. "Path=a=b" gives "b"; without a '='
// the npos + 1 wraps to 0 and the whole line comes back.
std::string_view ValueOf(std::string_view line) {
    // A value cannot contain '=': it is whatever follows the last one.
    return line.substr(line.rfind('=') + 1);
}

void StripLineBreaksAtEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

// Sources of an archive's stored bytes. Read gives the count (0 at the end) or one of the
// two failures: the medium could not be read, or its compressed data are broken.
constexpr long kReadIoError = -1;
// The largest archive file: the largest text, stored plain or (a little larger than
// plain, at worst) compressed, with its size header.
constexpr uint64_t kMaxFileBytes = KvArchive::kMaxTextBytes + KvArchive::kMaxTextBytes / 64 + 4096;
// Both failures are negative, so a caller tests for below 0 before it uses the result as a count.
constexpr long kReadDataError = -2;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // May deliver fewer bytes than asked for before the end is reached; only 0 means the end.
    // Callers that need a full buffer go through ReadFull.
    virtual long Read(char* buffer, size_t length) = 0;
    // Bytes the source probably yields: only a hint for the first allocation.
    virtual size_t SizeHint() const { return 0; }
};

// A file through zlib's reader, which passes plain files through unchanged.
class GzFileSource : public ByteSource {
public:
    static std::unique_ptr<ByteSource> Open(const char* path) {
        uint64_t size = 0;
        const int fd = OpenInputFile(path, kMaxFileBytes, &size);
        if (fd < 0) return nullptr;
        gzFile gz = gzdopen(fd, "rb");  // takes the descriptor, closed by gzclose
        if (!gz) {
            // A failed gzdopen leaves the descriptor with the caller, so it is closed here.
            close(fd);
            return nullptr;
        }
        auto src = std::unique_ptr<GzFileSource>(new GzFileSource(gz));
        src->sizeHint_ = static_cast<size_t>(size);
        return src;
    }
    size_t SizeHint() const override { return sizeHint_; }
    ~GzFileSource() override { gzclose(gz_); }

    long Read(char* buffer, size_t length) override {
        const unsigned int ask = static_cast<unsigned int>(std::min<size_t>(length, kReadChunk));
        const int got = gzread(gz_, buffer, ask);
        int err = Z_OK;
        // gzread can hand over the bytes before a cut as an ordinary count and report the cut only
        // through gzerror, so the error state is checked even when the count looks good.
        gzerror(gz_, &err);
        if (got < 0 || (err != Z_OK && err != Z_STREAM_END)) {
            // Z_BUF_ERROR is zlib's "unexpected end of file": a cut compressed file.
            return err == Z_ERRNO ? kReadIoError : kReadDataError;
        }
        return got;
    }

private:
    explicit GzFileSource(gzFile gz) : gz_(gz) {}
    gzFile gz_;
    size_t sizeHint_ = 0;
};

// One gzip member in memory, header parsed here and the deflate data inflated raw.
class GzImageSource : public ByteSource {
public:
    static std::unique_ptr<ByteSource> Open(const void* image, size_t size) {
        if (!image || size == 0) return nullptr;
        auto src = std::unique_ptr<GzImageSource>(
            new GzImageSource(static_cast<const unsigned char*>(image), size));
        if (!src->ParseHeader()) return nullptr;
        // Negative window bits tell zlib to expect bare deflate data without a header, because
        // ParseHeader has already stepped over the gzip header; 15 allows the largest window.
        if (inflateInit2(&src->z_, -15) != Z_OK) return nullptr;
        // Set only after inflateInit2 has succeeded, so the destructor does not end a stream that
        // was never set up.
        src->inflating_ = true;
        return src;
    }
    ~GzImageSource() override {
        if (inflating_) inflateEnd(&z_);
    }

    long Read(char* buffer, size_t length) override {
        if (ended_ || length == 0) return 0;
        const unsigned int ask = static_cast<unsigned int>(std::min<size_t>(length, kReadChunk));
        z_.next_out = reinterpret_cast<Bytef*>(buffer);
        z_.avail_out = ask;
        // Runs until the request is filled or the stream ends. If the last byte just fills the
        // buffer, the end may be met only by the next call, which then checks the trailer and
        // returns 0 bytes.
        while (z_.avail_out > 0) {
            const int ret = inflate(&z_, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (ret == Z_BUF_ERROR && z_.avail_in == 0) return kReadDataError;  // cut short
            if (ret != Z_OK) return kReadDataError;
        }
        const unsigned int got = ask - z_.avail_out;
        // Checksum and length must include this call's bytes before the trailer is compared, as it
        // covers the whole uncompressed data.
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer), got);
        total_ += got;
        if (ended_ && !TrailerMatches()) return kReadDataError;
        return static_cast<long>(got);
    }

private:
    GzImageSource(const unsigned char* data, size_t size) : data_(data), size_(size) {
        std::memset(&z_, 0, sizeof z_);
    }

    // Steps over the gzip header, including the optional parts its flag bits announce, and leaves
    // the stream's input at the first deflate byte.
    bool ParseHeader() {
        if (size_ < 10 || data_[0] != 0x1F || data_[1] != 0x8B || data_[2] != 8) return false;
        const unsigned flags = data_[3];
        // The gzip format defines only the low five flag bits; with any other set, the header may
        // hold something this parser cannot skip.
        if (flags >= 32) return false;
        size_t pos = 10;  // magic, method, flags, time, extra flags, system
        if (flags & 4) {
            if (pos + 2 > size_) return false;
            // Length of the extra field, low byte first: the bytes 05 01 stand for 5 + 256 = 261.
            // The two length bytes themselves are skipped along with it.
            const size_t extra = data_[pos] | (static_cast<size_t>(data_[pos + 1]) << 8);
            pos += 2 + extra;
        }
        for (unsigned bit : {8u, 16u}) {  // name, remark: zero-terminated
            if (!(flags & bit)) continue;
            while (pos < size_ && data_[pos] != 0) ++pos;
            ++pos;
        }
        if (flags & 2) pos += 2;  // header checksum
        // The skips above may carry pos past the end, but nothing is read from there, so this one
        // check covers them all and keeps the subtraction below from wrapping.
        if (pos > size_) return false;
        // zlib declares its input pointer without const in the default build; inflate does not
        // write through it.
        z_.next_in = const_cast<Bytef*>(data_ + pos);
        z_.avail_in = static_cast<uInt>(std::min<size_t>(size_ - pos, UINT_MAX));
        return true;
    }

    // Images cut to whole words may lack the trailer; one that is there must agree.
    bool TrailerMatches() const {
        // After the end of the stream, next_in stands just behind the deflate data, where the gzip
        // trailer begins: four bytes of checksum, then four of length.
        if (z_.avail_in < 8) return true;
        const unsigned char* t = z_.next_in;
        // Both numbers are stored low byte first. The top byte is widened to unsigned before its
        // shift, because from 128 up it would not fit a signed int.
        const uint32_t crc =
            t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
        const uint32_t isize =
            t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<uint32_t>(t[7]) << 24);
        // The trailer holds the length modulo 2^32, so the 64-bit total is cut to the same width.
        return crc == crc_ && isize == static_cast<uint32_t>(total_);
    }

    // Borrowed, not copied: the image must stay in place while the source is in use.
    const unsigned char* data_;
    size_t size_;
    z_stream z_;
    bool inflating_ = false;
    bool ended_ = false;
    uLong crc_ = crc32(0L, Z_NULL, 0);
    uint64_t total_ = 0;
};

// Serves bytes the caller keeps. Null data count as empty whatever the size says, which FromText
// uses to start with an empty archive.
class PlainMemorySource : public ByteSource {
public:
    PlainMemorySource(const void* data, size_t size)
        : data_(static_cast<const char*>(data)), size_(data ? size : 0) {}
    size_t SizeHint() const override { return size_; }
    long Read(char* buffer, size_t length) override {
        const size_t n = std::min({length, size_ - pos_, kReadChunk});
        if (n) std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Fills `buffer` up to `length` bytes or the end of the source.
long ReadFull(ByteSource& src, char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const long got = src.Read(buffer + done, length - done);
        if (got < 0) return got;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    // A result below `length` therefore means the source has ended, not merely that one Read came
    // back short.
    return static_cast<long>(done);
}

[[noreturn]] void RaiseReadFailure(long failure) {
    if (failure == kReadIoError) KV_RAISE_MSG(2, "Can't open file");
    KV_RAISE_MSG(3, "Invalid filesize");
}

// The size header as the "%d" conversion reads it: blanks, a sign, digits.
bool ParseSizeHeader(const char* text, long long* value) {
    char* end = nullptr;
    errno = 0;
    // A number too large or too small for the type ends up as LLONG_MAX, which Load refuses by its
    // upper limit. Text that does not begin with a number, such as "[General]", has no size
    // header.
    const long long v = strtoll_l(text, &end, 10, CLocale());
    if (end == text) return false;
    *value = (errno == ERANGE) ? LLONG_MAX : v;
    return true;
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A plain file read line by line in file mode; more than the largest text in all is
// refused, as the whole-text reader does.
class LineReader {
public:
    // Does not own the stream; the caller keeps it open for as long as lines are read.
    explicit LineReader(FILE* f) : f_(f) {}
    // A whole line, without its line feed and carriage return.
    bool Next(std::string& line) {
        line.clear();
        int c;
        while ((c = std::fgetc(f_)) != EOF) {
            // Counts across all lines, line feeds included, so the limit also stops an endless
            // file that consists of short lines or has no line feed at all.
            if (++bytes_ > KvArchive::kMaxTextBytes + KvArchive::kSizeHeaderLength)
                KV_RAISE_MSG(3, "Invalid filesize");
            // Lines end at the LF here, whereas NextLine splits the text in memory at the CR.
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        // A last line without a line feed still counts; only an end with nothing before it
        // finishes the reading.
        if (c == EOF && line.empty()) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    FILE* f_;
    size_t bytes_ = 0;
};

}  // namespace

KvArchive::KvArchive(const char* fileName, int mode, int saveOnDestroy, int traceLevel,
                     const void* image, int imageSize)
    : fileName_(fileName ? fileName : ""),
      mode_(mode),
      saveOnDestroy_(saveOnDestroy),
      image_(image),
      imageSize_(imageSize) {
    // The trace comes first, so that a failure in Load can already be logged.
    MakeTrace(traceLevel);
    // In file mode nothing is opened here: text_ stays null, and a missing file shows only at the
    // first access.
    if (mode_ & InMemory) {
        Load(image_, image_ && imageSize_ > 0 ? static_cast<size_t>(imageSize_) : 0, false);
    }
}

// InMemory is forced, whatever the caller's mode, since there is no file behind the data. The
// label takes the place of the file name, so Save without a name would use it as its target;
// saving on destruction is off.
KvArchive::KvArchive(FromMemoryTag, const void* data, size_t size, const char* label, int mode,
                     int traceLevel)
    : fileName_(label ? label : ""),
      mode_(mode | InMemory),
      saveOnDestroy_(0),
      image_(nullptr),
      imageSize_(0) {
    MakeTrace(traceLevel);
    Load(data, size, true);
}

std::unique_ptr<KvArchive> KvArchive::FromMemory(const void* data, size_t size, const char* label,
                                                 int mode, int traceLevel) {
    return std::unique_ptr<KvArchive>(
        new KvArchive(FromMemoryTag{}, data, size, label, mode, traceLevel));
}

std::unique_ptr<KvArchive> KvArchive::FromText(std::string_view text, const char* label, int mode) {
    // Loading null data creates an empty text without any source. The real text is then put in
    // directly, past the size header check, so a text that begins with a number keeps it.
    auto archive =
        std::unique_ptr<KvArchive>(new KvArchive(FromMemoryTag{}, nullptr, 0, label, mode, -1));
    try {
        std::string copy(text);
        StripLineBreaksAtEnd(copy);
        *archive->text_ = std::move(copy);
        archive->headersValid_ = false;
    } catch (const std::bad_alloc&) {
        KV_RAISE_MSG(1, "Allocating input-buffer");
    }
    return archive;
}

KvArchive::~KvArchive() {
    if ((mode_ & InMemory) && saveOnDestroy_) {
        try {
            // Without arguments, Save uses the archive's own file name and mode.
            Save(nullptr, 0);
        } catch (...) {
            // Save has traced the failure; a destructor cannot report it further.
        }
    }
}

void KvArchive::MakeTrace(int traceLevel) {
    // A negative level means no trace: trace_ stays null, which is why its users test it first.
    if (traceLevel < 0) return;
    try {
        trace_ = std::make_unique<TraceLog>(kTraceFileName, traceLevel, true);
    } catch (const std::bad_alloc&) {
        KV_RAISE_MSG(1, "Can't create trace-class");
    }
    trace_->Trace(traceLevel, "ARCHIVE Class\n");
}

void KvArchive::Load(const void* data, size_t size, bool fromMemoryOnly) {
    // A function rather than a single source, because the sources cannot be rewound: a text
    // without a size header is opened a second time to start from its first byte.
    auto open = [&]() -> std::unique_ptr<ByteSource> {
        if (fromMemoryOnly) {
            const auto* bytes = static_cast<const unsigned char*>(data);
            // Data with the gzip signature are handled only as gzip; a broken header makes the
            // load fail instead of passing the bytes on as plain text.
            if (data && size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
                return GzImageSource::Open(data, size);
            }
            return std::make_unique<PlainMemorySource>(data, size);
        }
        // The file takes precedence, and the image serves only when the file cannot be opened. An
        // image is expected as gzip, and a null one gives no source.
        if (auto file = GzFileSource::Open(fileName_.c_str())) return file;
        return GzImageSource::Open(data, size);
    };

    try {
        std::unique_ptr<ByteSource> src = open();
        if (!src) {
            if (trace_) {
                trace_->TraceError(0, __FILE__, __LINE__, "File not found: ", fileName_.c_str());
            }
            trace_.reset();
            KV_RAISE_MSG(2, "Can't open file");
        }

        // Zero-filled and one byte longer than the header, so the number parser finds a terminator
        // even when the source is shorter.
        char head[kSizeHeaderLength + 1] = {};
        const long headGot = ReadFull(*src, head, kSizeHeaderLength);
        if (headGot < 0) RaiseReadFailure(headGot);

        long long stored = 0;
        // One byte past the largest text: reading that far shows the source is too long
        // (a device without end, a compressed bomb) without reading any further.
        size_t limit = kMaxTextBytes + 1;
        const bool hasHeader = ParseSizeHeader(head, &stored);
        if (!hasHeader) {
            // A text without the header is read whole, from its start.
            if (trace_) trace_->Trace(4, "No size stored");
            src = open();
            if (!src) KV_RAISE_MSG(2, "Can't open file");
        } else {
            // Refused before anything is sized from it; a header larger than the data is
            // checked once the data have been read.
            if (stored <= 0 ||
                static_cast<unsigned long long>(stored) > kMaxTextBytes + kSizeHeaderSurplus)
                KV_RAISE_MSG(3, "Invalid filesize");
            // The stored number counts the surplus on top of the text, so the source normally ends
            // before this limit is reached. Bytes beyond the stored count are left unread.
            limit = std::min(limit, static_cast<size_t>(stored));
        }

        // Grown by what actually arrives, never sized from the header.
        auto text = std::make_unique<std::string>();
        // The hint only saves reallocations, and the limit caps it, so a wrong one does no more
        // than cost time.
        text->reserve(std::min(limit, src->SizeHint()) + 1);
        char chunk[16384];
        while (text->size() < limit) {
            const long got = src->Read(chunk, std::min(sizeof chunk, limit - text->size()));
            if (got < 0) RaiseReadFailure(got);
            if (got == 0) break;
            text->append(chunk, static_cast<size_t>(got));
        }
        if (text->size() > kMaxTextBytes) KV_RAISE_MSG(3, "Invalid filesize");
        // The header is the text length plus its surplus; claiming more than arrived means
        // the file was cut or the header is wrong.
        if (hasHeader && static_cast<unsigned long long>(stored) >
                             text->size() + static_cast<unsigned long long>(kSizeHeaderSurplus)) {
            KV_RAISE_MSG(3, "Invalid filesize");
        }
        StripLineBreaksAtEnd(*text);
        // Taken over only once the checks have passed, and the read position and header index
        // start anew because they refer to offsets in the text.
        text_ = std::move(text);
        readPos_ = 0;
        lastSection_.clear();
        headersValid_ = false;
    } catch (const std::bad_alloc&) {
        KV_RAISE_MSG(1, "Allocating input-buffer");
    }
}

int KvArchive::IsOpen() const {
    if (mode_ & InMemory) return text_ ? 1 : 0;
    // File mode keeps no stream open, so this tries the file each time and tells whether it can be
    // opened now.
    FilePtr f(OpenInputStream(fileName_.c_str(), kMaxFileBytes));
    return f ? 1 : 0;
}

// The view refers to the archive's own text and ends with the next write, which replaces that
// text. In file mode there is none, and this raises code 4.
std::string_view KvArchive::CheckedText() const {
    if (!text_) KV_RAISE_MSG(4, "No valid memory pointer");
    return *text_;
}

// A line ends at the next CR, an LF right after it belongs to the line end; an LF alone
// does not end a line.
bool KvArchive::NextLine(size_t& pos, std::string_view& line) const {
    const std::string_view text = CheckedText();
    if (pos >= text.size()) return false;
    const size_t cr = text.find('\r', pos);
    if (cr == std::string_view::npos) {
        line = text.substr(pos);
        // The last line usually has no CR, as trailing line breaks are stripped on loading; it is
        // still returned, and the call after it gives false.
        pos = text.size();
        return true;
    }
    line = text.substr(pos, cr - pos);
    pos = cr + 1;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return true;
}

// `value` points either into the archive's text or into `storage`, which file mode needs because
// its line buffer is gone on return. The caller must keep `storage` alive while using the value.
bool KvArchive::FindValue(const char* section, const char* key, std::string& storage,
                          std::string_view& value) {
    // With the '=' included, the key "Size" does not match a line "SizeX=640", although lines are
    // compared by prefix.
    const std::string keyEq = std::string(key) + "=";
    if (mode_ & InMemory) return FindValueInText(section, keyEq, value);
    if (!FindValueInFile(section, keyEq, storage)) return false;
    value = storage;
    return true;
}

bool KvArchive::FindValueInText(const char* section, std::string_view keyEq,
                                std::string_view& value) {
    std::string_view line;
    // Keys of one section read in file order cost one line each.
    if (readPos_ != 0 && lastSection_ == section) {
        // Only the one line after the last hit is tried. If it holds another key, the search below
        // starts over at the section's first line, so keys may be read in any order, just more
        // slowly.
        size_t pos = readPos_;
        if (NextLine(pos, line) && StartsWithNoCase(line, keyEq)) {
            readPos_ = pos;
            value = ValueOf(line);
            return true;
        }
    }

    if (!headersValid_) {
        headers_.clear();
        size_t pos = 0;
        while (NextLine(pos, line)) {
            // NextLine has already moved on, so the stored position is that of the first line
            // after the header. try_emplace keeps the first of several equal headers.
            if (!line.empty() && line[0] == '[') headers_.try_emplace(std::string(line), pos);
        }
        headersValid_ = true;
    }
    // The header has to match a whole line exactly, in upper and lower case too, unlike the keys.
    const auto header = headers_.find(std::string("[") + section + "]");
    if (header == headers_.end()) {
        readPos_ = text_->size();
        lastSection_.clear();
        return false;
    }
    size_t pos = header->second;
    lastSection_ = section;
    while (NextLine(pos, line)) {
        // The next header ends the section, so a key of the same name further down is not taken.
        if (!line.empty() && line[0] == '[') break;
        if (StartsWithNoCase(line, keyEq)) {
            readPos_ = pos;
            value = ValueOf(line);
            return true;
        }
    }
    readPos_ = pos;
    // Forgets the section after a miss, so that its next key is searched from the header again and
    // not from where this search stopped.
    lastSection_.clear();
    return false;
}

// Opens the file and reads it from the start for each lookup, so changes made by others are seen,
// at the cost of a full scan.
bool KvArchive::FindValueInFile(const char* section, std::string_view keyEq, std::string& value) {
    FilePtr f(OpenInputStream(fileName_.c_str(), kMaxFileBytes));
    if (!f) KV_RAISE_MSG(2, "Can't open file");
    const std::string header = std::string("[") + section + "]";
    LineReader reader(f.get());
    std::string line;
    bool inSection = false;
    while (reader.Next(line)) {
        if (!inSection) {
            inSection = line == header;
            continue;
        }
        // Gives up at the end of the first matching section; a second one with the same name is
        // not searched.
        if (!line.empty() && line[0] == '[') return false;
        if (StartsWithNoCase(line, keyEq)) {
            // Copied, because the line buffer ends with this function.
            value.assign(ValueOf(line));
            return true;
        }
    }
    return false;
}

int KvArchive::ReadString(const char* section, const char* key, const char* defaultValue, char* out,
                          int outSize) {
    std::string storage;
    std::string_view answer;
    // The default replaces only a missing key: a line "Name=" gives an empty string.
    if (!FindValue(section ? section : "", key ? key : "", storage, answer)) {
        answer = defaultValue ? defaultValue : "";
    }
    if (!out || outSize < 1) return 0;
    // Longer values are cut to fit, and the count returned is what was copied: "kvvix516" into 4
    // bytes gives "kvv" and 3.
    const size_t n = std::min(answer.size(), static_cast<size_t>(outSize - 1));
    std::memcpy(out, answer.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int KvArchive::ReadInt(const char* section, const char* key, int defaultValue) {
    char def[32];
    // The default goes through the same text conversion as a stored value, so a missing key needs
    // no path of its own.
    std::snprintf(def, sizeof def, "%d", defaultValue);
    char buf[259];
    ReadString(section, key, def, buf, sizeof buf);

    // "%d" first, into a variable that holds the default; a 0 there is tried as hex.
    int result = defaultValue;
    char* end = nullptr;
    const long long dec = strtoll_l(buf, &end, 10, CLocale());
    // Larger numbers keep their low 32 bits: "4294967295" becomes -1. Callers that need them
    // refused have to check the text themselves.
    if (end != buf) result = static_cast<int>(dec);
    // "0x1F" gives decimal 0 first and then 31. With a default of 0, text such as "abc" is also
    // tried here and gives 2748.
    if (result == 0) {
        const unsigned long hex = strtoul_l(buf, &end, 16, CLocale());
        if (end != buf) result = static_cast<int>(static_cast<unsigned int>(hex));
    }
    return result;
}

double KvArchive::ReadDouble(const char* section, const char* key, double defaultValue) {
    // "%f" keeps six decimals, so a default of 0.0000001 would arrive as 0.
    const std::string def = FormatC("%f", defaultValue);
    char buf[259];
    ReadString(section, key, def.c_str(), buf, sizeof buf);
    // A stored value that is not a number gives 0, not the default, which stands in only for a
    // missing key.
    return strtod_l(buf, nullptr, CLocale());
}

int KvArchive::WriteString(const char* section, const char* key, const char* value) {
    section = section ? section : "";
    key = key ? key : "";
    value = value ? value : "";
    if (mode_ & InMemory) {
        WriteInText(section, key, value);
    } else {
        WriteInFile(section, key, value);
    }
    // Failures raise an error, so a return at all means the entry was written.
    return 1;
}

void KvArchive::WriteInt(const char* section, const char* key, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    WriteString(section, key, buf);
}

void KvArchive::WriteDouble(const char* section, const char* key, double value) {
    // "%g" keeps six significant digits: 1234567 is stored as 1.23457e+06, so a value may come
    // back slightly rounded.
    WriteString(section, key, FormatC("%g", value).c_str());
}

// Builds a complete new text with the entry in it and then swaps it in, so the old text is
// untouched if memory runs out. Each write therefore costs a pass over the whole archive.
void KvArchive::WriteInText(const char* section, const char* key, const char* value) {
    const std::string_view text = CheckedText();
    try {
        const std::string header = std::string("[") + section + "]";
        const std::string keyEq = std::string(key) + "=";
        const std::string entry = keyEq + value;
        std::string out;
        out.reserve(text.size() + header.size() + entry.size() + 10);
        auto put = [&out](std::string_view line) {
            out.append(line);
            out.append("\r\n");
        };

        size_t pos = 0;
        std::string_view line;
        bool haveSection = false;
        // Copies everything up to and including the section's header. If it is not found, the
        // whole text has been copied by then and the header is added at the end.
        while (!haveSection && NextLine(pos, line)) {
            put(line);
            haveSection = StartsWithNoCase(line, header);
        }
        if (!haveSection) put(header);
        bool written = false;
        while (NextLine(pos, line)) {
            // Replaces the key's first line in place, with the key spelled as the caller gives it.
            if (!written && StartsWithNoCase(line, keyEq)) {
                put(entry);
                written = true;
                continue;
            }
            // The next section begins before the key was found, so the new entry goes in front of
            // that header. From then on `written` keeps equal keys in later sections as they are.
            if (!written && !line.empty() && line[0] == '[') {
                put(entry);
                written = true;
            }
            put(line);
        }
        // Reached when the section is the last one, or new, and does not hold the key yet.
        if (!written) put(entry);

        // Each line was given a line break, while the stored form has none at its end, as after
        // Load.
        StripLineBreaksAtEnd(out);
        *text_ = std::move(out);
    } catch (const std::bad_alloc&) {
        KV_RAISE_MSG(1, "Can't create output buffer");
    }
    // The text has changed under the read position: the next lookup starts afresh.
    readPos_ = 0;
    lastSection_.clear();
    headersValid_ = false;
}

// Follows the same steps as WriteInText, but copies line by line into a replacement that takes the
// file's place on Commit. The file must already exist; it is not created here.
void KvArchive::WriteInFile(const char* section, const char* key, const char* value) {
    FilePtr in(OpenInputStream(fileName_.c_str(), kMaxFileBytes));
    if (!in) KV_RAISE_MSG(2, "Can't open input file");
    // File mode copies text lines; a compressed archive would be destroyed by that.
    const int c0 = std::fgetc(in.get());
    const int c1 = std::fgetc(in.get());
    if (c0 == 0x1F && c1 == 0x8B) KV_RAISE_MSG(2, "Can't open input file");
    // Also clears the end-of-file state that the two test reads leave behind on a file shorter
    // than two bytes.
    std::rewind(in.get());

    ReplacementFile out(fileName_, ReplacementFile::Links::Follow);
    if (!out.Opened()) KV_RAISE_MSG(2, "Can't open output file");

    const std::string header = std::string("[") + section + "]";
    const std::string keyEq = std::string(key) + "=";
    const std::string entry = keyEq + value;
    auto put = [&out](std::string_view line) {
        out.Write(line.data(), line.size());
        out.Write("\r\n", 2);
    };

    LineReader reader(in.get());
    std::string line;
    bool haveSection = false;
    while (!haveSection && reader.Next(line)) {
        put(line);
        haveSection = StartsWithNoCase(line, header);
    }
    if (!haveSection) put(header);
    bool written = false;
    while (reader.Next(line)) {
        if (!written && StartsWithNoCase(line, keyEq)) {
            put(entry);
            written = true;
            continue;
        }
        if (!written && !line.empty() && line[0] == '[') {
            put(entry);
            written = true;
        }
        put(line);
    }
    if (!written) put(entry);
    // fgetc reports a read error as the end of the file, so without this check a copy cut short by
    // one would look complete and be committed.
    if (std::ferror(in.get())) out.Fail(EIO);
    in.reset();

    if (!out.Commit()) KV_RAISE_MSG(2, "Can't open output file");
}

int KvArchive::Save(const char* fileName, int flags) {
    // File mode has no text to save, so nothing is written and the result is 0.
    if ((!(mode_ & InMemory) && flags == 0) || !text_) return 0;
    const std::string target = fileName ? fileName : fileName_;
    // Flags replace the archive's mode as a whole: without Compressed among them, the file is
    // written plain even if the archive was opened as compressed.
    const int effective = flags ? flags : mode_;

    auto fail = [&]() {
        if (trace_) trace_->TraceError(0, __FILE__, __LINE__, "Can't open file: ", target.c_str());
        KV_RAISE_MSG(2, "Can't open file");
    };

    const std::string& text = *text_;
    // What the reader would refuse is not stored.
    if (target.empty() || text.size() > kMaxTextBytes) fail();
    char header[32];
    // Eight digits and a line break. Load reads exactly kSizeHeaderLength bytes before the text,
    // so the format and that constant must change together.
    std::snprintf(header, sizeof header, "%08d\r\n",
                  static_cast<int>(text.size()) + kSizeHeaderSurplus);

    ReplacementFile out(target, ReplacementFile::Links::Follow);
    if (!out.Opened()) fail();
    if (effective & Compressed) {
        // zlib closes the descriptor it is given; the replacement keeps its own for the sync.
        const int dupFd = dup(out.Fd());
        gzFile gz = dupFd >= 0 ? gzdopen(dupFd, "wb") : nullptr;
        if (!gz) {
            if (dupFd >= 0) close(dupFd);
            fail();
        }
        bool ok = gzwrite(gz, header, kSizeHeaderLength) == kSizeHeaderLength;
        for (size_t done = 0; ok && done < text.size();) {
            const unsigned int n =
                static_cast<unsigned int>(std::min<size_t>(text.size() - done, kReadChunk));
            ok = gzwrite(gz, text.data() + done, n) == static_cast<int>(n);
            done += n;
        }
        // gzclose writes out what zlib still holds, so a full disk may show only here and its
        // result counts like that of a write.
        if (gzclose(gz) != Z_OK) ok = false;
        if (!ok) out.Fail(EIO);
    } else {
        out.Write(header, kSizeHeaderLength);
        out.Write(text.data(), text.size());
    }
    if (!out.Commit()) fail();
    // A successful save gives 0 just like one with nothing to do; failures raise code 2 instead.
    return 0;
}
