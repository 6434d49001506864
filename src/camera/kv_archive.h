// KvArchive: the package's keyed text file. Sections in square brackets, each a list of
// key=value lines, read from a file or from a text in memory, stored plain or gzip-
// compressed. The camera database, context files and the firmware dependency table all
// use this form.
//
// Two ways of working:
//  - whole-text mode (InMemory): the constructor reads the whole text once (plain or gzip,
//    a built-in compressed image standing in when the file is missing); lookups and writes
//    work on the text in memory and Save stores it;
//  - file mode: every lookup scans the file, every write copies it into a replacement.
//
// Every failure is thrown as a GrabberErr (codes 1..4). A missing section or key is not a
// failure: the default stands. An archive is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class TraceLog;

class KvArchive {
public:
    // Mode bits.
    static constexpr int InMemory = 1;    // whole-text mode; clear: file mode
    static constexpr int Compressed = 2;  // Save writes a gzip file; clear: a plain file

    // The stored form starts with this many bytes: "%08d\r\n" of (text length + 100).
    static constexpr int kSizeHeaderLength = 10;
    static constexpr int kSizeHeaderSurplus = 100;
    // Largest text an archive holds (the camera database is some 110 KB). A longer one,
    // a size header claiming more, or a source without end (/dev/zero, a compressed bomb)
    // is refused with code 3 "Invalid filesize" once this much has been read; Save refuses
    // to store a longer text.
    static constexpr size_t kMaxTextBytes = 16u << 20;

    // `image`/`imageSize`: a gzip member in memory, read in place of the file when the file
    // cannot be opened (whole-text mode only); borrowed, may be null. A trace log
    // "kv_arch.trc" is kept when `traceLevel` is 0 or more.
    KvArchive(const char* fileName, int mode, int saveOnDestroy = 0, int traceLevel = -1,
              const void* image = nullptr, int imageSize = 0);

    // A whole-text archive over bytes held in memory; no file is ever opened for reading.
    // The bytes are what a file would hold: a gzip member or plain bytes, with or without
    // the size header. `label` becomes the archive's name (Save with no name writes there);
    // it may be null. Raises like the file constructor.
    static std::unique_ptr<KvArchive> FromMemory(const void* data, size_t size,
                                                 const char* label = nullptr, int mode = InMemory,
                                                 int traceLevel = -1);

    // A whole-text archive over a bare text (no size header is looked for), for tables
    // that arrive already unpacked.
    static std::unique_ptr<KvArchive> FromText(std::string_view text, const char* label = nullptr,
                                               int mode = InMemory);

    virtual ~KvArchive();

    KvArchive(const KvArchive&) = delete;
    KvArchive& operator=(const KvArchive&) = delete;

    // Whole-text mode: 1 while a text is held. File mode: 1 if the file opens for reading.
    int IsOpen() const;

    // Copies the value (or `defaultValue`) into `out`, at most outSize - 1 characters, and
    // terminates it; gives the number of characters copied.
    int ReadString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize);
    // Decimal first; when that yields 0, hexadecimal. Text without digits keeps the default.
    int ReadInt(const char* section, const char* key, int defaultValue);
    double ReadDouble(const char* section, const char* key, double defaultValue);

    // Sets key=value in the section (adding either when missing). Gives 1.
    int WriteString(const char* section, const char* key, const char* value);
    void WriteInt(const char* section, const char* key, int value);
    void WriteDouble(const char* section, const char* key, double value);  // "%g"

    // Stores the text with its size header. Null `fileName`: the archive's own name;
    // `flags` 0: the archive's mode. Does nothing in file mode with flags 0 or without a
    // text. The file is replaced only once the new content is completely on disk; a path
    // through symbolic links replaces their target. A file the caller may not write, or
    // that is no regular file, is refused with code 2. Gives 0.
    int Save(const char* fileName = nullptr, int flags = 0);

    const char* FileName() const { return fileName_.c_str(); }
    int Mode() const { return mode_; }
    // Whole-text mode: the text held (no trailing line break); empty in file mode.
    std::string_view Text() const { return text_ ? std::string_view(*text_) : std::string_view(); }

private:
    struct FromMemoryTag {};
    KvArchive(FromMemoryTag, const void* data, size_t size, const char* label, int mode,
              int traceLevel);

    void MakeTrace(int traceLevel);
    void Load(const void* data, size_t size, bool fromMemoryOnly);

    // Whole-text mode line access.
    bool NextLine(size_t& pos, std::string_view& line) const;
    std::string_view CheckedText() const;

    // The value found, as a view into the text (whole-text mode) or into `storage`.
    bool FindValue(const char* section, const char* key, std::string& storage,
                   std::string_view& value);
    bool FindValueInText(const char* section, std::string_view keyEq, std::string_view& value);
    bool FindValueInFile(const char* section, std::string_view keyEq, std::string& value);
    void WriteInText(const char* section, const char* key, const char* value);
    void WriteInFile(const char* section, const char* key, const char* value);

    std::string fileName_;
    int mode_;
    std::unique_ptr<std::string> text_;  // whole-text mode; null when none is held
    size_t readPos_ = 0;
    // Section of the last successful lookup: with readPos_, the fast path for reading the
    // keys of one section in file order. Held per archive, so archives never answer each
    // other's lookups.
    std::string lastSection_;
    // Header line -> offset after its first occurrence; built on the first lookup that
    // scans, dropped whenever the text changes. Lookups that change section would otherwise
    // scan the text from its start.
    std::unordered_map<std::string, size_t> headers_;
    bool headersValid_ = false;
    std::unique_ptr<TraceLog> trace_;
    int saveOnDestroy_;
    const void* image_;
    int imageSize_;
};
