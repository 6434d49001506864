#include "base/last_error.h"

#include "base/error_text.h"
#include "base/trace_log.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {
// Shared by threads that have no record of their own.
GrabberErr& Fallback() {
    static GrabberErr* fallback = new GrabberErr();
    return *fallback;
}

struct ThreadRecord {
    std::unique_ptr<GrabberErr> record{new (std::nothrow) GrabberErr()};
};
thread_local ThreadRecord t_record;
}  // namespace

GrabberErr& LastErrorRecord() {
    GrabberErr* own = t_record.record.get();
    return own ? *own : Fallback();
}

namespace {
// The record's own message, else what its code means.
const char* MessageOf(const GrabberErr& err) {
    if (err.message[0] != '\0') return err.message;
    const char* text = ErrorCodeText(err.code);
    return text ? text : "";
}
}  // namespace

void StoreLastError(const GrabberErr& err) {
    char text[128];
    std::snprintf(text, sizeof text, "Error %d: %s", err.code, MessageOf(err));
    LibraryLog().TraceError(0, err.file, err.line, text);
    GrabberErr& rec = LastErrorRecord();
    rec.code = err.code;
    rec.line = err.line;
    std::memcpy(rec.file, err.file, sizeof rec.file);
    rec.file[255] = '\0';
    std::memcpy(rec.message, err.message, sizeof rec.message);
    rec.message[79] = '\0';
}

void FormatErrorText(const GrabberErr& err, char (&text)[256]) {
    // The code's meaning stands where the record has no message of its own.
    char full[640];
    const int len = std::snprintf(full, sizeof full, "Errorcode: %d", err.code);
    if (len < 120) {
        std::snprintf(full + len, sizeof full - static_cast<size_t>(len), "Line: %d in File %s: %s",
                      err.line, err.file, MessageOf(err));
    }
    std::memcpy(text, full, sizeof text - 1);  // cut at 255 characters
    text[sizeof text - 1] = '\0';
}
