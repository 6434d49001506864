// The package's plain-text trace log: one line per event, the file opened, appended to
// and closed for every line, so lines of several threads and processes never tear.
#pragma once

#include <cstddef>
#include <cstdint>

class TraceLog {
public:
    // `truncate` empties an existing file first (the archive log does, the library log
    // appends). A negative level means the log is off.
    TraceLog(const char* fileName, int32_t level, bool truncate = false);

    int32_t Level() const { return level_; }
    void SetLevel(int32_t level) { level_ = level; }
    const char* FileName() const { return fileName_; }

    // Information line, when `level` is not above the log's level.
    void Trace(int32_t level, const char* text) const;
    void TraceF(int32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Error line with the bare source file name and line in brackets.
    void TraceError(int32_t level, const char* sourceFile, int32_t line, const char* text,
                    const char* text2 = nullptr) const;

private:
    void WriteLine(const char* line, size_t length) const;

    char fileName_[256];
    int32_t level_;
    int64_t frequency_;
    int64_t startCount_;
};

// The library log "LogFile.txt" in the current directory, level from "Trace"/"Level".
TraceLog& LibraryLog();
