/*
 * Turns error codes into constant texts from one table, which is also the source of a second array
 * holding only the codes, in the same order. Lookups scan the table from the top and hand out
 * pointers to constant data, so callers need no lock and free nothing. A new row reaches both
 * functions without further edits.
 */
#include "base/error_text.h"

namespace {

struct Entry {
    int32_t code;
    // Points to a string literal, so a text returned to a caller stays valid after the call.
    const char* text;
};

// At most 79 characters each, so a text fits the record's message field.
constexpr Entry kTexts[] = {
    {4, "archive: no valid memory pointer"},
    {3, "archive: invalid file size"},
    {2, "file cannot be opened"},
    {1, "board already open (in this or another process), or archive set-up failed"},
    {0, "unclassified failure"},
    {-1, "board handle outside 0..15, or no board with that board number"},
    {-4, "no grabber board present"},
    {-6, "the frame buffer or its memory cannot be made"},
    {-7, "no context loaded: call kv_InitContext (or kv_SelectCamera) first"},
    {-10, "out of memory"},
    {-12, "the image does not fit the buffer"},
    {-13, "the board handle names no open board"},
    {-15, "empty or missing file name, or the file cannot be opened as an archive"},
    {-16, "error reading or writing the context file"},
    {-18, "context file of an unsupported version"},
    {-19, "no buffer assigned"},
    {-21, "unsupported acquisition memory format"},
    {-22, "Function not implemented"},
    {-23, "the hardware did not finish in time (no frame came)"},
    {-24, "invalid argument"},
    {-25, "missing event handle for interrupt events"},
    {-28, "the board's identification memory does not answer"},
    {-29, "buffer not found"},
    {-37, "the image does not fit the buffer"},
    {-38, "a DMA channel did not reach the requested state"},
    {-40, "sub-index of the setting out of range (channel 0..3)"},
    {-41, "kernel driver not present or not started"},
    {-44, "a grabber object, path or camera database cannot be made"},
    {-45, "two boards carry the same board number"},
    {-46, "pixel clock outside the synthesizer's or the camera's range"},
    {-48, "camera type not in the camera database, or not for the loaded firmware"},
    {-97, "timing or DMA set-up refers to a channel without buffer or beyond the fourth"},
    {-98, "the camera database is not made for this board type"},
    {-99, "the hardware did not answer after all retries"},
    {-101, "FPGA configuration failed"},
    {-102, "firmware file cannot be opened or its name is too long"},
    {-126, "no firmware file name"},
    {-300, "the driver does not implement interrupt events"},
    {-301, "interrupt events already active"},
    {-302, "no interrupt events to reset, disable or read"},
    {-303, "interrupt events cannot be changed from their own callback"},
    {-304, "invalid event mask"},
    {-305, "invalid thread priority"},
    {-306, "the events of the event thread cannot be made"},
    {-307, "the event thread cannot be started"},
};

// Derived from the table, so the code array and the count reported to callers grow with it.
constexpr int kCount = sizeof kTexts / sizeof kTexts[0];

struct CodeList {
    int32_t codes[kCount];
    // The empty initializer zeroes the array first, since a constexpr constructor may not leave
    // members uninitialized before C++20; the loop then fills every element.
    constexpr CodeList() : codes() {
        for (int i = 0; i < kCount; ++i) codes[i] = kTexts[i].code;
    }
};
// Built at compile time, so it is ready even for code that runs during static initialization.
constexpr CodeList kCodes;

}  // namespace

// The first matching row wins. For example, -12 yields its text, while -2 has no row and gives
// null, which the last-error code replaces with an empty string.
const char* ErrorCodeText(int32_t code) {
    for (const Entry& e : kTexts)
        if (e.code == code) return e.text;
    return nullptr;
}

// The count pointer must not be null, because it is written unchecked.
const int32_t* ErrorCodes(int* count) {
    *count = kCount;
    return kCodes.codes;
}
