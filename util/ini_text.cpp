#include "util/ini_text.h"

#include <strings.h>

#include <cerrno>

#include "util/tree_file.h"

namespace {

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string WithoutComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ';' && !quoted) return line.substr(0, i);
    }
    return line;
}

}  // namespace

IniFileStatus ReadIniFile(const std::string& path, std::string* text, size_t maxBytes) {
    const int error = kvtree::ReadRegularFile(path, maxBytes, text);
    if (error != 0) text->clear();
    switch (error) {
        case 0:
            return IniFileStatus::kOk;
        case ENOENT:
        case ENOTDIR:
            return IniFileStatus::kMissing;
        case EISDIR:
        case EINVAL:
            return IniFileStatus::kNotRegular;
        case EFBIG:
            return IniFileStatus::kTooLarge;
        default:
            return IniFileStatus::kUnreadable;
    }
}

const char* IniFileStatusText(IniFileStatus status) {
    switch (status) {
        case IniFileStatus::kOk:
            return "read";
        case IniFileStatus::kMissing:
            return "missing";
        case IniFileStatus::kNotRegular:
            return "not a regular file";
        case IniFileStatus::kTooLarge:
            return "larger than the limit";
        case IniFileStatus::kUnreadable:
            return "cannot be read";
    }
    return "?";
}

IniText ParseIni(const std::string& text, IniRules rules) {
    IniText ini;
    ini.sections.push_back(IniSection{});
    size_t pos = 0;
    int number = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        const std::string trimmed = Trim(raw);
        if (trimmed.empty() || (rules.hashComments && trimmed[0] == '#')) continue;
        IniLine line;
        line.number = number;
        line.text = Trim(WithoutComment(trimmed));
        if (line.text.empty()) continue;
        if (line.text[0] == '[') {
            const size_t close = line.text.find(']');
            if (close == std::string::npos && !rules.unclosedHeaders) {
                ini.malformedHeaders.push_back(line);
                continue;
            }
            const size_t length = close == std::string::npos ? std::string::npos : close - 1;
            ini.sections.push_back(IniSection{Trim(line.text.substr(1, length)), number, {}});
            continue;
        }
        const size_t eq = line.text.find('=');
        if (eq != std::string::npos) {
            line.hasValue = true;
            line.key = Trim(line.text.substr(0, eq));
            line.value = Trim(line.text.substr(eq + 1));
        }
        ini.sections.back().lines.push_back(std::move(line));
    }
    return ini;
}

bool IniSameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}
