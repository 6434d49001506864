/*
 * Reads an INF file into memory and answers lookups by section and key. Load parses the whole text
 * and joins sections of the same name into one store, which SectionLines and Value search through
 * Find. The store is emptied before reading, so a failed Load leaves no sections from an earlier
 * file.
 */
#include "ini_file.h"

#include <cerrno>

#include "util/ini_text.h"

namespace {

// An INF file is a few kilobytes; anything this large is not one.
constexpr size_t kMaxFileSize = 1u << 20;

}  // namespace

bool IniFile::Load(const std::string& path) {
    names_.clear();
    sections_.clear();
    // Read whole first: a FIFO or a device would block or never end.
    std::string bytes;
    // The caller sees only false, so each status is turned into an errno value that tells the
    // cause.
    switch (ReadIniFile(path, &bytes, kMaxFileSize)) {
        case IniFileStatus::kOk:
            break;
        case IniFileStatus::kMissing:
            errno = ENOENT;
            return false;
        case IniFileStatus::kNotRegular:
            errno = EINVAL;
            return false;
        case IniFileStatus::kTooLarge:
            errno = EFBIG;
            return false;
        case IniFileStatus::kUnreadable:
            errno = EIO;
            return false;
    }
    IniRules rules;
    rules.hashComments = false;
    rules.unclosedHeaders = true;
    const IniText ini = ParseIni(bytes, rules);
    // The lines before the first header belong to no section.
    for (size_t i = 1; i < ini.sections.size(); ++i) {
        const IniSection& from = ini.sections[i];
        Section* into = nullptr;
        // For the headers [A], [B], [a] the third finds the first: the names stay A and B, and its
        // lines are appended to those of A.
        for (Section& s : sections_) {
            if (IniSameName(s.name, from.name)) into = &s;
        }
        if (!into) {
            names_.push_back(from.name);
            sections_.push_back(Section{from.name, {}});
            // Taken after push_back, which may move the elements; the pointer is not kept beyond
            // this round.
            into = &sections_.back();
        }
        into->lines.insert(into->lines.end(), from.lines.begin(), from.lines.end());
    }
    return true;
}

// The result points into `sections_`, so it is valid only until the next Load.
const std::vector<IniLine>* IniFile::Find(const std::string& name) const {
    for (const Section& s : sections_) {
        if (IniSameName(s.name, name)) return &s.lines;
    }
    return nullptr;
}

std::vector<std::string> IniFile::SectionLines(const std::string& name) const {
    std::vector<std::string> texts;
    if (const std::vector<IniLine>* lines = Find(name)) {
        for (const IniLine& line : *lines) texts.push_back(line.text);
    }
    return texts;
}

std::string IniFile::Value(const std::string& section, const std::string& key) const {
    const std::vector<IniLine>* lines = Find(section);
    // Testing `lines` first lets a missing section fall through to the empty result.
    for (size_t i = 0; lines && i < lines->size(); ++i) {
        const IniLine& line = (*lines)[i];
        if (!line.hasValue || !IniSameName(line.key, key)) continue;
        std::string value = line.value;
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}
