// kvfw: writes, lists, checks and unpacks firmware containers.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "base/grabber_err.h"
#include "hw/bitstream_format.h"
#include "hw/firmware_container.h"
#include "hw/firmware_writer.h"
#include "util/replace_file.h"

namespace {

// One row of the help table: PrintHelp compares command with the word typed and prints text
// exactly as stored, so each text carries its own final newline.
struct Help {
    const char* command;
    const char* text;
};

constexpr const char* kOverview =
    "usage: kvfw create <out.frw> [--depend <table.txt>] [--mtime <seconds>] <file>...\n"
    "       kvfw list <container>\n"
    "       kvfw verify <container>\n"
    "       kvfw extract <container> <entry> <out-file>\n"
    "       kvfw <command> --help\n"
    "       kvfw --version\n"
    "\n"
    "Writes, lists, checks and extracts firmware containers (\"m4k2.frw\": the bitstreams of\n"
    "the board's FPGAs and their dependency table, which the library loads from beside\n"
    "itself or from its built-in copy).\n"
    "Exit status: 0 done, 1 a file is missing, unreadable or damaged, 2 wrong command line.\n";

// A command has help only through its row here, while main dispatches by its own string
// comparisons; a new command needs both, and its usage line stands in kOverview as well.
constexpr Help kHelps[] = {
    {"create",
     "usage: kvfw create <out.frw> [--depend <table.txt>] [--mtime <seconds>] <file>...\n"
     "Packs the files into a new container <out.frw>, replaced only once it is complete.\n"
     "Entries are named after the files (\"m4k2_cl.0.1.4.bin\"); the table becomes the\n"
     "entry \"depend\", after them.\n"
     "  --depend <table.txt>  the firmware dependency table (text) to pack\n"
     "  --mtime <seconds>     date of the entries, seconds since 1970 (0..4294967295);\n"
     "                        without it SOURCE_DATE_EPOCH or the current time\n"},
    {"list",
     "usage: kvfw list <container>\n"
     "Prints the container's entries, size and checksum (stored and computed), and per\n"
     "entry its name, base name, version, size, date and the design of a bitstream.\n"},
    {"verify",
     "usage: kvfw verify <container>\n"
     "Checks the container: its checksum matches the data and it has an intact \"depend\"\n"
     "entry. Prints OK and exits 0, or says what is wrong and exits 1.\n"},
    {"extract",
     "usage: kvfw extract <container> <entry> <out-file>\n"
     "Writes the data of the entry named <entry> (as kvfw list shows it) to <out-file>.\n"},
};

bool IsHelp(const char* arg) {
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

// Gives false without printing when no row matches, which leaves the choice to main: "kvfw help
// xyz" falls back to the overview, "kvfw xyz --help" goes on to the unknown-command error.
bool PrintHelp(const std::string& command) {
    for (const Help& h : kHelps) {
        if (command == h.command) {
            std::fputs(h.text, stdout);
            return true;
        }
    }
    return false;
}

// One line about a wrong command line; exit status 2.
int ArgError(const char* command, const std::string& message) {
    std::fprintf(stderr, "kvfw %s: %s (kvfw %s --help)\n", command, message.c_str(), command);
    return 2;
}

// Replaces what bytes held with the whole file, and reports a failure itself, so callers only pass
// on exit status 1. After a read error bytes may hold the part read so far.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    // The deleter closes the file on each return path; unique_ptr does not call it for a null
    // pointer, so a failed open needs no special care.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        std::fprintf(stderr, "kvfw: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    // A short count is not yet the end; only 0 stops the loop. A file of 200000 bytes comes as
    // three chunks of 65536 and one of 3392.
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread gives 0 both at the end of the file and on an error, and only ferror tells them apart.
    // On Linux a directory opens for reading and fails here.
    if (std::ferror(f.get())) {
        std::fprintf(stderr, "kvfw: cannot read %s\n", path.c_str());
        return false;
    }
    return true;
}

// Writes beside the target and renames over it only when every byte is out.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The helper hands back the error number as its result, 0 for success, so the message is made
    // from that and not from errno.
    const int error = ReplaceFileContents(path, bytes.data(), bytes.size());
    if (error != 0)
        std::fprintf(stderr, "kvfw: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return error == 0;
}

// The part after the last slash: "fw/a.bin" gives "a.bin", and a path without a slash is returned
// whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes a decimal number that fills the whole text and fits 32 bits: "4294967295" passes,
// "4294967296", "12s" and "" do not. value is written only on success, so a caller's earlier value
// survives a refusal.
bool ParseSeconds(const char* text, uint32_t& value) {
    char* end = nullptr;
    // strtoull reports overflow through errno but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || v > UINT32_MAX) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

int Create(int argc, char** argv) {
    std::string depend;
    bool haveMtime = false;
    uint32_t mtime = 0;
    std::vector<const char*> args;
    // Shifting by one makes "create" the argv[0] that ParseOptions uses as the command name in
    // messages, and starts the scan at the word after it.
    const int parsed = kvtools::ParseOptions(
        "kvfw", argc - 1, argv + 1, {{"depend", 0, true}, {"mtime", 0, true}},
        [&](const kvtools::OptionRule& o, const char* value) {
            if (std::strcmp(o.longName, "depend") == 0) {
                depend = value;
            } else if (!ParseSeconds(value, mtime)) {
                // The message is out already; returning false makes ParseOptions give 2 without
                // adding a second line.
                ArgError("create", std::string("--mtime takes seconds 0..4294967295, not '") +
                                       value + "'");
                return false;
            } else {
                haveMtime = true;
            }
            return true;
        },
        &args, "option");
    if (parsed != 0) return parsed;
    if (args.empty()) return ArgError("create", "needs an output file");
    const std::string out = args[0];
    // The first positional argument is the output, the rest are inputs in the order typed; the
    // check for an empty args above keeps begin() + 1 valid.
    const std::vector<std::string> files(args.begin() + 1, args.end());
    if (files.empty() && depend.empty()) return ArgError("create", "needs files or --depend");
    // The date is settled once, before any entry is built, so all entries and the container share
    // it. --mtime wins over SOURCE_DATE_EPOCH; an epoch that does not parse is passed over
    // silently in favour of the clock.
    if (!haveMtime) {
        const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
        if (!epoch || !ParseSeconds(epoch, mtime))
            mtime = static_cast<uint32_t>(std::time(nullptr));
    }
    std::vector<FwWriterEntry> entries;
    for (const std::string& file : files) {
        FwWriterEntry e;
        e.name = BaseName(file);
        e.mtime = mtime;
        if (!ReadFile(file, e.data)) return 1;
        // The table's name is reserved even with a version in it, since the comparison uses the
        // name without its version. Names over 100 bytes are refused too.
        if (e.name.size() > 100 || FwNameWithoutVersion(e.name) == kFwDependEntry) {
            std::fprintf(stderr, "kvfw: %s cannot be an entry name\n", e.name.c_str());
            return 1;
        }
        entries.push_back(std::move(e));
    }
    if (!depend.empty()) {
        std::vector<uint8_t> text;
        if (!ReadFile(depend, text)) return 1;
        FwWriterEntry e;
        e.name = kFwDependEntry;
        e.mtime = mtime;
        // The text goes over as pointer and length, as the bytes read from the file have no
        // terminating null.
        e.data =
            FwMakeDependEntry({reinterpret_cast<const char*>(text.data()), text.size()}, mtime);
        entries.push_back(std::move(e));
    }
    // Writing comes last, after every input has been read and accepted, so an earlier failure
    // leaves an existing output file untouched.
    return WriteFileReplacing(out, FwWriteContainer(entries, mtime)) ? 0 : 1;
}

// Opens a container for list and verify; prints why when it cannot be read.
std::unique_ptr<FirmwareContainer> Open(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) return nullptr;
    // This decoding only serves to name the trouble by its status; FromImage below is given the
    // original bytes again. Member and Raw are the two statuses let through.
    const FwDecoded decoded = DecodeFwImage(bytes.data(), bytes.size());
    if (decoded.status != FwImageStatus::Member && decoded.status != FwImageStatus::Raw) {
        std::fprintf(stderr, "kvfw: %s: %s\n", path.c_str(), FwImageStatusText(decoded.status));
        return nullptr;
    }
    // An image that decodes can still hold a broken archive, which FromImage reports by throwing.
    // Turning that into null here lets the message name the file.
    try {
        return std::make_unique<FirmwareContainer>(
            FirmwareContainer::FromImage(bytes.data(), bytes.size()));
    } catch (const GrabberErr& e) {
        std::fprintf(stderr, "kvfw: %s: malformed archive (error %d)\n", path.c_str(), e.code);
        return nullptr;
    }
}

// The time is in UTC, so a listing does not depend on the machine's time zone: 0 gives "1970-01-01
// 00:00:00".
std::string FormatTime(uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A negative number marks a missing part, and the first one ends the text: {0, 1, 4} gives
// "0.1.4", {2, -1, -1} gives "2", and a negative first part gives "-".
std::string FormatVersion(const int32_t (&v)[3]) {
    if (v[0] < 0) return "-";
    std::string text = std::to_string(v[0]);
    for (int k = 1; k < 3 && v[k] >= 0; ++k) text += "." + std::to_string(v[k]);
    return text;
}

int List(const std::string& path) {
    const auto c = Open(path);
    if (!c) return 1;
    // A checksum that does not match is only marked INVALID; the entries are still listed and the
    // status stays 0. Verify is the command that turns problems into status 1.
    std::printf("%s: %zu entries, %zu bytes, checksum %s (computed %s)%s\n", path.c_str(),
                c->Entries().size(), c->InflatedSize(),
                c->ChecksumText().empty() ? "none" : c->ChecksumText().c_str(),
                FwChecksumText(c->Checksum()).c_str(), c->ChecksumValid() ? "" : " INVALID");
    for (const FirmwareEntry& e : c->Entries()) {
        std::string design;
        const auto data = c->EntryData(e);
        // Data that fails the check is no error for a listing; the dash replaces whatever the call
        // may have left in design.
        if (!CheckSyntheticBitstream(data.data(), data.size(), &design)) design = "-";
        std::printf("  %-24s %-16s %-8s %8zu  %s  %s\n", e.name.c_str(), e.baseName.c_str(),
                    FormatVersion(e.version).c_str(), e.size, FormatTime(e.mtime).c_str(),
                    design.c_str());
    }
    return 0;
}

// OK only for a container the library takes: the library's own checks, every problem told.
int Verify(const std::string& path) {
    const auto c = Open(path);
    if (!c) return 1;
    const std::vector<FwProblem> problems = CheckFirmwareContainer(*c);
    // All problems are printed before the exit, on standard error; standard output gets only the
    // OK line.
    for (const FwProblem& p : problems)
        std::fprintf(stderr, "kvfw: %s: %s (the library gives %d)\n", path.c_str(), p.text.c_str(),
                     p.code);
    if (!problems.empty()) return 1;
    std::printf("%s: OK, %zu entries, checksum %s\n", path.c_str(), c->Entries().size(),
                c->ChecksumText().c_str());
    return 0;
}

int Extract(const std::string& path, const std::string& name, const std::string& out) {
    const auto c = Open(path);
    if (!c) return 1;
    for (const FirmwareEntry& e : c->Entries()) {
        // The full name must match, version included, and not the base name. Should two entries
        // share a name, the first is written.
        if (e.name != name) continue;
        const auto data = c->EntryData(e);
        return WriteFileReplacing(out, std::vector<uint8_t>(data.begin(), data.end())) ? 0 : 1;
    }
    std::fprintf(stderr, "kvfw: %s: no entry %s\n", path.c_str(), name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "kvfw: no command (kvfw --help lists them)\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--version" || command == "-V") {
        std::printf("kvfw %s\n", KVFW_VERSION);
        return 0;
    }
    // Tested before the dispatch, so help needs no other arguments. The overview is also the
    // answer to "help" with a command that has no row.
    if (IsHelp(argv[1]) || command == "help") {
        if (argc > 2 && command == "help" && PrintHelp(argv[2])) return 0;
        std::fputs(kOverview, stdout);
        return 0;
    }
    // A help word anywhere after the command wins over running it, even where it stands as a file
    // name or an option's value.
    for (int i = 2; i < argc; ++i)
        if (IsHelp(argv[i]) && PrintHelp(command)) return 0;
    try {
        if (command == "create") return Create(argc, argv);
        // argc counts the program and the command too, so 3 means exactly one argument. Only
        // create goes through ParseOptions; here a word with dashes is taken as the path.
        if (command == "list")
            return argc == 3 ? List(argv[2]) : ArgError("list", "needs one container");
        if (command == "verify")
            return argc == 3 ? Verify(argv[2]) : ArgError("verify", "needs one container");
        if (command == "extract")
            return argc == 5
                       ? Extract(argv[2], argv[3], argv[4])
                       : ArgError("extract", "needs a container, an entry and an output file");
    } catch (const GrabberErr& e) {
        std::fprintf(stderr, "kvfw: error %d %s\n", e.code, e.message);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvfw: %s\n", e.what());
        return 1;
    }
    // Each known command has returned by now, so only an unmatched word gets here.
    std::fprintf(stderr, "kvfw: unknown command '%s' (kvfw --help lists them)\n", command.c_str());
    return 2;
}
