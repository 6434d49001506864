#include "ini_file.h"

#include <strings.h>

#include <cerrno>
#include <sstream>

#include "kvh/tree_file.h"

namespace {

// An INF file is a few kilobytes; anything this large is not one.
constexpr size_t kMaxFileSize = 1u << 20;

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// INF comments start at a ';' outside double quotes and run to the end of the line.
std::string WithoutComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ';' && !quoted) return line.substr(0, i);
    }
    return line;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool IniFile::Load(const std::string& path) {
    names_.clear();
    sections_.clear();
    // Read whole first: a FIFO or a device would block or never end.
    std::string bytes;
    if (const int error = kvtree::ReadRegularFile(path, kMaxFileSize, &bytes)) {
        errno = error;
        return false;
    }
    std::istringstream in(bytes);

    Section* current = nullptr;
    std::string raw;
    bool firstLine = true;
    while (std::getline(in, raw)) {
        if (firstLine && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
        firstLine = false;
        const std::string line = Trim(WithoutComment(raw));
        if (line.empty()) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            const std::string name =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = nullptr;
            for (Section& s : sections_) {
                if (SameName(s.name, name)) current = &s;
            }
            if (!current) {
                names_.push_back(name);
                sections_.push_back(Section{name, {}});
                current = &sections_.back();
            }
            continue;
        }
        if (current) current->lines.push_back(line);
    }
    if (in.bad()) {
        names_.clear();
        sections_.clear();
        return false;
    }
    return true;
}

std::vector<std::string> IniFile::SectionLines(const std::string& name) const {
    for (const Section& s : sections_) {
        if (SameName(s.name, name)) return s.lines;
    }
    return {};
}

std::string IniFile::Value(const std::string& section, const std::string& key) const {
    for (const std::string& line : SectionLines(section)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}
