/*
 * Formats trace lines with a time, process id and thread id, and appends each one to a log file.
 * Callers pass a level, and lines above the log's own level are dropped before any formatting or
 * file access. Trace and TraceError build the complete line in memory and hand it to WriteLine,
 * while TraceF formats its arguments and goes through Trace.
 */
#include "base/trace_log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/grabber_err.h"
#include "platform/hr_counter.h"
#include "platform/settings.h"
#include "util/input_file.h"

namespace {
long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

double Seconds(int64_t frequency) {
    int64_t count = 0;
    // A time of -1 in a line marks a counter that could not be read or has no usable frequency.
    if (!QueryCounter(&count) || frequency <= 0) return -1.0;
    return static_cast<double>(count) / static_cast<double>(frequency);
}
}  // namespace

TraceLog::TraceLog(const char* fileName, int32_t level, bool truncate) : level_(level) {
    std::memset(fileName_, 0, sizeof fileName_);
    std::strncpy(fileName_, fileName ? fileName : "", sizeof fileName_ - 1);
    frequency_ = CounterFrequency();
    if (!QueryCounter(&startCount_)) startCount_ = 0;
    // A log that is switched off leaves an existing file untouched, even when truncation is
    // requested.
    if (truncate && level_ >= 0) {
        const int fd = OpenLogFile(fileName_, true);
        if (fd >= 0) close(fd);
    }
}

void TraceLog::WriteLine(const char* line, size_t length) const {
    const int fd = OpenLogFile(fileName_, false);
    // Tracing is best effort: a line that cannot be written is dropped without telling the caller.
    if (fd < 0) return;
    // One write of the whole line: O_APPEND makes it land in one piece.
    const ssize_t n = write(fd, line, length);
    (void)n;
    close(fd);
}

void TraceLog::Trace(int32_t level, const char* text) const {
    // A log at level 1 takes lines of levels 0 and 1; at -1 it rejects even the errors, which are
    // traced at 0.
    if (level > level_) return;
    const int64_t frequency = CounterFrequency();
    char head[128];
    std::snprintf(head, sizeof head, "%.1f Time %.7f Process %d (%ld): ",
                  static_cast<double>(frequency), Seconds(frequency), static_cast<int>(getpid()),
                  ThreadId());
    std::string line = head;
    line += text ? text : "";
    line += '\n';
    WriteLine(line.data(), line.size());
}

void TraceLog::TraceF(int32_t level, const char* format, ...) const {
    if (level > level_) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer output is cut to 1023 characters here, whereas text given directly to Trace is not
    // shortened.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Trace(level, text);
}

void TraceLog::TraceError(int32_t level, const char* sourceFile, int32_t line, const char* text,
                          const char* text2) const {
    if (level > level_) return;
    char bare[256];
    // Names from an error record are already bare and pass through unchanged; full paths lose
    // their directories.
    CutSourceFileName(sourceFile ? sourceFile : "", bare);
    char head[128];
    std::snprintf(head, sizeof head, "%.7f Process %d (%ld): ", Seconds(frequency_),
                  static_cast<int>(getpid()), ThreadId());
    std::string out = head;
    out += text ? text : "";
    out += text2 ? text2 : "";
    out += "   [";
    out += bare;
    out += "(" + std::to_string(line) + ")]\n";
    WriteLine(out.data(), out.size());
}

TraceLog& LibraryLog() {
    // Made on first use, which the library's load step forces before any export runs.
    // Never destroyed: exports may still trace while static objects are torn down.
    static TraceLog* log = [] {
        // Until the lambda returns, use only this pointer: calling LibraryLog() here would
        // re-enter the initialization of its own static.
        auto* l = new TraceLog("LogFile.txt", ReadSetting(0, "Trace", "Level", -1));
        // Using the log's own level lets the opening line pass the filter whatever that level is.
        if (l->Level() >= 0) l->Trace(l->Level(), "Grabber Log File");
        // Unusable lines of the settings file are reported at the errors' level.
        SetSettingsWarningSink(
            [](void* log, const char* text) { static_cast<TraceLog*>(log)->Trace(0, text); }, l);
        return l;
    }();
    return *log;
}
