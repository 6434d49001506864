// kvgrab context: saves the board's settings as a context file (optionally after choosing
// a camera) or loads one into the board and shows what it sets.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_cmd.h"
#include "board_session.h"
#include "camera_setup.h"
#include "args.h"
#include "help.h"

namespace {

// Without a camera named, the board's selected camera, else its first supported one: a
// context must name a camera of the database to load at all.
int Save(int board, const char* file, const char* camera) {
    // An empty name makes SelectWholeFrame choose the first supported camera. Its result replaces
    // the name, so the final message shows the camera really selected, and an empty result means
    // failure, with failed naming the call.
    std::string name = camera ? camera : kvtools::SelectedCamera(board);
    const char* failed = nullptr;
    name = kvtools::SelectWholeFrame(board, name, &failed);
    if (name.empty()) {
        kvgrab::PrintError(failed);
        return 1;
    }
    // Null means the file was written; otherwise the result names the step that failed.
    failed = kvtools::WriteLoadableContext(board, file);
    if (failed) {
        // These three steps are file operations, whose reason is in errno, so it is read before
        // any other call can change it. The other names are library calls, and their reason comes
        // from the library's own error text. The names are compared by content because equal
        // literals need not share an address.
        if (std::strcmp(failed, "mkstemp") == 0 || std::strcmp(failed, "read") == 0 ||
            std::strcmp(failed, "replace") == 0)
            std::fprintf(stderr, "kvgrab context: cannot write %s: %s\n", file,
                         std::strerror(errno));
        else
            kvgrab::PrintError(failed);
        return 1;
    }
    std::printf("saved %s (camera \"%s\")\n", file, name.c_str());
    return 0;
}

// Loading comes first and replaces the board's settings. The values printed are then read back
// from the board rather than parsed from the file.
int Show(int board, const char* file) {
    if (kv_InitContext(board, file) != 0) {
        kvgrab::PrintError("kv_InitContext");
        return 1;
    }
    char camera[256] = {};
    if (kv_GetSelectedCamera(board, camera, sizeof camera) != 0) {
        kvgrab::PrintError("kv_GetSelectedCamera");
        return 1;
    }
    auto setting = [board](int which, int channel) { return kv_GetSetting(board, which, channel); };
    std::printf("camera           %s\n", camera);
    std::printf("window           x %d, y %d, %d x %d\n", setting(KV_ACQORGX, 0),
                setting(KV_ACQORGY, 0), setting(KV_ACQSIZEX, 0), setting(KV_ACQSIZEY, 0));
    std::printf("camera line      %d pixels, %d lines\n", setting(KV_CAMLINELENGTH, 0),
                setting(KV_CAMLINESPERFRAME, 0));
    std::printf("trigger          frame mode %d, line mode %d, input %d\n",
                setting(KV_FRAMETRIGGERMODE, 0), setting(KV_LINETRIGGERMODE, 0),
                setting(KV_SYNCPORT, 0));
    // The four channels are listed whether or not the context uses them.
    for (int channel = 0; channel < 4; ++channel) {
        std::printf("channel %d        format %d, %d of %d bits, %d frames, pitch %d\n", channel,
                    setting(KV_ACQFORMAT, channel), setting(KV_PIXELSIZE, channel),
                    setting(KV_MEMPIXELSIZE, channel), setting(KV_FRAMECOUNT, channel),
                    setting(KV_LINEPITCH, channel));
    }
    return 0;
}

}  // namespace

// The checks run from the action word to the file name, and all of them come before the board is
// opened. Those made here end in exit status 2.
int ContextCommand(int argc, char** argv) {
    using kvgrab::ArgError;
    std::vector<const char*> args;
    // The command has no options of its own, so the rule list is empty and this call serves to
    // collect the plain words in args.
    const int parsed = kvtools::ParseOptions(
        "kvgrab", argc, argv, {}, [](const kvtools::OptionRule&, const char*) { return true; },
        &args);
    if (parsed != 0) return parsed;
    const int n = static_cast<int>(args.size());
    if (n < 1) return ArgError("context", "needs save or show");
    const std::string action = args[0];
    if (action != "save" && action != "show")
        return ArgError("context", "save or show expected, not '%s'", action.c_str());
    if (n < 3) return ArgError("context", "%s needs a board number and a file", action.c_str());
    // For save a fourth word is the camera, so "save 0 a.dat" has three words and a quoted camera
    // name makes four. For show three is the limit.
    if (n > (action == "save" ? 4 : 3))
        return ArgError("context", "too many arguments for %s", action.c_str());
    const int number = kvgrab::BoardNumber(args[1]);
    if (number < 0) return ArgError("context", "board number 0..15 expected, not '%s'", args[1]);
    const char* file = args[2];
    // An empty quoted word still counts as an argument, so the count checks above let it through.
    if (!*file) return ArgError("context", "empty file name");
    const bool save = action == "save";

    kvgrab::BoardSession board(number);
    if (!board.Ok()) return 1;
    // The board stays open until the chosen function has given its status; the session's
    // destructor closes it on return.
    return save ? Save(board.Handle(), file, n == 4 ? args[3] : nullptr)
                : Show(board.Handle(), file);
}
