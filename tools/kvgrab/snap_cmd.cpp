// kvgrab snap: acquires frames from a board into library memory and writes the last one
// as a PGM (8/16-bit grey), PPM (RGB) or, for names ending in .png, a PNG file.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acq_session.h"
#include "args.h"
#include "board_session.h"
#include "help.h"
#include "sim_note.h"
#include "kvvix716.h"
#include "util/replace_file.h"

#ifdef KVGRAB_HAVE_PNG
#include <png.h>
#endif

namespace kvgrab {
namespace {

// Line `y` of the frame as image files store it: samples above 8 bits big-endian.
void FillRow(const AcqSession& s, const uint8_t* frame, int y, uint8_t* line) {
    // Lines in memory are `pitch` bytes apart, which may be more than the pixels need, so the
    // start of a line must not be worked out from the width.
    const uint8_t* in = frame + static_cast<size_t>(y) * s.pitch;
    if (s.bytesPerPixel == 2) {
        // Samples lie in memory low byte first: 0x0ABC is BC 0A there and becomes 0A BC, the order
        // that both PNM and PNG demand.
        for (int x = 0; x < s.width; ++x) {
            line[2 * x] = in[2 * x + 1];
            line[2 * x + 1] = in[2 * x];
        }
    } else {
        std::memcpy(line, in, static_cast<size_t>(s.width) * s.bytesPerPixel);
    }
}

// Writes `path` through a temporary file that replaces it only when `write` succeeded.
template <typename Write>
bool WriteReplacing(const std::string& path, Write write) {
    // `write` gets a stream on the temporary file and tells whether all its output went through.
    // WritePnm and WritePng both go this way.
    ReplacementFile out(path);
    if (!out.Opened()) return false;
    // The stream closes a descriptor of its own; the replacement keeps its own for the sync.
    const int fd = dup(out.Fd());
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        // When fdopen fails, it has not taken over the descriptor, so the duplicate must be closed
        // here.
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = write(f);
    // fclose stands first so that the stream is closed even after a failed write. It also flushes
    // the last buffered bytes, so a full disk may show up only here. It must come before Commit,
    // or the file could be put in place without its end.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) out.Fail(EIO);
    return out.Commit();
}

bool WritePnm(const std::string& path, const AcqSession& s, const uint8_t* frame) {
    return WriteReplacing(path, [&](FILE* f) {
        const bool rgb = s.bytesPerPixel == 3;
        // The header's largest value follows the camera's real depth: 10 bits give 1023, 12 bits
        // give 4095. A reader scales by it, so 65535 would make such images look nearly black.
        const int maxval = s.bytesPerPixel == 2 ? (1 << s.bits) - 1 : 255;
        std::fprintf(f, "%s\n%d %d\n%d\n", rgb ? "P6" : "P5", s.width, s.height, maxval);
        std::vector<uint8_t> line(static_cast<size_t>(s.width) * s.bytesPerPixel);
        for (int y = 0; y < s.height; ++y) {
            FillRow(s, frame, y, line.data());
            if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return false;
        }
        return true;
    });
}

#ifdef KVGRAB_HAVE_PNG
// libpng reports failures by longjmp; nothing here lives across it but the arguments.
bool PngRows(png_structp png, png_infop info, FILE* f, const AcqSession& s, const uint8_t* frame,
             uint8_t* line) {
    // setjmp gives 0 on the first pass; an error in a later libpng call comes back here with a
    // nonzero value. The jump runs no destructors, which is why the line buffer belongs to the
    // caller.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, f);
    const int type = s.bytesPerPixel == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    // Depth 16 makes libpng expect two bytes per sample, high byte first, just as FillRow lays
    // them out.
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
                 s.bytesPerPixel == 2 ? 16 : 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < s.height; ++y) {
        FillRow(s, frame, y, line);
        png_write_row(png, line);
    }
    png_write_end(png, nullptr);
    return true;
}

bool WritePng(const std::string& path, const AcqSession& s, const uint8_t* frame) {
    return WriteReplacing(path, [&](FILE* f) {
        // With no handlers given, libpng prints its own message and jumps to the point set in
        // PngRows. No other call here that could jump may be made outside that function.
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        std::vector<uint8_t> line(static_cast<size_t>(s.width) * s.bytesPerPixel);
        const bool ok = png && info && PngRows(png, info, f, s, frame, line.data());
        // Reached after success and failure alike, since PngRows turns the jump into a return
        // value. `info` is handed over only if it was created.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        return ok;
    });
}
#else
// Keeps SnapCommand compiling without libpng. KindOf never gives kPng in that build, so this is
// not reached.
bool WritePng(const std::string&, const AcqSession&, const uint8_t*) { return false; }
#endif

enum class ImageKind { kPgm, kPpm, kPnm, kPng, kUnknown };

// The image type a file name asks for, by its extension, whatever its case.
ImageKind KindOf(const std::string& path) {
    // Only a dot after the last slash starts an extension: "run.1/frame" has none, while
    // "run.1/frame.PNG" asks for "png".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ImageKind::kUnknown;
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of a non-ASCII name can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pgm") return ImageKind::kPgm;
    if (ext == "ppm") return ImageKind::kPpm;
    if (ext == "pnm") return ImageKind::kPnm;
#ifdef KVGRAB_HAVE_PNG
    if (ext == "png") return ImageKind::kPng;
#endif
    return ImageKind::kUnknown;
}

// Must name the same extensions as KindOf, as it completes the message for a name KindOf refuses.
const char* KnownExtensions() {
#ifdef KVGRAB_HAVE_PNG
    return ".pgm, .ppm, .pnm or .png";
#else
    return ".pgm, .ppm or .pnm";
#endif
}

}  // namespace

// Checks the whole command line, output name included, before it opens the board, so a typing
// error never touches the hardware. Wrong arguments give 2; failures after that give 1.
int SnapCommand(int argc, char** argv) {
    std::string context, out;
    int frames = 1;
    std::vector<const char*> args;
    const int parsed = kvtools::ParseOptions(
        "kvgrab", argc, argv,
        {{"context", 'c', true}, {"frames", 'n', true}, {"output", 'o', true}},
        [&](const kvtools::OptionRule& o, const char* value) {
            long long n = 0;
            switch (o.shortName) {
                case 'c': context = value; break;
                case 'o': out = value; break;
                case 'n':
                    // The comma operator drops ArgError's status and returns false, which tells
                    // the parser that the option was refused.
                    if (!ParseNumber(value, 1, 64, &n))
                        return ArgError("snap", "-n takes 1 to 64 frames, not '%s'", value), false;
                    frames = static_cast<int>(n);
                    break;
            }
            return true;
        },
        &args);
    if (parsed != 0) return parsed;
    if (args.empty()) return ArgError("snap", "needs a board number");
    if (args.size() > 1) return ArgError("snap", "unknown argument '%s'", args[1]);
    const std::string boardArg = args[0];
    const int number = BoardNumber(boardArg.c_str());
    if (number < 0)
        return ArgError("snap", "board number 0..15 expected, not '%s'", boardArg.c_str());
    if (out.empty()) return ArgError("snap", "needs -o file");
    const ImageKind kind = KindOf(out);
    if (kind == ImageKind::kUnknown)
        return ArgError("snap", "cannot tell the image type of '%s': its name ends in %s",
                        out.c_str(), KnownExtensions());
    BoardSession board(number);
    if (!board.Ok()) return 1;
    AcqSession s;
    if (!s.Prepare(board.Handle(), context, frames)) return 1;
    // Has to follow Prepare, since s.camera is read here. It only prints a note; the acquisition
    // goes on either way.
    NoteFixedSimCamera(number, board.Handle(), s.camera);
    // PGM holds grey frames, PPM colour ones; .pnm and .png take either.
    const bool rgb = s.bytesPerPixel == 3;
    // The pixel format is known only after Prepare, so the name is checked against it here, still
    // ahead of the acquisition.
    if ((rgb && kind == ImageKind::kPgm) || (!rgb && kind == ImageKind::kPpm)) {
        std::fprintf(stderr, "kvgrab snap: the camera's frames are %s: write them to %s, .pnm or .png\n",
                     rgb ? "RGB" : "grey", rgb ? ".ppm" : ".pgm");
        return 1;
    }
    if (kv_Acquire(board.Handle(), 0) != 0) {
        PrintError("kv_Acquire");
        return 1;
    }
    // Success is 1 here, not 0 as with kv_Acquire. The frames are read only after this wait.
    if (kv_WaitAcqEnd(board.Handle()) != 1) {
        PrintError("kv_WaitAcqEnd");
        return 1;
    }
    const int count = kv_TestFrameCountEx(board.Handle(), 0);
    // The buffers count from 0: with -n 4 the image comes from frames[3].
    const auto* frame = reinterpret_cast<const uint8_t*>(s.frames[frames - 1]);
    const bool written =
        kind == ImageKind::kPng ? WritePng(out, s, frame) : WritePnm(out, s, frame);
    if (!written) {
        std::fprintf(stderr, "kvgrab snap: cannot write %s\n", out.c_str());
        return 1;
    }
    uint64_t sum = 0;
    // The bounds start at opposite extremes so that the first byte sets both.
    uint32_t lo = 0xFFFFFFFF, hi = 0;
    const size_t lineBytes = static_cast<size_t>(s.width) * s.bytesPerPixel;
    for (int y = 0; y < s.height; ++y)
        for (size_t x = 0; x < lineBytes; ++x) {
            const uint8_t v = frame[static_cast<size_t>(y) * s.pitch + x];
            // Unsigned overflow wraps, so the sum is modulo 2^64, and it depends on byte order:
            // bytes 1, 2 give 33, bytes 2, 1 give 63. It covers the frame as it lies in memory,
            // without line padding, so for 16-bit frames it is not a checksum of the file's bytes.
            sum = sum * 31 + v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    std::printf("board %d, camera \"%s\": %d x %d, %d bits\n", number,
                s.camera.c_str(), s.width, s.height, s.bits);
    std::printf("frames acquired: %d (frame counter %d)\n", frames, count);
    std::printf("image: %s\n", out.c_str());
    std::printf("bytes %u..%u, checksum %016llx\n", lo, hi, static_cast<unsigned long long>(sum));
    return 0;
}

}  // namespace kvgrab
