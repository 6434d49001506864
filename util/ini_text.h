// INI-style text files as the package reads them: the settings file and INF files.
//
// Reading is safe against files that are no files: only regular files are read, without
// blocking on open (a FIFO without writer, a device) and only up to a size limit, so
// /dev/zero, a directory or a huge file cannot hang or grow the reader.
//
// Parsing: sections "[name]" with the lines below them. A ';' outside double quotes
// starts a comment, also after a value ("Level=1 ; errors"); a line whose first
// character is '#' is a comment too (unless the reader says otherwise). Blanks around lines, keys
// and values go; a UTF-8 byte order mark at the start is skipped. Lines without '=' are kept (INF
// files list names that way); what a line means is the reader's business.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct IniLine {
    int number = 0;         // 1-based line number in the file
    std::string text;       // the whole line, trimmed, without its comment
    bool hasValue = false;  // it holds a '='
    std::string key;        // before the first '=', trimmed (empty without '=')
    std::string value;      // after the first '=', trimmed
};

struct IniSection {
    std::string name;  // as written between the brackets, trimmed
    int number = 0;    // line of the header; 0 for the lines before any header
    std::vector<IniLine> lines;
};

struct IniText {
    // In file order; the first entry (name empty, number 0) holds the lines before the
    // first header. A section name may appear more than once.
    std::vector<IniSection> sections;
    // Lines that start with '[' but have no closing ']' (unless the rules take them).
    std::vector<IniLine> malformedHeaders;
};

enum class IniFileStatus { kOk, kMissing, kNotRegular, kTooLarge, kUnreadable };

// Default size limit of ReadIniFile.
constexpr size_t kIniMaxBytes = 1 << 20;

// Reads the whole file at `path` into `text`, refusing anything but a regular file of at
// most `maxBytes` bytes.
IniFileStatus ReadIniFile(const std::string& path, std::string* text,
                          size_t maxBytes = kIniMaxBytes);

// A short description of a status ("not a regular file", ...).
const char* IniFileStatusText(IniFileStatus status);

// Where the settings file and INF files differ.
struct IniRules {
    bool hashComments = true;      // a line starting with '#' is a comment (not in INF files)
    bool unclosedHeaders = false;  // "[name" without ']' still opens section "name" (INF)
};

IniText ParseIni(const std::string& text, IniRules rules = {});

// Names compared as the registry and INF files do: without regard to ASCII case.
bool IniSameName(const std::string& a, const std::string& b);
