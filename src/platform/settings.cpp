#include "platform/settings.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/ini_text.h"

const char* const kSettingsBaseKey1 = "Software\\Korvel\\kvvix716";
const char* const kSettingsBaseKey2 = "Software\\Korvel\\kvvix716\\Boards";

namespace {

// The file as last read. It is read again only when its path or its identity (inode,
// size, modification and change times) differ, so lookups cost one stat.
struct SettingsCache {
    std::mutex mutex;
    bool valid = false;
    std::string path;
    struct stat identity {};
    IniFileStatus status = IniFileStatus::kMissing;
    IniText ini;
    std::set<int> warnedLines;  // lines already named in a warning

    SettingsWarningSink sink = nullptr;
    void* sinkContext = nullptr;
    std::vector<std::string> pending;  // warnings before a sink was there
};

SettingsCache* g_cache = nullptr;            // lives past static destruction
SettingsCache* g_parentsCache = nullptr;     // a forked child's copy, kept reachable

// A forked child may have copied the cache while a parent thread it does not have held
// its mutex, or was halfway through refilling it. The child leaves that copy alone and
// starts with an empty cache of its own; only the warning sink carries over.
void ChildAfterFork() {
    SettingsCache* parents = g_cache;
    g_parentsCache = parents;
    g_cache = new SettingsCache;
    if (parents) {
        g_cache->sink = parents->sink;
        g_cache->sinkContext = parents->sinkContext;
    }
}

SettingsCache& Cache() {
    static const bool made = [] {
        g_cache = new SettingsCache;
        pthread_atfork(nullptr, nullptr, ChildAfterFork);
        return true;
    }();
    (void)made;
    return *g_cache;
}

bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mode == b.st_mode && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void Warn(SettingsCache& c, const std::string& text) {
    if (c.sink)
        c.sink(c.sinkContext, text.c_str());
    else if (c.pending.size() < 64)
        c.pending.push_back(text);
}

void WarnLine(SettingsCache& c, const IniLine& line, const std::string& key, const char* why) {
    if (!c.warnedLines.insert(line.number).second) return;
    Warn(c, "settings file " + c.path + ", line " + std::to_string(line.number) + ", key \"" +
                key + "\": " + why);
}

// Brings the cache up to the file's present state. Cache mutex held.
void Refresh(SettingsCache& c) {
    const std::string path = SettingsFilePath();
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;  // stat never blocks, not on a FIFO
    if (c.valid && c.path == path &&
        (exists ? c.status != IniFileStatus::kMissing && SameIdentity(st, c.identity)
                : c.status == IniFileStatus::kMissing))
        return;
    c.valid = true;
    c.path = path;
    c.identity = st;
    c.warnedLines.clear();
    std::string text;
    c.status = exists ? ReadIniFile(path, &text) : IniFileStatus::kMissing;
    c.ini = ParseIni(text);
    if (c.status != IniFileStatus::kOk && c.status != IniFileStatus::kMissing)
        Warn(c, "settings file " + path + " is " + IniFileStatusText(c.status) +
                    "; every setting keeps its default");
    for (const IniLine& line : c.ini.malformedHeaders)
        WarnLine(c, line, line.text, "a section header needs its closing ']'; lines below it "
                                     "count for the section above");
    for (const IniSection& section : c.ini.sections) {
        for (const IniLine& line : section.lines) {
            if (section.number == 0)
                WarnLine(c, line, line.hasValue ? line.key : line.text,
                         "stands before any [section]; ignored");
            else if (!line.hasValue || line.key.empty())
                WarnLine(c, line, line.hasValue ? line.key : line.text,
                         "not a key=value line; ignored");
        }
    }
}

// The line of the value, the last one of that name in the section. Cache mutex held.
const IniLine* FindLine(SettingsCache& c, uint32_t selector, const char* subkey,
                        const char* name) {
    Refresh(c);
    const char* base = (selector == 0 || selector == 5171) ? kSettingsBaseKey1 : kSettingsBaseKey2;
    const std::string section = std::string(base) + "\\" + (subkey ? subkey : "");
    const std::string key = name ? name : "";
    const IniLine* found = nullptr;
    for (const IniSection& s : c.ini.sections) {
        if (s.number == 0 || !IniSameName(s.name, section)) continue;
        for (const IniLine& line : s.lines)
            if (line.hasValue && IniSameName(line.key, key)) found = &line;
    }
    return found;
}

std::optional<int32_t> ParseNumber(const std::string& raw) {
    if (raw.empty()) return std::nullopt;
    const char* text = raw.c_str();
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+') ++text;
    if (*text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') return std::nullopt;
    if (negative) {
        if (v > 0x80000000ULL) return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(v));
    }
    // A registry DWORD: values above 0x7FFFFFFF read as the negative number of those bits.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

std::string SettingsFilePath() {
    const char* env = std::getenv("KVVIX716_SETTINGS");
    return (env && *env) ? env : "/etc/kvvix716/settings.ini";
}

int32_t ReadSetting(uint32_t selector, const char* subkey, const char* name, int32_t def) {
    SettingsCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    const IniLine* line = FindLine(c, selector, subkey, name);
    if (!line) return def;
    const auto value = ParseNumber(line->value);
    if (!value) {
        WarnLine(c, *line, line->key,
                 ("\"" + line->value + "\" is not a whole 32-bit number; the default " +
                  std::to_string(def) + " holds")
                     .c_str());
        return def;
    }
    return *value;
}

std::string ReadSettingText(uint32_t selector, const char* subkey, const char* name,
                            const std::string& def) {
    SettingsCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    const IniLine* line = FindLine(c, selector, subkey, name);
    if (!line) return def;
    std::string v = line->value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

void SetSettingsWarningSink(SettingsWarningSink sink, void* context) {
    SettingsCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.sink = sink;
    c.sinkContext = context;
    if (!sink) return;
    for (const std::string& text : c.pending) sink(context, text.c_str());
    c.pending.clear();
}
