// Opening the files the library reads (archives, firmware containers, the machine
// description) and the logs it appends to, such that no path can make a call wait or
// read without end: only regular files are taken, and opening never blocks (a FIFO
// without a writer, a device, a directory or a symbolic-link loop fail at once).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

// errno of a path that exists but is no regular file (a directory gives EISDIR).
inline constexpr int kNotRegularFile = EINVAL;

// What an errno of these functions means, for messages ("not a regular file" for
// kNotRegularFile, "larger than allowed" for EFBIG, else the system's text).
const char* InputFileErrorText(int error);

// Opens a regular file for reading that holds at most `maxBytes`. The descriptor, or -1
// with errno: the open's own, EISDIR, kNotRegularFile, or EFBIG for a larger file.
// `size` (optional) receives the file's size.
int OpenInputFile(const char* path, uint64_t maxBytes, uint64_t* size = nullptr);

// Whether OpenInputFile would open the file (it is opened and closed again).
bool CanReadInputFile(const char* path, uint64_t maxBytes);

// As OpenInputFile, as a stdio stream ("rb"); null with errno set.
FILE* OpenInputStream(const char* path, uint64_t maxBytes);

// Reads a whole regular file of at most `maxBytes` into `text`, with its permission bits
// into `mode` when given; false with errno set.
bool ReadInputFile(const char* path, uint64_t maxBytes, std::string* text,
                   unsigned* mode = nullptr);

// Opens a log for appending (created with `mode` when missing, emptied first when
// `truncate`); a path that is no regular file is refused (-1, errno set), so that a FIFO
// or device never holds up the caller.
int OpenLogFile(const char* path, bool truncate, unsigned mode = 0644);

// Opens a device setting's path for writing without waiting: a character device or a
// regular file (tests stand one in for the device); -1 with errno set for anything else.
int OpenDeviceForWriting(const char* path);
