// The calling thread's last-error record.
#pragma once

#include "base/grabber_err.h"

// The thread's own record, or the process-wide fallback record when the thread has none.
GrabberErr& LastErrorRecord();

// Traces the error line (level 0) and copies the error into the thread's record.
void StoreLastError(const GrabberErr& err);

// The text of kv_GetErrorCodeEx for `err` (at most 255 characters).
void FormatErrorText(const GrabberErr& err, char (&text)[256]);
