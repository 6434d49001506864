/*
 * Looks up one value in an INI file by section and name and turns it into a number or text. The
 * file is opened and scanned anew for each lookup, so an edit takes effect at the next read and no
 * parsed state is kept. Both readers go through RawValue and fall back to the caller's default
 * when it finds nothing.
 */
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

const char* const kSettingsBaseKey1 = "Software\\Korvel\\kvvix716";
const char* const kSettingsBaseKey2 = "Software\\Korvel\\kvvix716\\Boards";

namespace {
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool SameKey(const std::string& a, const std::string& b) {
    // Registry key and value names ignore case.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::optional<std::string> RawValue(uint32_t selector, const char* subkey, const char* name) {
    const char* base = (selector == 0 || selector == 5171) ? kSettingsBaseKey1 : kSettingsBaseKey2;
    const std::string section = std::string(base) + "\\" + (subkey ? subkey : "");
    std::ifstream in(SettingsFilePath());
    if (!in) return std::nullopt;
    std::string line;
    bool inSection = false;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            // Takes the text between the brackets: in "[ab]" close is 3, so two characters are
            // compared. A header without ']' matches no section, and the lines below it are
            // skipped.
            inSection = close != std::string::npos && SameKey(line.substr(1, close - 1), section);
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The scan goes on after a match, so the last one wins when a name or section is repeated.
        if (SameKey(Trim(line.substr(0, eq)), name ? name : "")) found = Trim(line.substr(eq + 1));
    }
    return found;
}
}  // namespace

std::string SettingsFilePath() {
    const char* env = std::getenv("KVVIX716_SETTINGS");
    return (env && *env) ? env : "/etc/kvvix716/settings.ini";
}

int32_t ReadSetting(uint32_t selector, const char* subkey, const char* name, int32_t def) {
    const auto raw = RawValue(selector, subkey, name);
    if (!raw || raw->empty()) return def;
    const char* text = raw->c_str();
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+') ++text;
    // strtoull would itself skip blanks and accept another sign; demanding a digit here makes
    // "--5" give the default.
    if (*text < '0' || *text > '9') return def;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') return def;
    if (negative) {
        // The magnitude may reach 2^31, so "-2147483648" passes; negating in 64 bits keeps that
        // case from overflowing.
        if (v > 0x80000000ULL) return def;
        return static_cast<int32_t>(-static_cast<int64_t>(v));
    }
    // Values above INT32_MAX pass as bit patterns: 0xFFFFFFFF comes back as -1.
    if (v > 0xFFFFFFFFULL) return def;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string ReadSettingText(uint32_t selector, const char* subkey, const char* name,
                            const std::string& def) {
    auto raw = RawValue(selector, subkey, name);
    if (!raw) return def;
    std::string v = *raw;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}
