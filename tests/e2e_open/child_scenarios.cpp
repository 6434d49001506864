// Scenarios run by child processes (open_support.h): each checks what the public API
// gives in a process of its own and exits with 0 when everything was as expected, before
// any test of this program runs.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvvix716.h"
#include "test_util.h"

namespace {

// Counts failed checks of the one scenario this process runs. It is handed to RunChildScenario at
// the end of the file, where it decides the outcome the parent test sees.
int g_failures = 0;

// A failed check is recorded and printed but does not end the scenario, so callers must guard
// every later use of a handle themselves. The error printed is the library's latest one, which
// need not belong to the check that failed.
void Check(bool ok, const char* what) {
    if (!ok) {
        ++g_failures;
        char text[256];
        kv_GetErrorCodeEx(text, sizeof text);
        std::fprintf(stderr, "child: %s (last error %d: %s)\n", what, kv_GetErrorCode(), text);
    }
}

// kv_OpenHW with `number` must fail with `code`.
void ExpectOpenFails(int number, int code, const char* what) {
    const int result = kv_OpenHW(number, 0);
    // The error code is compared only once the open has returned -1, and before any other library
    // call could replace it.
    Check(result == -1 && kv_GetErrorCode() == code, what);
    // A board that opened against expectation is closed again, so that a later open in the same
    // scenario is not refused for that reason.
    if (result >= 0) kv_CloseHW(result);
}

void SwitchSetToThree() {
    KV_BOARD_INFO info[16];
    int count = 0;
    // The order of the conditions matters: info[0] is looked at only when the call succeeded and
    // reported exactly one entry.
    Check(kv_GetBoardInfo(info, 16, &count) == 0 && count == 1 && info[0].boardNumber == 3,
          "one board, numbered 3");
    const int h = kv_OpenHW(0, 0);
    Check(h >= 0, "board 0 asked for: the first board opens");
    // With no handle there is nothing to close, so a failed open counts once and not twice.
    Check(h < 0 || kv_CloseHW(h) == 0, "close");
    // The board must be closed before this open, since a second open of the same board is refused
    // even within one process.
    const int h3 = kv_OpenHW(3, 0);
    Check(h3 >= 0, "board 3 opens by its number");
    if (h3 >= 0) kv_CloseHW(h3);
}

// Needs a machine with a board 2 and none numbered 5. The second open shows that an unknown number
// is an error of its own and does not block the boards that exist.
void NumberNotPresent() {
    ExpectOpenFails(5, -1, "no board numbered 5");
    const int h = kv_OpenHW(2, 0);
    Check(h >= 0, "board 2 opens");
    if (h >= 0) kv_CloseHW(h);
}

// Code -4 sets a machine without boards apart from one that merely lacks the requested number,
// which gives -1.
void NoBoards() { ExpectOpenFails(0, -4, "no board at all"); }

void HeldElsewhere() { ExpectOpenFails(0, 1, "the board is open in the parent"); }

void Opens() {
    const int h = kv_OpenHW(0, 0);
    Check(h >= 0, "the board opens");
    Check(h < 0 || kv_CloseHW(h) == 0, "close");
}

void ForeignDatabase() {
    Dl_info where{};
    const char* expected = std::getenv("KV_OPEN_EXPECT_DIR");
    // dladdr names the file kv_OpenHW was loaded from. Without this check the scenario could run
    // against the ordinary library and its own database.
    Check(dladdr(reinterpret_cast<void*>(&kv_OpenHW), &where) != 0 && expected &&
              std::strncmp(where.dli_fname, expected, std::strlen(expected)) == 0,
          "the copy of the library was loaded");
    ExpectOpenFails(0, -98, "a camera database of another grabber type");
    // The failed open left nothing registered.
    ExpectOpenFails(0, -98, "the same again");
}

// The initialiser does the work during static initialisation, so the constant itself is never
// read. The strings are the names RunScenario passes in KV_OPEN_CHILD; a new scenario needs a row
// here as well as a test that asks for it.
[[maybe_unused]] const int kChild = kvtest::RunChildScenario("KV_OPEN_CHILD",
                                                             {
                                                                 {"switch3", SwitchSetToThree},
                                                                 {"missing", NumberNotPresent},
                                                                 {"none", NoBoards},
                                                                 {"held", HeldElsewhere},
                                                                 {"opens", Opens},
                                                                 {"baddb", ForeignDatabase},
                                                             },
                                                             g_failures);

}  // namespace
